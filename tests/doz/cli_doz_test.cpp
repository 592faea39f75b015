// montavo-cli detect and "RT + Detectors" with the position detectors: a document that holds
// only its sources and one "Detector" event naming the configuration file beside it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/doz/footage.h"
#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;
using clirun::CliRun;
using clirun::Quote;
using clirun::RunCli;
using clirun::TestFolder;

// A document in a folder of the test's own with the given sources and, unless config is
// empty, a "Detector" event for "DOZ" on camera 1 whose "Config" is the bare name "doz.cfg",
// written beside it with config as its text.
std::string Document(const std::vector<std::string>& sources, const std::string& config)
{
    const fs::path folder = TestFolder();
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AVEvents>\n"
                       "<EventTypes><Type><ID>1</ID><Name>Detector</Name></Type></EventTypes>\n<File>\n"
                       "<TimeFormat>Milliseconds</TimeFormat>\n";
    for (size_t i = 0; i < sources.size(); ++i)
        text += "<Source Camera=\"" + std::to_string(i + 1) + "\">" + sources[i] + "</Source>\n";
    if (!config.empty()) {
        text += "<Event><ID>1</ID><Time>0</Time><Parameters Name=\"DOZ\" Camera=\"1\" Config=\"doz.cfg\"/></Event>\n";
        std::ofstream(folder / "doz.cfg") << config;
    }
    text += "</File>\n</AVEvents>\n";
    std::ofstream(folder / "doc.xml") << text;
    return (folder / "doc.xml").string();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The times of the facts of one kind among lines.
std::vector<int> TimesOf(const std::vector<std::string>& lines, const std::string& kind)
{
    std::vector<int> times;
    const std::regex fact("event_" + kind + "\\(([0-9]+), .*");
    std::smatch match;
    for (const std::string& line : lines)
        if (std::regex_match(line, match, fact))
            times.push_back(std::stoi(match[1]));
    return times;
}

TEST(CliDetectDOZ, ReportsTheBoardItsSlideChangesAndThePersonOnStandardOutputOnly) {
    const std::string document = Document({dozfootage::Footage()}, dozfootage::BoardConfig());
    std::string first;
    std::vector<std::string> firstSorted;
    for (const char* queue : {"0", "3"}) {
        const CliRun run = RunCli("detect --detector-queue " + std::string(queue) + " " + Quote(document));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "") << "the console lines want --verbose";
        const std::vector<std::string> lines = Lines(run.out);
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], "event_start_speaking(0, [(person, a), (camera, 1)]).");
        EXPECT_EQ(TimesOf(lines, "prezentation_board"), (std::vector<int>{0, 0}));
        EXPECT_EQ(TimesOf(lines, "prezentation_exchange"), (std::vector<int>{0, 2400, 4000}));
        std::vector<int> teacher;
        for (int t = 400; t < dozfootage::kFrames * dozfootage::kFrameMs; t += 400)
            teacher.push_back(t);
        EXPECT_EQ(TimesOf(lines, "teacher"), teacher);
        for (const std::string& line : lines)
            EXPECT_TRUE(std::regex_match(line, std::regex("event_[a-z_]+\\([0-9]+, \\[.*\\(camera, 1\\)\\]\\)\\.")))
                << line;
        // On worker threads as in the steps, though events of one time from the two detectors
        // may come in either order.
        std::vector<std::string> sorted = lines;
        std::sort(sorted.begin(), sorted.end());
        if (first.empty())
            first = run.out, firstSorted = sorted;
        else
            EXPECT_EQ(sorted, firstSorted);
    }

    // With --verbose the console lines go to standard error, and only there.
    const CliRun verbose = RunCli("detect --verbose --until 1000 " + Quote(document));
    ASSERT_EQ(verbose.status, 0);
    EXPECT_NE(verbose.err.find("Number of changes in image 9"), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("Large object"), std::string::npos) << verbose.err;
    EXPECT_EQ(verbose.out.find("Number of changes"), std::string::npos);
}

TEST(CliDetectDOZ, WithoutBoardCornersSaysWhyAndLooksForNoSlides) {
    const std::string footage = dozfootage::Footage();
    const std::string without = Document({footage}, "Moving = 50\n");
    const CliRun run = RunCli("detect --until 2000 " + Quote(without));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, fs::path(without).parent_path().string() +
                           "/doz.cfg: the board corners PX1, PY1 ... PX4, PY4 make no board: slide changes are "
                           "not looked for\n");
    EXPECT_TRUE(TimesOf(Lines(run.out), "prezentation_exchange").empty());
    EXPECT_FALSE(TimesOf(Lines(run.out), "teacher").empty());

    // No "Detector" event: no configuration file to be had, said once.
    const CliRun none = RunCli("detect --until 2000 " + Quote(Document({footage}, "")));
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_NE(none.err.find("Could not open config file: \n"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("No configuration file is named"), std::string::npos) << none.err;
    EXPECT_TRUE(TimesOf(Lines(none.out), "prezentation_exchange").empty());
}

// The picture's pixel at (x, y) as blue, green, red.
cv::Vec3b PixelOf(const std::string& png, int x, int y)
{
    const fs::path raw = fs::path(png).replace_extension(".bgr");
    const std::string command = "ffmpeg -nostdin -v error -y -i " + Quote(png) + " -f rawvideo -pix_fmt bgr24 " +
                                Quote(raw.string());
    EXPECT_EQ(std::system(command.c_str()), 0);
    const std::string bytes = clirun::ReadAll(raw);
    const size_t at = (size_t(y) * dozfootage::kW + size_t(x)) * 3;
    if (bytes.size() != size_t(dozfootage::kW) * dozfootage::kH * 3)
        return {};
    return cv::Vec3b(uint8_t(bytes[at]), uint8_t(bytes[at + 1]), uint8_t(bytes[at + 2]));
}

TEST(CliDetectDOZ, TheBoardPictureShowsTheConfiguredCorners) {
    const std::string document = Document({dozfootage::Footage()},
                                          "PX1 = 400\nPY1 = 60\nPX2 = 690\nPY2 = 90\nPX3 = 680\nPY3 = 370\n"
                                          "PX4 = 390\nPY4 = 400\n");
    const std::string png = (TestFolder() / "corners.png").string();
    const CliRun run = RunCli("detect --until 0 --board-picture " + Quote(png) + " " + Quote(document));
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(fs::exists(png));
    // The edges in yellow, through the corners and half-way between them; the wall as it was.
    EXPECT_EQ(PixelOf(png, 690, 90), cv::Vec3b(0, 255, 255));
    EXPECT_EQ(PixelOf(png, 545, 75), cv::Vec3b(0, 255, 255));
    EXPECT_EQ(PixelOf(png, 395, 230), cv::Vec3b(0, 255, 255));
    const cv::Vec3b wall = PixelOf(png, 200, 150);
    EXPECT_NEAR(wall[0], 0xA0, 4);
    EXPECT_NEAR(wall[2], 0xB8, 4);

    // No configuration file: the frame with its rulers all the same, and why there are no corners.
    const std::string bare = Document({dozfootage::Footage()}, "");
    const CliRun none = RunCli("detect --until 0 --board-picture " + Quote(png) + " " + Quote(bare));
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_NE(none.err.find("Could not open config file: ; no corners are drawn"), std::string::npos) << none.err;
    EXPECT_NE(PixelOf(png, 545, 75), cv::Vec3b(0, 255, 255));

    // The face detectors have no board corners; a file that cannot be written fails.
    EXPECT_EQ(RunCli("detect --online --board-picture " + Quote(png) + " " + Quote(document)).status, 2);
    const CliRun unwritable =
        RunCli("detect --until 0 --board-picture /nonexistent-folder/corners.png " + Quote(document));
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("could not write the board picture"), std::string::npos) << unwritable.err;
}

// "RT + Detectors" on the sample lecture's first two cameras with no event of its own: the
// rules learn the board from the detectors (and cut to it rectified) and the lecturer's place
// from the "Teacher" events (and zoom on him).
TEST(CliDetectDOZ, RTPlusDetectorsEditsWithWhatTheyFind) {
    const std::string sample = dozfootage::SampleLectureFolder();
    ASSERT_FALSE(sample.empty());
    const std::string document = Document({sample + "/cam1.mp4", sample + "/cam2.mp4"},
                                          "PX1 = 36\nPY1 = 196\nPX2 = 322\nPY2 = 236\nPX3 = 322\nPY3 = 424\n"
                                          "PX4 = 36\nPY4 = 456\n");
    const CliRun run = RunCli("decide --mode rt-detectors " + Quote(document));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    EXPECT_EQ(TimesOf(lines, "prezentation_board"), (std::vector<int>{0, 0}));
    EXPECT_EQ(TimesOf(lines, "prezentation_exchange"), (std::vector<int>{0, 20800}));
    EXPECT_GT(TimesOf(lines, "teacher").size(), 50u);
    EXPECT_GT(TimesOf(lines, "output").size(), 1u);
    int board = 0, zoom = 0;
    for (const std::string& line : lines) {
        if (line.rfind("event_output(", 0) != 0)
            continue;
        // Corner 1 at (36, 196) of 720 x 576.
        board += line.find("(perspectivepcs1x1, 0.05), (perspectivepcs1y1, 0.3402777777777778)") != std::string::npos;
        zoom += line.find("(effect2, zoom)") != std::string::npos;
    }
    EXPECT_GT(board, 0) << run.out;
    EXPECT_GT(zoom, 0) << run.out;
}

}  // namespace
