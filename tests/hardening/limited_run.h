#pragma once
// Runs montavo-cli (or a function in a child process) under limits of memory, processor time
// and wall time, so that a hostile input that would hang or exhaust the machine fails its
// test instead.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cli_run.h"

namespace limited {

namespace fs = std::filesystem;

struct Limits {
    rlim_t memory_bytes = rlim_t{1} << 30;  // address space
    rlim_t cpu_seconds = 60;
    int wall_seconds = 120;
    rlim_t file_bytes = RLIM_INFINITY;  // largest file the process may write
};

struct Run {
    int status = -1;       // exit status; -1 when killed by a signal
    int signal = 0;        // the signal that ended it
    bool timed_out = false;  // killed at the wall-time limit
    std::string out;
    std::string err;
};

// Address-space limits do not suit the sanitizers' shadow memory, nor do measures of memory
// their allocators inflate.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kLimitMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kLimitMemory = false;
#else
inline constexpr bool kLimitMemory = true;
#endif
#else
inline constexpr bool kLimitMemory = true;
#endif

// The sanitizers also slow a program down several times: time limits stretch with them.
inline constexpr int kSlowdown = kLimitMemory ? 1 : 5;

inline void ApplyLimits(const Limits& limits)
{
    if (kLimitMemory) {
        // Each thread's malloc arena reserves address space it seldom uses.
        setenv("MALLOC_ARENA_MAX", "2", 1);
        const rlimit memory{limits.memory_bytes, limits.memory_bytes};
        setrlimit(RLIMIT_AS, &memory);
    }
    const rlimit cpu{limits.cpu_seconds * kSlowdown, limits.cpu_seconds * kSlowdown + 1};
    setrlimit(RLIMIT_CPU, &cpu);
    if (limits.file_bytes != RLIM_INFINITY) {
        signal(SIGXFSZ, SIG_IGN);  // writes past the limit fail instead
        const rlimit file{limits.file_bytes, limits.file_bytes};
        setrlimit(RLIMIT_FSIZE, &file);
    }
}

// Waits for the child until the wall-time limit (then kills it); while_running(pid) is called
// once, right after the start.
inline Run Wait(pid_t pid, const Limits& limits, const std::function<void(pid_t)>& while_running)
{
    Run run;
    if (pid < 0)
        return run;
    if (while_running)
        while_running(pid);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(limits.wall_seconds * kSlowdown);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            run.timed_out = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    return run;
}

// The program with the arguments (no shell), standard input from /dev/null, with the
// variables of environment ("NAME=VALUE") set.
inline Run RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const Limits& limits = {}, const std::function<void(pid_t)>& while_running = {},
                      const std::vector<std::string>& environment = {})
{
    static int calls = 0;
    const fs::path base = clirun::ProcessFolder() / ("limited-" + std::to_string(++calls));
    const std::string out_path = base.string() + ".out", err_path = base.string() + ".err";
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& variable : environment)
            putenv(const_cast<char*>(variable.c_str()));
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        ApplyLimits(limits);
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Run run = Wait(pid, limits, while_running);
    run.out = clirun::ReadAll(out_path);
    run.err = clirun::ReadAll(err_path);
    std::error_code ignored;
    fs::remove(out_path, ignored);
    fs::remove(err_path, ignored);
    return run;
}

// montavo-cli with the arguments.
inline Run RunCli(const std::vector<std::string>& arguments, const Limits& limits = {},
                  const std::function<void(pid_t)>& while_running = {})
{
    return RunProgram(clirun::kProgram, arguments, limits, while_running);
}

// The desktop program on Qt's offscreen platform.
inline Run RunDesktop(const std::vector<std::string>& arguments, const Limits& limits = {})
{
    return RunProgram(MONTAVO_BINARY_DIR "/bin/montavo", arguments, limits, {},
                      {"QT_QPA_PLATFORM=offscreen"});
}

// work() in a child process under the limits; its return value becomes the exit status.
inline Run RunInChild(const std::function<int()>& work, const Limits& limits = {})
{
    const pid_t pid = fork();
    if (pid == 0) {
        ApplyLimits(limits);
        int status = 99;
        try {
            status = work();
        } catch (...) {
            status = 98;
        }
        _exit(status);
    }
    return Wait(pid, limits, {});
}

// What a run ended as, for failure messages.
inline std::string Describe(const Run& run)
{
    std::string text = run.timed_out ? "timed out" :
                       run.signal ? "killed by signal " + std::to_string(run.signal) :
                                    "exit " + std::to_string(run.status);
    return text + "; stderr: " + run.err.substr(0, 2000);
}

}  // namespace limited
