#pragma once

// zivive-cli started for one test case, with a configuration folder of the
// case's own (XDG_CONFIG_HOME) and standard input that is not a terminal.
// The stop signals and SIGPIPE have their default actions in it, whatever
// the test's own caller ignores, and it may run as another user.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <optional>

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

// A user other than root to run zivive-cli as: "nobody", when the test runs
// as root and that user exists. Root opens a line that another program holds
// in exclusive mode, so only a run as another user sees a line left held.
struct OtherUser {
    uid_t Uid;
    gid_t Gid;
};
inline std::optional<OtherUser> Nobody() {
    if (::geteuid() != 0) {
        return std::nullopt;
    }
    const passwd* user = ::getpwnam("nobody");
    if (user == nullptr || user->pw_uid == 0) {
        return std::nullopt;
    }
    return OtherUser{user->pw_uid, user->pw_gid};
}

// What a child does between fork and exec: system calls only.
struct ChildSetup {
    std::optional<OtherUser> User;
    bool CoreDumps = false; // the core size limit raised as far as allowed
    int Stdout = -1;        // a descriptor to take the place of standard output
    int Ignored = 0;        // a signal the program inherits as ignored (nohup); 0: none
    // The file size limit (ulimit -f) in bytes; none: the test's own.
    std::optional<rlim_t> FileSizeLimit;

    void Apply() const {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
            ::signal(signal, signal == Ignored ? SIG_IGN : SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (CoreDumps) {
            rlimit limit{};
            if (::getrlimit(RLIMIT_CORE, &limit) == 0) {
                limit.rlim_cur = limit.rlim_max;
                ::setrlimit(RLIMIT_CORE, &limit);
            }
        }
        if (FileSizeLimit) {
            rlimit limit{};
            if (::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
                limit.rlim_cur = *FileSizeLimit;
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
        }
        if (Stdout >= 0) {
            ::dup2(Stdout, STDOUT_FILENO);
        }
        if (User && (::setgroups(0, nullptr) != 0 || ::setgid(User->Gid) != 0 ||
                     ::setuid(User->Uid) != 0)) {
            ::_exit(125);
        }
    }
};

struct CliResult {
    bool Finished = false;
    int ExitCode = -1;
    QByteArray Out;
    QByteArray Err;
};

// A folder in the system's temporary folder that every user may pass
// through, for what a run as another user must reach: the build folder may
// lie where only its owner can go.
inline QString SharedFolder() {
    static const QTemporaryDir dir(QDir::temp().filePath(QStringLiteral("zivive-shared-XXXXXX")));
    static const bool open = QFile::setPermissions(
        dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                        QFileDevice::ExeGroup | QFileDevice::ExeOther);
    Q_UNUSED(open);
    return dir.path();
}

// zivive-cli as `user` can start it: the build's own, or for another user a
// copy in the shared folder.
inline QString CliProgram(const std::optional<OtherUser>& user) {
    if (!user) {
        return QStringLiteral(ZIVIVE_CLI);
    }
    static const QString copy = [] {
        const QString path = SharedFolder() + QStringLiteral("/zivive-cli");
        QFile::copy(QStringLiteral(ZIVIVE_CLI), path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                        QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                        QFileDevice::ExeGroup);
        return path;
    }();
    return copy;
}

// A configuration folder for one case, inside the test's own; for a case run
// as another user, inside the shared folder.
class ConfigHome {
  public:
    explicit ConfigHome(bool forOtherUser = false)
        : Dir_((forOtherUser ? QDir(SharedFolder()) : Base())
                   .filePath(QStringLiteral("case-XXXXXX"))) {
        QDir(Dir_.path()).mkpath(QStringLiteral("zivive-programmer"));
    }
    // XDG_CONFIG_HOME for the program.
    QString Path() const { return Dir_.path(); }
    // Writes `name` into the program's folder (operators.tsv, ports.conf).
    bool Write(const QString& name, const QByteArray& text) const {
        QFile file(Dir_.filePath(QStringLiteral("zivive-programmer/") + name));
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    }
    // A file of the case's own, readable by its owner only.
    QString PrivateFile(const QString& name, const QByteArray& text) const {
        QFile file(Dir_.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
            return {};
        }
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return file.fileName();
    }

    // Hands the folder and the files in it to `user`, so that a run as that
    // user can read them.
    bool GiveTo(const OtherUser& user) const {
        QDirIterator files(Dir_.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                           QDirIterator::Subdirectories);
        bool given = ::chown(QFile::encodeName(Dir_.path()).constData(), user.Uid, user.Gid) == 0;
        while (files.hasNext()) {
            given = ::chown(QFile::encodeName(files.next()).constData(), user.Uid, user.Gid) == 0 &&
                    given;
        }
        return given;
    }

  private:
    static QDir Base() {
        QDir base(qEnvironmentVariable("XDG_CONFIG_HOME", QDir::tempPath()));
        base.mkpath(QStringLiteral("."));
        return base;
    }

    QTemporaryDir Dir_;
};

class Cli {
  public:
    Cli(const QStringList& args, const ConfigHome& config) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.Path());
        Process.setProcessEnvironment(env);
        Process.setProgram(QStringLiteral(ZIVIVE_CLI));
        Process.setArguments(args);
    }
    ~Cli() {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished();
        }
    }
    Cli(const Cli&) = delete;
    Cli& operator=(const Cli&) = delete;

    // Starts it with `input` on standard input, then the input's end.
    void Start(const QByteArray& input = {}) {
        Process.setProgram(CliProgram(Setup.User));
        const ChildSetup setup = Setup;
        Process.setChildProcessModifier([setup] { setup.Apply(); });
        Process.start();
        Process.waitForStarted();
        Process.write(input);
        Process.closeWriteChannel();
    }
    // What the program printed, once it has ended; Finished is false when it
    // did not end within `ms`.
    CliResult Wait(int ms = 20000) {
        CliResult result;
        // It may have ended already, seen while its output was read.
        result.Finished = Process.state() == QProcess::NotRunning || Process.waitForFinished(ms);
        result.ExitCode = Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
        Out += Process.readAllStandardOutput();
        result.Out = Out;
        result.Err = Process.readAllStandardError();
        return result;
    }
    // Standard output so far.
    const QByteArray& OutSoFar() {
        Out += Process.readAllStandardOutput();
        return Out;
    }

    QProcess Process;
    ChildSetup Setup;

  private:
    QByteArray Out;
};

inline CliResult RunCli(const QStringList& args, const ConfigHome& config,
                        const QByteArray& input = {}, std::optional<OtherUser> user = {}) {
    Cli cli(args, config);
    cli.Setup.User = user;
    cli.Start(input);
    return cli.Wait();
}
