// A live render meets faults: its server goes away for a while and comes back, it is
// interrupted with Ctrl-C, it is killed. The recording beside the stream stays whole and
// playable each time.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "tests/hardening/limited_run.h"
#include "tests/live/live_support.h"
#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;
using live::DecodeErrors;
using live::Probe;
using live::RtmpServer;
using namespace std::chrono_literals;

// How often text occurs in a text.
std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

std::vector<std::string> LiveRender(const std::string& document, const fs::path& folder)
{
    return {"render", "--quiet", "--live", "--mode", "rt", "--step", "40", "--keyframe-interval", "0.4",
            document, "--result", (folder / "result.txt").string()};
}

TEST(LiveFaults, AServerAwayForFiveSecondsIsStreamedToAgainAndTheRecordingHasNoGap)
{
    const fs::path folder = clirun::TestFolder();
    const std::string document = live::CameraDocument("sixteen", 16);
    const std::string recording = (folder / "recording.mp4").string();
    RtmpServer first(folder / "first");
    ASSERT_TRUE(first.Listening());
    std::unique_ptr<RtmpServer> second;
    std::vector<std::string> arguments = LiveRender(document, folder);
    arguments.insert(arguments.end(), {"-o", recording, "-o", first.Url()});
    const limited::Run run = limited::RunCli(arguments, {}, [&](pid_t) {
        std::this_thread::sleep_for(3s);
        first.Stop(SIGKILL);
        std::this_thread::sleep_for(5s);
        second = std::make_unique<RtmpServer>(folder / "second", first.Port());
    });
    ASSERT_EQ(run.status, 0) << limited::Describe(run);
    ASSERT_TRUE(second && second->Listening());
    EXPECT_EQ(Occurrences(run.err, "the stream is lost"), 1u) << run.err;
    EXPECT_EQ(Occurrences(run.err, "streaming again"), 1u) << run.err;
    // The recording holds every picture of the 16 s.
    EXPECT_EQ(Probe(recording, "nb_read_frames"), "400");
    EXPECT_EQ(DecodeErrors(recording), "");
    // The first server got the stream until it went, the second from a while after it came
    // (tried again after 1, 2 and 4 s).
    EXPECT_GE(std::atoi(Probe(first.Recording(), "nb_read_frames").c_str()), 25);
    second->Stop(SIGQUIT);
    EXPECT_GE(std::atoi(Probe(second->Recording(), "nb_read_frames").c_str()), 75);
    EXPECT_EQ(DecodeErrors(second->Recording()), "");
}

// A server that takes the connection and never answers: the connection gives up after its
// deadline on a thread of its own, and the edit keeps to the clock meanwhile.
TEST(LiveFaults, AServerThatNeverAnswersHoldsUpNothing)
{
    const fs::path folder = clirun::TestFolder();
    const std::string document = live::CameraDocument("four", 4);
    const std::string recording = (folder / "recording.mp4").string();
    // The system completes the connection into the backlog; no one reads from it.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/live/test";
    std::vector<std::string> arguments = LiveRender(document, folder);
    arguments.insert(arguments.end(), {"-o", recording, "-o", url});
    const limited::Run run = limited::RunCli(arguments);
    ::close(silent);
    EXPECT_EQ(run.status, 0) << limited::Describe(run);
    EXPECT_EQ(run.err.find("came late"), std::string::npos) << run.err;
    EXPECT_EQ(Occurrences(run.err, url + ": could not connect (no answer); trying again"), 1u) << run.err;
    EXPECT_EQ(Probe(recording, "nb_read_frames"), "100");
}

TEST(LiveFaults, CtrlCEndsTheRecordingAndTheStreamCleanly)
{
    const fs::path folder = clirun::TestFolder();
    const std::string document = live::CameraDocument("sixteen", 16);
    const std::string recording = (folder / "recording.mp4").string();
    RtmpServer server(folder / "server");
    ASSERT_TRUE(server.Listening());
    std::vector<std::string> arguments = LiveRender(document, folder);
    arguments.insert(arguments.end(), {"-o", recording, "-o", server.Url()});
    const limited::Run run = limited::RunCli(arguments, {}, [&](pid_t pid) {
        std::this_thread::sleep_for(3s);
        ::kill(pid, SIGINT);
    });
    EXPECT_EQ(run.status, 1) << limited::Describe(run);
    EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
    // An ordinary file, its index in front.
    const int pictures = std::atoi(Probe(recording, "nb_read_frames").c_str());
    EXPECT_GE(pictures, 25);
    EXPECT_LT(pictures, 400);
    EXPECT_EQ(DecodeErrors(recording), "");
    EXPECT_EQ(clirun::ReadAll(recording).substr(36, 4), "moov");
    EXPECT_FALSE(fs::exists(recording + ".part"));
    EXPECT_FALSE(fs::exists(recording + ".lock"));
    // The stream ended with the recording: the server has the same pictures.
    server.Stop(SIGQUIT);
    EXPECT_EQ(DecodeErrors(server.Recording()), "");
    EXPECT_EQ(Probe(server.Recording(), "nb_read_frames"), std::to_string(pictures));
}

// Every MP4 recording of a live render, not only the first output, is written in fragments.
TEST(LiveFaults, AKilledLiveRenderLeavesARecordingThatPlays)
{
    const fs::path folder = clirun::TestFolder();
    const std::string document = live::CameraDocument("sixteen", 16);
    const std::string recording = (folder / "recording.mp4").string();
    std::vector<std::string> arguments = LiveRender(document, folder);
    // Nothing receives the stream.
    arguments.insert(arguments.end(), {"-o", "udp://127.0.0.1:" + std::to_string(live::FreePort(SOCK_DGRAM)),
                                       "-o", recording});
    const limited::Run run = limited::RunCli(arguments, {}, [&](pid_t pid) {
        std::this_thread::sleep_for(3s);
        ::kill(pid, SIGKILL);
    });
    ASSERT_EQ(run.signal, SIGKILL) << limited::Describe(run);
    EXPECT_EQ(DecodeErrors(recording), "");
    // Up to the last whole fragment: at least a second of the two or so made.
    EXPECT_GE(std::atoi(Probe(recording, "nb_read_frames").c_str()), 25);
}

}  // namespace
