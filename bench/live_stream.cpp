// The sample lecture edited live at 1280 x 720 (four cameras) and sent to an RTMP server on
// loopback (nginx with its RTMP module, started here) and to a recording, on two processors
// (the idlest two, by taskset): the steps that came late and were skipped, the latency from
// the read of a picture's source frames to its packet sent (montavo-cli -v), the CPU time.
// Against it, in the same run and on the same processors, ffmpeg streaming the four plain
// cameras side by side (-re, a 2 x 2 mosaic at 1280 x 720, x264 tuned for zero latency, AAC)
// to the same server and a file.
//
//   bench_live_stream [--mode rt|rt-detectors] [--queue N] [--seconds S, default 60]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg_bench.h"
#include "scaled_sample.h"

namespace fs = std::filesystem;

namespace {

// Times and standard error of one finished child. The CPU time is user plus system time, and the
// error text is kept whole because main reads its figures out of it.
struct TRun {
    double wall_s = 0, cpu_s = 0;
    std::string err;
};

// argv on the processors given, standard error kept.
TRun RunOn(const std::string& cpus, std::vector<std::string> args, const fs::path& err)
{
    // With these three words in front, the program's own name moves to args[3], which the messages
    // below print. taskset replaces itself with the program, so the process waited for is the
    // program itself.
    args.insert(args.begin(), {"taskset", "-c", cpus});
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    // posix_spawnp returns an error number, with 0 for success. It looks for taskset here; a
    // program that taskset can't find shows up later as a non-zero exit status.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "bench_live_stream: cannot start %s\n", args[3].c_str());
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, so the CPU time of nginx or of an earlier run is
    // not mixed in.
    wait4(pid, &status, 0, &usage);
    posix_spawn_file_actions_destroy(&actions);
    TRun run;
    run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu_s = bench::Seconds(usage.ru_utime) + bench::Seconds(usage.ru_stime);
    // The file is read only after the child has ended, so its last lines are there too.
    std::ifstream in(err);
    run.err.assign(std::istreambuf_iterator<char>(in), {});
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "bench_live_stream: %s failed:\n%s\n", args[3].c_str(), run.err.c_str());
    return run;
}

// The two processors that were idlest over the last quarter second, as taskset names them.
std::string IdlestTwo()
{
    // The second search runs with the first winner taken out of this thread's affinity mask, which
    // is how the two come to differ. The old mask must be put back, as children inherit it.
    // Processors 2 and 5 give "2,5".
    const int first = bench::IdlestCpu();
    cpu_set_t mine, others;
    sched_getaffinity(0, sizeof mine, &mine);
    others = mine;
    CPU_CLR(first, &others);
    sched_setaffinity(0, sizeof others, &others);
    const int second = bench::IdlestCpu();
    sched_setaffinity(0, sizeof mine, &mine);
    return std::to_string(first) + "," + std::to_string(second);
}

int FreePort()
{
    // grep ends with a non-zero status when no listening socket shows the port, so the first such
    // port from 19350 to 19449 is taken.
    for (int port = 19350; port < 19450; ++port)
        if (std::system(("ss -ltn | grep -q ':" + std::to_string(port) + " '").c_str()) != 0)
            return port;
    return 19350;
}

std::string LoadAverage()
{
    // The first two fields are the averages over one and five minutes.
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " " + five;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string mode = "rt", queue = "0";
    int seconds = 60;
    // Options are read in pairs: an unknown name is skipped with its value, and a last name
    // without a value is ignored. --seconds 2 becomes 5.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--mode")
            mode = argv[i + 1];
        else if (option == "--queue")
            queue = argv[i + 1];
        else if (option == "--seconds")
            seconds = std::max(5, std::atoi(argv[i + 1]));
    }
    const fs::path folder = fs::temp_directory_path() / "montavo-bench-live";
    fs::create_directories(folder / "server");
    // This has to come first, because WriteScaledSample reads examples/sample. The scaled cameras
    // stay in the folder, so later runs don't encode them again.
    bench::Run({MONTAVO_SOURCE_DIR "/examples/make-sample-lecture"});
    const fs::path sample = folder / "720p";
    bench::WriteScaledSample(fs::path(MONTAVO_SOURCE_DIR) / "examples" / "sample", sample, 1280, 720);

    // nginx, recording nothing: the server only takes the stream.
    const int port = FreePort();
    const fs::path conf = folder / "nginx.conf";
    // Without a daemon or a master process nginx stays the very process spawned below, so the
    // signal and the wait at the end reach it. The temporary stream closes at the end of the
    // statement, before nginx reads the file.
    std::ofstream(conf) << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                        << "pid " << (folder / "nginx.pid").string() << ";\n"
                        << "error_log " << (folder / "error.log").string() << ";\n"
                        << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
                        << "events { worker_connections 64; }\n"
                        << "rtmp { server { listen 127.0.0.1:" << port << ";\n"
                        << "  application live { live on; } } }\n";
    pid_t nginx = 0;
    {
        std::vector<std::string> args = {"nginx", "-p", folder.string(), "-e", (folder / "error.log").string(),
                                         "-c", conf.string()};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // nginx starts without taskset and outside RunOn, so its CPU time counts for neither side.
        // The pause gives it time to listen before the first stream is sent.
        posix_spawnp(&nginx, "nginx", nullptr, nullptr, argv.data(), environ);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/";
    // Chosen once, with nginx already up, and used for both runs so that they compare.
    const std::string cpus = IdlestTwo();
    std::printf("bench_live_stream: %d s of the lecture at 1280x720, mode %s, --queue %s, on processors %s; "
                "load %s\n",
                seconds, mode.c_str(), queue.c_str(), cpus.c_str(), LoadAverage().c_str());

    // --until takes milliseconds, so 60 s is passed as 60000. The two -o options are the recording
    // and the stream, and -v brings the lines searched below.
    const TRun ours = RunOn(cpus, {MONTAVO_BINARY_DIR "/bin/montavo-cli", "render", "-v", "--live", "--mode", mode,
                                   "--queue", queue, "--until", std::to_string(seconds * 1000),
                                   (sample / "lecture.xml").string(), "-o", (folder / "ours.mp4").string(), "-o",
                                   url + "ours"},
                            folder / "ours.err");
    std::smatch m;
    // Stays "0" when the run printed no line about late steps.
    std::string skipped = "0";
    if (std::regex_search(ours.err, m, std::regex("(\\d+) of (\\d+) steps came late")))
        skipped = m[1].str() + " of " + m[2].str();
    // The share is of both processors: 60 s of CPU in 60 s of wall time is 50 %.
    std::printf("montavo-cli: steps skipped %s; wall %.1f s, CPU %.1f s (%.0f %% of the two)\n", skipped.c_str(),
                ours.wall_s, ours.cpu_s, 100 * ours.cpu_s / ours.wall_s / 2);
    // The dot doesn't match a line end, so the counts and the latency of a match come from the
    // same line, with one match for each output.
    const std::regex output("render: (\\S+): (\\d+) pictures, (\\d+) dropped.*latency from "
                            "the read to the packet written (\\d+) ms on average, (\\d+) ms");
    for (auto it = std::sregex_iterator(ours.err.begin(), ours.err.end(), output); it != std::sregex_iterator(); ++it)
        std::printf("  %s: %s pictures, %s dropped, latency %s ms mean, %s ms max\n", (*it)[1].str().c_str(),
                    (*it)[2].str().c_str(), (*it)[3].str().c_str(), (*it)[4].str().c_str(), (*it)[5].str().c_str());

    std::vector<std::string> peer = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-stats"};
    // These options apply to the input that follows, so each camera needs its own. -re reads at
    // playing speed, and the endless loop keeps a short camera from ending before -t does.
    for (int i = 1; i <= 4; ++i)
        peer.insert(peer.end(), {"-re", "-stream_loop", "-1", "-i", (sample / ("cam" + std::to_string(i) + ".mp4")).string()});
    // Four tiles of 640x360 in two rows make 1280x720. The tee muxer encodes once and writes both
    // outputs, and the stream needs its format named because its address has no file extension to
    // tell it.
    peer.insert(peer.end(), {"-filter_complex",
                             "[0:v]scale=640:360[a];[1:v]scale=640:360[b];[2:v]scale=640:360[c];[3:v]scale=640:360[d];"
                             "[a][b][c][d]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0[v]",
                             "-map", "[v]", "-map", "0:a", "-t", std::to_string(seconds), "-c:v", "libx264", "-tune",
                             "zerolatency", "-g", "50", "-c:a", "aac", "-f", "tee",
                             "[f=flv]" + url + "peer|" + (folder / "peer.mp4").string()});
    const TRun theirs = RunOn(cpus, peer, folder / "peer.err");
    std::string speed = "?";
    {
        const std::string& e = theirs.err;
        // ffmpeg rewrites its progress line over and over, so the last "speed=" is the final one.
        // From "speed=1.01x" the text after the six characters, up to a space or line end, gives
        // "1.01x".
        const size_t at = e.rfind("speed=");
        if (at != std::string::npos)
            speed = e.substr(at + 6, e.find_first_of(" \r\n", at + 6) - at - 6);
    }
    std::printf("ffmpeg -re mosaic: wall %.1f s, CPU %.1f s (%.0f %% of the two), speed %s\n", theirs.wall_s,
                theirs.cpu_s, 100 * theirs.cpu_s / theirs.wall_s / 2, speed.c_str());
    // Below 1 means montavo-cli used less CPU time. The lower bound keeps the division from being
    // by zero.
    std::printf("CPU ours / ffmpeg: %.2f; load after %s\n", ours.cpu_s / std::max(theirs.cpu_s, 1e-9),
                LoadAverage().c_str());
    // SIGQUIT asks nginx to shut down gracefully, and the wait then collects the process.
    kill(nginx, SIGQUIT);
    waitpid(nginx, nullptr, 0);
    return 0;
}
