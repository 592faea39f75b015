#pragma once
// What the live tests share: ffprobe's word on a stream, free loopback ports, nginx with its
// RTMP module and ffmpeg as the receiver of a stream, each started and stopped by the test.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cli_run.h"

namespace live {

namespace fs = std::filesystem;
using clirun::Quote;

using clirun::Output;

// What ffprobe says of a stream of a media file or playlist ("v:0", "a:0"): an entry of
// stream=, nb_read_frames counted by decoding. The first line only: a playlist lists its
// stream once more, under its program.
inline std::string Probe(const std::string& media, const std::string& entry, const std::string& stream = "v:0")
{
    const std::string count = entry == "nb_read_frames" ? "-count_frames " : "";
    const std::string text = Output("ffprobe -v error " + count + "-select_streams " + stream +
                                    " -show_entries stream=" + entry + " -of default=nw=1:nk=1 " +
                                    Quote(media) + " 2>/dev/null");
    return text.substr(0, text.find_first_of("\r\n"));
}

// FFmpeg's complaints on decoding all of a media file; empty when it decodes cleanly.
inline std::string DecodeErrors(const std::string& media)
{
    return Output("ffmpeg -nostdin -v error -i " + Quote(media) + " -f null - 2>&1");
}

// A document of one camera: a moving test picture of that size with white noise for sound
// (whose cross-correlation has one sharp peak), seconds long, made once per name.
inline std::string CameraDocument(const std::string& name, int seconds, const std::string& size = "64x48")
{
    const std::string media = (clirun::ProcessFolder() / (name + ".mp4")).string();
    if (!fs::exists(media)) {
        const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                                 ":rate=25 -f lavfi -i anoisesrc=sample_rate=48000:amplitude=0.3:seed=7 -t " +
                                 std::to_string(seconds) + " -c:v libx264 -preset ultrafast -crf 12 -c:a aac -b:a 192k " +
                                 Quote(media);
        EXPECT_EQ(std::system(make.c_str()), 0) << make;
    }
    return clirun::WriteFile(name + ".xml",
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AVEvents>\n<File>\n"
                             "<TimeFormat>Milliseconds</TimeFormat>\n<Source Camera=\"1\" Offset=\"0\">" +
                                 media + "</Source>\n</File>\n</AVEvents>\n");
}

// A port of the loopback that was free a moment ago, of a TCP or a UDP socket.
inline int FreePort(int type = SOCK_STREAM)
{
    const int s = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(s);
    return port;
}

inline bool Accepts(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return ok;
}

// Some process holds a UDP socket bound to the port (as a receiver does before it reads).
inline bool UdpBound(int port)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, ":%04X ", port);
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream file(table);
        for (std::string line; std::getline(file, line);)
            if (line.find(hex) != std::string::npos && line.find(hex) < 50)
                return true;
    }
    return false;
}

inline pid_t Spawn(const std::vector<std::string>& arguments, const fs::path& log)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::FILE* out = std::freopen(log.c_str(), "w", stderr);
        (void)out;
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for a child up to timeout; then asks it to stop with SIGINT, and kills it when it
// has not stopped 10 s later.
inline void Reap(pid_t pid, std::chrono::milliseconds timeout)
{
    for (int signal : {0, SIGINT, SIGKILL}) {
        if (signal)
            ::kill(pid, signal);
        const auto until = std::chrono::steady_clock::now() + (signal ? std::chrono::milliseconds(10000) : timeout);
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ::waitpid(pid, nullptr, 0);
}

// nginx in the foreground in a folder of its own, recording what is published to
// rtmp://127.0.0.1:Port()/live/NAME as NAME.flv there. A port of 0 chooses a free one.
class RtmpServer {
public:
    explicit RtmpServer(const fs::path& folder, int port = 0) : folder_(folder)
    {
        fs::create_directories(folder_);
        fs::permissions(folder_, fs::perms::all);
        port_ = port ? port : FreePort();
        const std::string conf = (folder_ / "nginx.conf").string();
        std::ofstream(conf) << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                            << "pid " << (folder_ / "nginx.pid").string() << ";\n"
                            << "error_log " << (folder_ / "error.log").string() << ";\n"
                            << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
                            << "events { worker_connections 64; }\n"
                            << "rtmp { server { listen 127.0.0.1:" << port_ << ";\n"
                            << "  application live { live on; record all; record_unique off;\n"
                            << "    record_path " << folder_.string() << "; } } }\n";
        pid_ = Spawn({"nginx", "-p", folder_.string(), "-e", (folder_ / "error.log").string(), "-c", conf},
                     folder_ / "stderr.txt");
        for (int i = 0; i < 500 && !Accepts(port_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~RtmpServer() { Stop(SIGQUIT); }
    // Gone at once (SIGKILL), or after closing its connections (SIGQUIT).
    void Stop(int signal)
    {
        if (pid_ > 0) {
            ::kill(pid_, signal);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    int Port() const { return port_; }
    bool Listening() const { return port_ > 0 && Accepts(port_); }
    std::string Url() const { return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/test"; }
    std::string Recording() const { return (folder_ / "test.flv").string(); }

private:
    fs::path folder_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// ffmpeg receiving a stream (its input options: srt:// as the listener, udp://, an SDP file
// for RTP) and keeping it as it came, in an MPEG-TS file.
class Receiver {
public:
    Receiver(const std::vector<std::string>& input, const std::string& file, int udp_port = 0) : file_(file)
    {
        // Half a second of the stream tells its streams: a longer look would wait for more
        // than a short stream has.
        std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-analyzeduration", "500000"};
        arguments.insert(arguments.end(), input.begin(), input.end());
        arguments.insert(arguments.end(), {"-c", "copy", "-f", "mpegts", "-flush_packets", "1", file});
        pid_ = Spawn(arguments, file + ".log");
        // A UDP receiver binds its port before it reads: what is sent before is lost.
        for (int i = 0; udp_port && i < 500 && !UdpBound(udp_port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Receiver()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A stream that ends (SRT, UDP given a timeout) ends ffmpeg; one that cannot tell (RTP)
    // is asked to stop after wait.
    void Finish(std::chrono::milliseconds wait)
    {
        if (pid_ > 0)
            Reap(pid_, wait);
        pid_ = -1;
    }
    const std::string& File() const { return file_; }

private:
    std::string file_;
    pid_t pid_ = -1;
};

}  // namespace live
