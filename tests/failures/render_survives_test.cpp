// A render that is killed, hung up on or loses its standard error leaves a file that plays
// and the decisions made to then; a second render into the same file is refused; an output
// taken away while it is written fails the render.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/hardening/limited_run.h"
#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using clirun::Output;
using clirun::ProcessFolder;
using clirun::Quote;
using clirun::ReadAll;
using clirun::WriteFile;

// Two cameras of a minute and a half, long enough that a render takes a few seconds.
const std::string& LongDocument()
{
    static const std::string path = [] {
        std::string sources;
        for (int camera = 1; camera <= 2; ++camera) {
            const std::string file = (ProcessFolder() / ("long" + std::to_string(camera) + ".mp4")).string();
            EXPECT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 "
                                   "-f lavfi -i sine=frequency=" + std::to_string(300 * camera) +
                                   ":sample_rate=48000 -t 90 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                                   "-c:a aac " + Quote(file)).c_str()), 0);
            sources += "<Source Camera=\"" + std::to_string(camera) + "\">" + file + "</Source>\n";
        }
        std::string events;
        // The speaker changes every three seconds, so decisions keep coming.
        for (int t = 0; t < 90000; t += 3000)
            events += "<Event><ID>1</ID><Time>" + std::to_string(t) + "</Time><Parameters Person=\"" +
                      std::string(t / 3000 % 2 ? "b" : "a") + "\"/></Event>\n"
                      "<Event><ID>2</ID><Time>" + std::to_string(t + 2900) + "</Time><Parameters Person=\"" +
                      std::string(t / 3000 % 2 ? "b" : "a") + "\"/></Event>\n";
        for (int t = 0; t < 90000; t += 1000)
            for (int camera = 1; camera <= 2; ++camera)
                events += "<Event><ID>3</ID><Time>" + std::to_string(t) + "</Time><Parameters Camera=\"" +
                          std::to_string(camera) + "\" Object=\"1\" CenterX=\"320\" CenterY=\"150\" MinX=\"280\" "
                          "MinY=\"100\" MaxX=\"360\" MaxY=\"200\" Person=\"" + (camera == 1 ? "a" : "b") + "\"/></Event>\n";
        return WriteFile("long.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AVEvents>\n<EventTypes>\n"
                                     "<Type><ID>1</ID><Name>Start speaking</Name></Type>\n"
                                     "<Type><ID>2</ID><Name>Stop speaking</Name></Type>\n"
                                     "<Type><ID>3</ID><Name>Head</Name></Type>\n</EventTypes>\n<File>\n" +
                                     sources + events + "</File>\n</AVEvents>\n");
    }();
    return path;
}

// The time of the latest decision in a result list in either order; -1 for none.
long LatestDecision(const std::string& list)
{
    long latest = -1;
    for (size_t at = 0; (at = list.find("event_output(", at)) != std::string::npos; at += 13)
        latest = std::max(latest, std::atol(list.c_str() + at + 13));
    return latest;
}

// Waits until the render of pid has written its first decision to list, has ended, or a
// minute has passed (longer under the sanitizers): under load a render may take seconds to
// begin, so a fixed wait could act before it has.
void AwaitFirstDecision(pid_t pid, const std::string& list)
{
    const auto deadline = Clock::now() + std::chrono::seconds(60 * limited::kSlowdown);
    siginfo_t ended{};
    while (LatestDecision(ReadAll(list)) < 0 && Clock::now() < deadline &&
           waitid(P_PID, id_t(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Decodes every picture and sound of the file; the seconds decoded, or -1 after an error.
double DecodedSeconds(const std::string& file)
{
    // Killed before the first picture came out of the encoder (it holds a second or two):
    // the header and perhaps some sound.
    const std::string pictures = Output("ffprobe -v error -select_streams v -count_packets -show_entries "
                                        "stream=nb_read_packets -of csv=p=0 " + Quote(file));
    const bool none = std::atoi(pictures.c_str()) == 0;
    const std::string errors =
        Output("ffmpeg -nostdin -v error -i " + Quote(file) + (none ? " -vn" : "") + " -f null - 2>&1");
    if (!errors.empty()) {
        ADD_FAILURE() << file << ": " << errors;
        return -1;
    }
    if (none)
        return 0;
    const std::string duration =
        Output("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quote(file));
    return std::atof(duration.c_str());
}

TEST(RenderSurvives, AKillAtAnyMomentLeavesAFileThatPlaysAndItsDecisions)
{
    const std::string document = LongDocument();
    // Moments after the first decision (the run has begun) at which the render is killed.
    for (const int after_ms : {300, 1200, 2400}) {
        SCOPED_TRACE("killed " + std::to_string(after_ms) + " ms into the run");
        const std::string out = (ProcessFolder() / ("killed" + std::to_string(after_ms) + ".mp4")).string();
        // What the result list held over the run, to know what the render had made two
        // seconds before the kill.
        std::vector<std::pair<Clock::time_point, long>> seen;
        const limited::Run run = limited::RunCli({"render", document, "-o", out}, {}, [&](pid_t pid) {
            std::optional<Clock::time_point> start;
            while (!start || Clock::now() - *start < std::chrono::milliseconds(after_ms)) {
                seen.emplace_back(Clock::now(), LatestDecision(ReadAll(out + ".txt")));
                if (!start && seen.back().second >= 0)
                    start = seen.back().first;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            kill(pid, SIGKILL);
        });
        ASSERT_EQ(run.signal, SIGKILL) << limited::Describe(run);
        long made_ms = -1;  // the latest decision two seconds before the kill
        for (const auto& [when, latest] : seen)
            if (when <= seen.back().first - std::chrono::seconds(2))
                made_ms = latest;
        const double seconds = DecodedSeconds(out);
        EXPECT_GE(seconds * 1000, double(made_ms));
        const std::string list = ReadAll(out + ".txt");
        EXPECT_GE(LatestDecision(list), seen.back().second) << list;
    }
}

TEST(RenderSurvives, AHangUpOrAClosedStandardErrorEndsWithAnOrdinaryFile)
{
    const std::string document = LongDocument();
    // Hung up: the orderly stop, exit status 1.
    const std::string hung = (ProcessFolder() / "hung.mp4").string();
    const limited::Run run = limited::RunCli({"render", document, "-o", hung}, {}, [&](pid_t pid) {
        AwaitFirstDecision(pid, hung + ".txt");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        kill(pid, SIGHUP);
    });
    EXPECT_EQ(run.status, 1) << limited::Describe(run);
    EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
    EXPECT_GT(DecodedSeconds(hung), 1.0);
    EXPECT_GT(LatestDecision(ReadAll(hung + ".txt")), 0);
    // An ordinary file: its index comes first.
    EXPECT_EQ(ReadAll(hung).substr(36, 4), "moov");
    EXPECT_FALSE(fs::exists(hung + ".part"));
    EXPECT_FALSE(fs::exists(hung + ".lock"));

    // Standard error read for one line, then closed (as "2>&1 | head -1" does): the render
    // goes on to its end.
    const std::string piped = (ProcessFolder() / "piped.mp4").string();
    const std::string status = Output("( " + std::string(clirun::kProgram) + " render --until 20000 " +
                                      Quote(document) + " -o " + Quote(piped) +
                                      " 2>&1 >/dev/null; echo \"status $?\" >" + Quote(piped + ".status") +
                                      " ) | head -c 1 >/dev/null; sleep 0; cat " + Quote(piped + ".status"));
    EXPECT_EQ(status, "status 0\n");
    EXPECT_NEAR(DecodedSeconds(piped), 20.0, 0.2);
}

TEST(RenderSurvives, ASecondRenderIntoTheSameFileIsRefusedAndARemovedOutputFails)
{
    const std::string document = LongDocument();
    const std::string out = (ProcessFolder() / "shared.mp4").string();
    limited::Run second;
    const limited::Run first = limited::RunCli({"render", document, "-o", out}, {}, [&](pid_t pid) {
        AwaitFirstDecision(pid, out + ".txt");
        second = limited::RunCli({"render", "--until", "1000", document, "-o", out});
        fs::remove(out);
    });
    EXPECT_EQ(second.status, 1) << limited::Describe(second);
    EXPECT_NE(second.err.find("another render is writing this file"), std::string::npos) << second.err;
    EXPECT_EQ(first.status, 1) << limited::Describe(first);
    EXPECT_NE(first.err.find("shared.mp4: the file was removed while it was being written"), std::string::npos)
        << first.err;
    // What FFmpeg says on closing the codecs and muxers names the file too.
    EXPECT_EQ(first.err.find("FFmpeg: "), std::string::npos) << first.err;
}

}  // namespace
