// Streaming the live edit: one encoding muxed to a recording, an RTMP server on loopback
// (nginx with its RTMP module, started and stopped here) and an HLS playlist.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;
using clirun::Quote;

// What ffprobe says of the first video stream: an entry of stream (nb_read_frames counts).
std::string Probe(const std::string& media, const std::string& entry)
{
    const std::string out = (clirun::TestFolder() / "probe.txt").string();
    const std::string count = entry == "nb_read_frames" ? "-count_frames " : "";
    std::system(("ffprobe -v error " + count + "-select_streams v:0 -show_entries stream=" + entry +
                 " -of default=nw=1:nk=1 " + Quote(media) + " > " + Quote(out))
                    .c_str());
    // A playlist lists its stream once more, under its program.
    const std::string text = clirun::ReadAll(out);
    return text.substr(0, text.find('\n'));
}

int FreePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(s);
        return 0;
    }
    ::close(s);
    return ntohs(address.sin_port);
}

bool Accepts(int port)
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

// nginx in the foreground in a folder of its own, recording what is published to
// rtmp://127.0.0.1:Port()/live/NAME as NAME.flv there.
class RtmpServer {
public:
    explicit RtmpServer(const fs::path& folder) : folder_(folder)
    {
        fs::create_directories(folder_);
        fs::permissions(folder_, fs::perms::all);
        port_ = FreePort();
        const std::string conf = (folder_ / "nginx.conf").string();
        std::ofstream(conf) << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                            << "pid " << (folder_ / "nginx.pid").string() << ";\n"
                            << "error_log " << (folder_ / "error.log").string() << ";\n"
                            << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
                            << "events { worker_connections 64; }\n"
                            << "rtmp { server { listen 127.0.0.1:" << port_ << ";\n"
                            << "  application live { live on; record all; record_unique off;\n"
                            << "    record_path " << folder_.string() << "; } } }\n";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execlp("nginx", "nginx", "-p", folder_.c_str(), "-e", (folder_ / "error.log").c_str(),
                     "-c", conf.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 500 && !Accepts(port_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~RtmpServer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGQUIT);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    int Port() const { return port_; }
    bool Listening() const { return port_ > 0 && Accepts(port_); }

private:
    fs::path folder_;
    int port_ = 0;
    pid_t pid_ = -1;
};

std::string Document()
{
    const std::string media = (clirun::ProcessFolder() / "camera.mp4").string();
    const std::string make =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000 -t 1 -c:v libx264 -preset ultrafast -c:a aac " +
        Quote(media);
    EXPECT_EQ(std::system(make.c_str()), 0) << make;
    return clirun::WriteFile("stream.xml",
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AVEvents>\n<File>\n"
                             "<TimeFormat>Milliseconds</TimeFormat>\n<Source Camera=\"1\" Offset=\"0\">" +
                                 media + "</Source>\n</File>\n</AVEvents>\n");
}

TEST(Streaming, OneEncodingGoesToARecordingAnRtmpServerAndAnHlsPlaylist)
{
    const fs::path folder = clirun::TestFolder();
    const std::string document = Document();
    const std::string recording = (folder / "recording.mp4").string();
    fs::create_directories(folder / "hls");
    const std::string playlist = (folder / "hls" / "live.m3u8").string();
    {
        RtmpServer server(folder / "server");
        ASSERT_TRUE(server.Listening());
        const std::string url = "rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/live/test";
        const clirun::CliRun run = clirun::RunCli(
            "render --quiet --live --mode rt --step 40 --keyframe-interval 0.4 " + Quote(document) +
            " -o " + Quote(recording) + " -o " + Quote(url) + " -o " + Quote(playlist) +
            " --result " + Quote((folder / "result.txt").string()));
        ASSERT_EQ(run.status, 0) << run.err;
    }
    // The edit is 25 pictures at 25 a second, in each output.
    for (const std::string& media : {recording, (folder / "server" / "test.flv").string(), playlist}) {
        EXPECT_EQ(Probe(media, "nb_read_frames"), "25") << media;
        EXPECT_EQ(Probe(media, "avg_frame_rate"), "25/1") << media;
    }
    EXPECT_EQ(std::system(("ffmpeg -nostdin -v error -i " + Quote(playlist) + " -f null -").c_str()), 0);
}

TEST(Streaming, AServerThatRefusesLeavesTheRecordingWholeAndIsSaidOnce)
{
    const fs::path folder = clirun::TestFolder();
    const std::string document = Document();
    const std::string recording = (folder / "recording.mp4").string();
    // Nothing listens on the port.
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(FreePort()) + "/live/test";
    const clirun::CliRun run = clirun::RunCli("render --quiet --live --mode rt --step 40 " + Quote(document) +
                                              " -o " + Quote(recording) + " -o " + Quote(url));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Probe(recording, "nb_read_frames"), "25");
    std::size_t said = 0;
    for (std::size_t at = run.err.find("trying again"); at != std::string::npos;
         at = run.err.find("trying again", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << run.err;
}

}  // namespace
