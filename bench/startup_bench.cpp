// Measures programs on an X display (Xvfb):
//
//   zivive-startup-bench startup PAIRS PROGRAM_A PROGRAM_B
//       runs A and B in PAIRS alternating pairs (A B A B ..., after one
//       unmeasured run of each); for every run the time from exec until the
//       program's first top-level window is mapped, and its resident memory at
//       that moment. Prints each pair, the medians, min-max, the ratio of the
//       medians and the median of the ratios within each pair.
//   zivive-startup-bench shot PROGRAM FILE
//       starts PROGRAM, waits for its window and until its picture on the
//       server has stopped changing, and writes that picture to FILE.ppm and
//       the window's icon (_NET_WM_ICON, every size) to FILE.icon, for a
//       byte-for-byte comparison of two builds.
//   zivive-startup-bench smaps PROGRAM FILE
//       starts PROGRAM and copies its /proc/PID/smaps to FILE the moment its
//       window is mapped: what each mapping holds resident then.
//   zivive-startup-bench idle SECONDS PROGRAM
//       starts PROGRAM, waits for its window and 2 s more, then reports the
//       CPU time it used over SECONDS as a percentage.

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
    double MapMs;
    double RssMiB;
};

[[noreturn]] void Die(const std::string& why) {
    std::fprintf(stderr, "zivive-startup-bench: %s\n", why.c_str());
    std::exit(1);
}

double RssMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

// CPU seconds (user + system) the process has used.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) { // fields 14 and 15 are utime and stime
        if (i == 14) {
            utime = std::stoull(field);
        } else if (i == 15) {
            stime = std::stoull(field);
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void Stop(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

// CPU seconds the scheduler has charged to the process's threads, in
// nanoseconds' resolution (the clock ticks of /proc/PID/stat are 10 ms).
double ScheduledSeconds(pid_t pid) {
    double total = 0;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long ns = 0;
        schedstat >> ns;
        total += static_cast<double>(ns) / 1e9;
    }
    return total;
}

// Starts `program` and returns once its first top-level window is mapped;
// `mappedWindow` (when given) receives that window.
pid_t LaunchAndWaitForMap(const std::string& program, double& mapMs,
                          xcb_window_t* mappedWindow = nullptr) {
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        Die("no X display (run under xvfb-run)");
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (bool mapped = false; !mapped;) {
        xcb_generic_event_t* event = xcb_poll_for_event(x);
        if (event == nullptr) {
            pollfd fd{xcb_get_file_descriptor(x), POLLIN, 0};
            if (poll(&fd, 1, 20'000) <= 0 || xcb_connection_has_error(x)) {
                Stop(pid);
                Die(program + " mapped no window within 20 s");
            }
            continue;
        }
        mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
        if (mapped && mappedWindow) {
            *mappedWindow = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
        }
        std::free(event);
    }
    mapMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    xcb_disconnect(x);
    return pid;
}

Sample RunOnce(const std::string& program) {
    Sample s{};
    const pid_t pid = LaunchAndWaitForMap(program, s.MapMs);
    s.RssMiB = RssMiB(pid);
    Stop(pid);
    return s;
}

// The program's file name, for the tables.
std::string Name(const std::string& program) {
    return std::filesystem::path(program).filename().string();
}

struct Stats {
    double Median, Min, Max;
};

Stats Summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

int Startup(int runs, const std::string& a, const std::string& b) {
    std::vector<double> mapA, mapB, rssA, rssB, pairRatios, pairRssRatios;
    RunOnce(a); // warm the page cache and the font cache for both
    RunOnce(b);
    std::printf("%d alternating pairs\n", runs);
    std::printf("%4s %12s %12s %8s %12s %12s %8s\n", "pair", "A ms", "B ms", "A/B", "A MiB",
                "B MiB", "A/B");
    for (int i = 0; i < runs; ++i) {
        const Sample sa = RunOnce(a);
        const Sample sb = RunOnce(b);
        mapA.push_back(sa.MapMs);
        rssA.push_back(sa.RssMiB);
        mapB.push_back(sb.MapMs);
        rssB.push_back(sb.RssMiB);
        pairRatios.push_back(sa.MapMs / sb.MapMs);
        pairRssRatios.push_back(sa.RssMiB / sb.RssMiB);
        std::printf("%4d %12.1f %12.1f %8.3f %12.2f %12.2f %8.3f\n", i + 1, sa.MapMs, sb.MapMs,
                    pairRatios.back(), sa.RssMiB, sb.RssMiB, pairRssRatios.back());
    }
    const Stats ma = Summarise(mapA), mb = Summarise(mapB);
    const Stats ra = Summarise(rssA), rb = Summarise(rssB);
    std::printf("A = %s, B = %s\n", Name(a).c_str(), Name(b).c_str());
    std::printf("%-34s %28s %28s\n", "", "exec to window mapped (ms)", "resident at map (MiB)");
    std::printf("%-34s %10.1f (%6.1f-%6.1f) %14.2f (%5.2f-%5.2f)\n", Name(a).c_str(), ma.Median,
                ma.Min, ma.Max, ra.Median, ra.Min, ra.Max);
    std::printf("%-34s %10.1f (%6.1f-%6.1f) %14.2f (%5.2f-%5.2f)\n", Name(b).c_str(), mb.Median,
                mb.Min, mb.Max, rb.Median, rb.Min, rb.Max);
    std::printf("ratio, medians: start-up %.3f, memory %.3f\n", ma.Median / mb.Median,
                ra.Median / rb.Median);
    // A run and the one after it see nearly the same machine: the ratio within
    // each pair is steadier than the ratio of medians when the host's load drifts.
    const Stats pr = Summarise(pairRatios);
    std::printf("start-up ratio within each pair: median %.3f (%.3f-%.3f)\n", pr.Median, pr.Min,
                pr.Max);
    const Stats rr = Summarise(pairRssRatios);
    std::printf("memory ratio within each pair: median %.3f (%.3f-%.3f)\n", rr.Median, rr.Min,
                rr.Max);
    return 0;
}

// The window's pixels as the server holds them, rows of 0x00RRGGBB.
std::vector<uint32_t> Grab(xcb_connection_t* x, xcb_window_t window, int& width, int& height) {
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(x, xcb_get_geometry(x, window), nullptr);
    if (!geometry) {
        Die("the window has gone");
    }
    width = geometry->width;
    height = geometry->height;
    std::free(geometry);
    xcb_get_image_reply_t* image =
        xcb_get_image_reply(x,
                            xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                          uint16_t(width), uint16_t(height), ~0u),
                            nullptr);
    if (!image || image->depth != 24 || xcb_get_image_data_length(image) != width * height * 4) {
        Die("no 24-bit picture of the window (run Xvfb with -screen 0 WxHx24)");
    }
    const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image));
    std::vector<uint32_t> pixels(data, data + width * height);
    std::free(image);
    for (uint32_t& pixel : pixels) {
        pixel &= 0xFFFFFF;
    }
    return pixels;
}

int Shot(const std::string& program, const std::string& file) {
    double mapMs = 0;
    xcb_window_t window = 0;
    const pid_t pid = LaunchAndWaitForMap(program, mapMs, &window);
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    // Painted once the picture is the same in three grabs 100 ms apart.
    std::vector<uint32_t> last;
    int width = 0, height = 0;
    for (int same = 0, tries = 0; same < 2; ++tries) {
        if (tries == 100) {
            Stop(pid);
            Die("the window's picture kept changing for 10 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::vector<uint32_t> now = Grab(x, window, width, height);
        same = now == last ? same + 1 : 0;
        last = std::move(now);
    }
    std::ofstream ppm(file + ".ppm", std::ios::binary);
    ppm << "P6\n" << width << ' ' << height << "\n255\n";
    for (const uint32_t pixel : last) {
        const char rgb[3] = {char(pixel >> 16), char(pixel >> 8), char(pixel)};
        ppm.write(rgb, 3);
    }
    const char name[] = "_NET_WM_ICON";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 1, sizeof name - 1, name), nullptr);
    xcb_get_property_reply_t* icon = xcb_get_property_reply(
        x, xcb_get_property(x, 0, window, atom ? atom->atom : 0, XCB_ATOM_CARDINAL, 0, 1u << 24),
        nullptr);
    std::ofstream(file + ".icon", std::ios::binary)
        .write(icon ? static_cast<const char*>(xcb_get_property_value(icon)) : "",
               icon ? xcb_get_property_value_length(icon) : 0);
    std::printf("%s: %d x %d, icon %d bytes\n", Name(program).c_str(), width, height,
                icon ? xcb_get_property_value_length(icon) : 0);
    std::free(icon);
    std::free(atom);
    xcb_disconnect(x);
    Stop(pid);
    return 0;
}

int Smaps(const std::string& program, const std::string& file) {
    double mapMs = 0;
    const pid_t pid = LaunchAndWaitForMap(program, mapMs);
    {
        std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
        std::ofstream(file) << smaps.rdbuf();
    }
    Stop(pid);
    return 0;
}

int Idle(int seconds, const std::string& program) {
    double mapMs = 0;
    const pid_t pid = LaunchAndWaitForMap(program, mapMs);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double before = CpuSeconds(pid);
    const double scheduledBefore = ScheduledSeconds(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double used = CpuSeconds(pid) - before;
    const double scheduled = ScheduledSeconds(pid) - scheduledBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    Stop(pid);
    std::printf("idle CPU of %s over %.1f s: /proc/PID/stat %.2f s = %.4f %%; "
                "schedstat %.4f s = %.4f %%\n",
                Name(program).c_str(), wall, used, 100.0 * used / wall, scheduled,
                100.0 * scheduled / wall);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "startup") {
        return Startup(std::max(1, std::atoi(args[1].c_str())), args[2], args[3]);
    }
    if (args.size() == 3 && args[0] == "shot") {
        return Shot(args[1], args[2]);
    }
    if (args.size() == 3 && args[0] == "smaps") {
        return Smaps(args[1], args[2]);
    }
    if (args.size() == 3 && args[0] == "idle") {
        return Idle(std::max(1, std::atoi(args[1].c_str())), args[2]);
    }
    std::fprintf(stderr, "usage: zivive-startup-bench startup PAIRS PROGRAM_A PROGRAM_B\n"
                         "       zivive-startup-bench shot PROGRAM FILE\n"
                         "       zivive-startup-bench smaps PROGRAM FILE\n"
                         "       zivive-startup-bench idle SECONDS PROGRAM\n");
    return 2;
}
