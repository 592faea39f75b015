#pragma once
// Shared pieces of the FFmpeg backend benchmarks: the test file, and timing of the ffmpeg
// command line as the peer in the same run.

#include <fcntl.h>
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
inline TCost Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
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
