// montavo-cli detect and "RT + Detectors" in decide, on footage the ffmpeg command line draws:
// camera 1 a face that leaves at 1 s and comes back at 2.5 s, camera 2 a chequerboard that
// is inverted at 1.2, 1.8 and 3 s.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;
using clirun::ProcessFolder;
using clirun::Quote;
using clirun::RunCli;
using clirun::WriteFile;

// Lossless, so that the drawn grey levels stay as drawn.
std::string MakeClip(const std::string& name, double seconds, const std::string& lum)
{
    const fs::path path = ProcessFolder() / name;
    if (!fs::exists(path)) {
        const std::string command =
            "ffmpeg -nostdin -v error -y -f lavfi -i " +
            Quote("color=c=gray:s=640x480:r=25:d=" + std::to_string(seconds) +
                  ",format=gray,geq=lum=" + lum) +
            " -c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv444p " + Quote(path.string());
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    return path.string();
}

// A light oval with dark eyes and mouth, about 70 x 90 pixels, centred; the plain background
// while it is away.
const char* const kFace =
    "if(between(T\\,0.99\\,2.49)\\,90\\,"
    "if(lt(pow((X-320)/35\\,2)+pow((Y-240)/45\\,2)\\,1)\\,"
    "if(lt(pow((X-306)/7\\,2)+pow((Y-232)/3.5\\,2)\\,1)+lt(pow((X-334)/7\\,2)+pow((Y-232)/3.5\\,2)\\,1)\\,60\\,"
    "if(lt(pow((X-320)/12.6\\,2)+pow((Y-262)/3.5\\,2)\\,1)\\,70\\,200))\\,90))";
const char* const kBoard =
    "if(mod(floor(X/40)+floor(Y/40)+gt(T\\,1.19)+gt(T\\,1.79)+gt(T\\,2.99)\\,2)\\,220\\,30)";

std::string Document()
{
    const std::string face = MakeClip("face.mp4", 5, kFace);
    const std::string board = MakeClip("board.mp4", 4, kBoard);
    return WriteFile("detect.xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AVEvents>\n<File>\n"
                     "<TimeFormat>Milliseconds</TimeFormat>\n"
                     "<Source Camera=\"1\">" + face + "</Source>\n"
                     "<Source Camera=\"2\">" + board + "</Source>\n"
                     "</File>\n</AVEvents>\n");
}

std::string ResetLines()
{
    std::string lines;
    for (int camera = 1; camera <= 4; ++camera) {
        const std::string c = std::to_string(camera);
        lines += "event_start_speaking(0, [(person, a), (camera, " + c + ")]).\n"
                 "event_prezentation_board(0, [(x1, 0), (y1, 0), (x2, 320), (y2, 0), (x3, 320), "
                 "(y3, 240), (x4, 0), (y4, 240), (camera, " + c + ")]).\n";
    }
    return lines;
}

// The first cut counts, the second (600 ms later) does not, the third (1200 ms after it)
// does; the face counts when it is back after 1.5 s away, at the first frame after 2.49 s.
TEST(CliDetect, FindsTheCutsAndTheReturningFaceInEitherWayOfRunning)
{
    const std::string document = Document();
    const std::string expected = ResetLines() +
                                 "event_prezentation_exchange(1200, [(camera, 2)]).\n"
                                 "event_prezentation_exchange(2520, [(camera, 1)]).\n"
                                 "event_prezentation_exchange(3000, [(camera, 2)]).\n";
    for (const char* queue : {"0", "3"}) {
        const auto run = RunCli("detect --online --detector-queue " + std::string(queue) + " " +
                                Quote(document));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expected) << "detector queue " << queue;
        EXPECT_EQ(run.err, "");
    }
    const auto until = RunCli("detect --online --until 2000 --step 40 " + Quote(document));
    EXPECT_EQ(until.status, 0) << until.err;
    EXPECT_EQ(until.out, ResetLines() + "event_prezentation_exchange(1200, [(camera, 2)]).\n");
}

TEST(CliDetect, DecideHandsTheDetectedEventsToTheRules)
{
    const auto run = RunCli("decide --mode rt-detectors --online --queue 5 --detector-queue 2 " +
                            Quote(Document()));
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* line : {"event_prezentation_exchange(1200, [(camera, 2)]).\n",
                             "event_prezentation_exchange(2520, [(camera, 1)]).\n",
                             "event_output(0, ["})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
}

TEST(CliDetect, WrongUseAndMissingDocuments)
{
    struct Case {
        std::string arguments;
        int status;
        const char* says;
    } cases[] = {
        {"detect --step 0 x.xml", 2, "--step"},
        {"detect --detector-queue -1 x.xml", 2, "--detector-queue"},
        {"detect --until soon x.xml", 2, "--until"},
        {"detect", 2, ""},
        {"detect /nonexistent/doc.xml", 1, "/nonexistent/doc.xml"},
    };
    for (const Case& c : cases) {
        const auto run = RunCli(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << "\n" << run.err;
        EXPECT_EQ(run.out, "") << c.arguments;
    }
}

}  // namespace
