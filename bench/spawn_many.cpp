// Starts many programs at once and waits for them all: the launcher of
// bench/many-units. Each line of standard input is one program: the file its
// standard output and error go to, then its arguments, separated by tabs.
// The programs are started with posix_spawn one after another as fast as the
// system allows, so that what is measured is the programs and not a shell
// forking itself. Prints how many exited 0 and the wall time from the first
// start to the last end.

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <vector>

extern char** environ;

int main() {
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(std::cin, line);) {
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
            fields.push_back(line.substr(from, tab - from));
        }
        fields.push_back(line.substr(from));
        if (fields.size() >= 2) {
            lines.push_back(std::move(fields));
        }
    }

    std::vector<pid_t> pids;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& fields : lines) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, fields[0].c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv;
        for (std::size_t i = 1; i < fields.size(); ++i) {
            argv.push_back(const_cast<char*>(fields[i].c_str()));
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            pids.push_back(pid);
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    const auto started = std::chrono::steady_clock::now();
    int zero = 0;
    for (const pid_t pid : pids) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            ++zero;
        }
    }
    const auto end = std::chrono::steady_clock::now();
    using Seconds = std::chrono::duration<double>;
    std::printf("%d %zu %.3f %.3f\n", zero, lines.size(), Seconds(started - start).count(),
                Seconds(end - start).count());
    return pids.size() == lines.size() ? 0 : 1;
}
