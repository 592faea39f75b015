#pragma once
// Shared pieces of the FFmpeg backend benchmarks: the test file, and timing of the ffmpeg
// command line as the peer in the same run.

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

struct TCost {
    double wall_s = 0;
    double cpu_s = 0;  // user + system
    long peak_kib = 0;  // the child's peak resident memory (Run only)
};

inline double Seconds(const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; }

// Runs argv with input from and output to /dev/null; the cost is that of the child alone.
// With cpu >= 0 the child and every thread it starts run on that processor alone (the
// libraries then see one processor and start one thread each).
inline TCost Run(const std::vector<std::string>& args, int cpu = -1) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The child inherits the mask of the thread that starts it.
    cpu_set_t before;
    CPU_ZERO(&before);
    sched_getaffinity(0, sizeof before, &before);
    if (cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0)
            throw std::runtime_error("cannot run on processor " + std::to_string(cpu));
    }
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    if (cpu >= 0)
        sched_setaffinity(0, sizeof before, &before);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + args[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    posix_spawn_file_actions_destroy(&actions);
    TCost cost;
    cost.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.cpu_s = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    cost.peak_kib = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("failed: " + args[0] + " " + (args.size() > 1 ? args[1] : ""));
    return cost;
}

// The processor of this process's set that was idlest over the last quarter second (the
// machine may be shared).
inline int IdlestCpu() {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    sched_getaffinity(0, sizeof mine, &mine);
    auto idle = [] {
        std::vector<long long> v;
        std::ifstream in("/proc/stat");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] == ' ') continue;
            std::istringstream fields(line);
            std::string name;
            long long user, nice, system, idle_time;
            fields >> name >> user >> nice >> system >> idle_time;
            const size_t n = size_t(std::stoi(name.substr(3)));
            if (v.size() <= n) v.resize(n + 1, -1);
            v[n] = idle_time;
        }
        return v;
    };
    const std::vector<long long> a = idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const std::vector<long long> b = idle();
    int best = -1;
    long long most = -1;
    for (size_t n = 0; n < std::min(a.size(), b.size()); ++n)
        if (CPU_ISSET(n, &mine) && a[n] >= 0 && b[n] - a[n] > most) {
            most = b[n] - a[n];
            best = int(n);
        }
    return best < 0 ? 0 : best;
}

// Times fn in this process.
template <class F>
TCost Measure(F&& fn) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    fn();
    TCost cost;
    cost.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    cost.cpu_s = Seconds(after.ru_utime) - Seconds(before.ru_utime) + Seconds(after.ru_stime) -
                 Seconds(before.ru_stime);
    return cost;
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// H.264 720x576 at 25 frames a second with B-frames and a key frame every 2 s, made once.
inline std::string H264File(int seconds) {
    std::string dir = std::string(MONTAVO_BINARY_DIR) + "/bench-media";
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/h264-720x576-" + std::to_string(seconds) + "s.mp4";
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return path;
    const std::string tmp = path + ".tmp.mp4";
    Run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
         "testsrc2=size=720x576:rate=25:duration=" + std::to_string(seconds), "-c:v", "libx264",
         "-preset", "fast", "-bf", "3", "-g", "50", "-pix_fmt", "yuv420p", tmp});
    if (std::rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("rename " + tmp);
    return path;
}

}  // namespace bench
