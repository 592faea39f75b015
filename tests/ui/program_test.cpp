// The montavo program itself, started as a user starts it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/inifile.h"
#include "tests/rteditor/cli_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace clifixture;

const std::string kMontavo = MONTAVO_BINARY_DIR "/bin/montavo";

std::string DefaultConfig() { return MONTAVO_BINARY_DIR "/bin/rules/default-config.pl"; }

struct TRun {
    int status = -1;
    std::string err;
};

// Runs a shell command line with standard error kept.
TRun Shell(const std::string& command)
{
    const fs::path err = clirun::TestFolder() / "stderr.txt";
    const int status = std::system((command + " 2>" + Quote(err.string())).c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(err)};
}

bool Found(const std::string& program)
{
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Config(const std::string& name, int control)
{
    return WriteFile(name, "[Sources]\n0=Built in 0\n1=" + DefaultConfig() + "\n[Main]\nControl=" +
                               std::to_string(control) +
                               "\n[Form - Montavo]\nLeft=0\nTop=0\nWidth=752\nHeight=485\n"
                               "[Form - Output]\nLeft=760\nTop=0\nWidth=530\nHeight=470\n"
                               "[Form - c_const]\nLeft=0\nTop=520\n[Form - p_const]\nLeft=420\nTop=520\n"
                               "[Form - s_person_mult]\nLeft=600\nTop=520\n");
}

// The run folder newest in the program's "Logs" that was made since start.
fs::path NewestRunFolder(fs::file_time_type since)
{
    fs::path newest;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(MONTAVO_BINARY_DIR "/bin/Logs", error))
        if (entry.is_directory() && entry.last_write_time() >= since &&
            (newest.empty() || entry.last_write_time() > fs::last_write_time(newest)))
            newest = entry.path();
    return newest;
}

TEST(Program, WithInputItEditsTheDocumentAndClosesWhenEditingEnds)
{
    const std::string camera = MakeCamera("batch-cam.mp4", "testsrc2=size=64x48:rate=25", 440, 1.0);
    const std::string document = MakeDocument("batch.xml", {{1, camera}}, "");
    const std::string config = Config("batch.ini", 0);
    const auto start = fs::file_time_type::clock::now() - std::chrono::seconds(1);
    const TRun run = Shell("QT_QPA_PLATFORM=offscreen timeout 120 " + kMontavo + " -CONFIG " +
                           Quote(config) + " -input " + Quote(document) + " >/dev/null");
    EXPECT_EQ(run.status, 0) << run.err;
    // It saved its settings and placement on the way out...
    const platform::TIniFile ini(config);
    EXPECT_EQ(ini.ReadString("Main", "Step", ""), "40");
    EXPECT_TRUE(ini.SectionExists("Form - Output"));
    // ... and logged the statistics of every step in its run folder beside the program.
    const fs::path folder = NewestRunFolder(start);
    ASSERT_FALSE(folder.empty());
    const std::string log = ReadAll(folder / "montavo.log");
    EXPECT_NE(log.find("Demo: "), std::string::npos) << log;
}

TEST(Program, WithInputAndRenderItRendersTheEditAndCloses)
{
    const std::string camera = MakeCamera("batch-render-cam.mp4", "testsrc2=size=64x48:rate=25", 440, 1.0);
    const std::string document = MakeDocument("batch-render.xml", {{1, camera}}, "");
    const std::string config = Config("batch-render.ini", 0);
    const std::string out = (clirun::TestFolder() / "batch-render.mp4").string();
    const TRun run = Shell("QT_QPA_PLATFORM=offscreen PATH=" MONTAVO_BINARY_DIR "/bin:$PATH timeout 120 " + kMontavo +
                           " -config " + Quote(config) + " -input " + Quote(document) + " -render " + Quote(out) +
                           " >/dev/null");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_regular_file(out));
    EXPECT_TRUE(fs::is_regular_file(out + ".txt"));  // the result list beside it, as render writes it

    // A render that cannot be written: the message on standard error and status 1.
    const TRun bad = Shell("QT_QPA_PLATFORM=offscreen PATH=" MONTAVO_BINARY_DIR "/bin:$PATH timeout 120 " + kMontavo +
                           " -config " + Quote(config) + " -input " + Quote(document) +
                           " -render /nonexistent/dir/out.mp4 >/dev/null");
    EXPECT_EQ(bad.status, 1) << bad.err;
    EXPECT_NE(bad.err.find("/nonexistent/dir/out.mp4"), std::string::npos) << bad.err;
}

TEST(Program, WithoutADisplayItSaysSoAndEnds)
{
    const TRun run = Shell("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 30 " + kMontavo);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("montavo needs a display"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("montavo-cli"), std::string::npos) << run.err;
    // A display that is named but not there ends the same way instead of aborting.
    const TRun named = Shell("env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb DISPLAY=:2791 timeout 30 " + kMontavo);
    EXPECT_EQ(named.status, 1);
    EXPECT_NE(named.err.find("montavo needs a display"), std::string::npos) << named.err;
}

// One window as tools/screenshots lists it: its title and its client area on the screen.
struct TShownWindow {
    std::string title;
    int left = 0, top = 0, width = 0, height = 0;
    // With the title bars above the client areas.
    bool Overlaps(const TShownWindow& other) const
    {
        constexpr int kTitle = 18;
        return left < other.left + other.width && other.left < left + width && top - kTitle < other.top + other.height &&
               other.top - kTitle < top + height;
    }
};

std::vector<TShownWindow> ShownWindows(const fs::path& list)
{
    std::vector<TShownWindow> windows;
    std::istringstream lines(ReadAll(list));
    for (std::string line; std::getline(lines, line);) {
        TShownWindow window;
        std::istringstream fields(line);
        std::getline(fields, window.title, '\t');
        fields >> window.left >> window.top >> window.width >> window.height;
        if (fields)
            windows.push_back(window);
    }
    return windows;
}

// The mean and the spread of a part of a picture, 0 to 1.
std::pair<double, double> MeanAndSpread(const fs::path& picture, const std::string& crop)
{
    const fs::path out = clirun::TestFolder() / "statistics.txt";
    const TRun run = Shell("convert " + Quote(picture.string()) + " -crop " + crop +
                           " -colorspace gray -format '%[fx:mean] %[fx:standard_deviation]' info: > " + Quote(out.string()));
    EXPECT_EQ(run.status, 0) << run.err;
    std::istringstream values(ReadAll(out));
    double mean = -1, spread = -1;
    values >> mean >> spread;
    return {mean, spread};
}

// The program as a user sees it under a window manager (openbox on Xvfb): a fresh start with
// a document, a run with the input previews, and full screen. The pictures are kept in the
// build folder (test-artefacts/screenshots/) for people to look at; each one's windows are
// checked to lie on the screen, none over another.
TEST(Program, ScreenshotsUnderAWindowManager)
{
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "import", "xwininfo", "convert"})
        if (!Found(tool))
            GTEST_SKIP() << tool << " is not installed (tools/install-deps --tests installs it)";
    const std::string one = MakeCamera("shot-cam1.mp4", "testsrc2=size=320x240:rate=25", 440, 8.0);
    const std::string two = MakeCamera("shot-cam2.mp4", "smptebars=size=320x240:rate=25", 0, 8.0);
    const std::string three = MakeCamera("shot-cam3.mp4", "mandelbrot=size=320x240:rate=25", 0, 8.0);
    const std::string document = MakeDocument(
        "shot.xml", {{1, one}, {2, two}, {3, three}},
        "<Event><ID>2</ID><Time>0</Time><Parameters Person=\"ann\" Camera=\"1\"/></Event>\n"
        "<Event><ID>3</ID><Time>2500</Time><Parameters Person=\"ann\" Camera=\"1\"/></Event>\n"
        "<Event><ID>2</ID><Time>2600</Time><Parameters Person=\"bob\" Camera=\"2\"/></Event>\n");
    // A fresh configuration: no window has a placement yet.
    const std::string config = WriteFile("shot.ini", "[Sources]\n0=Built in 0\n1=" + DefaultConfig() +
                                                         "\n[Main]\nControl=1\n");
    const fs::path artefacts = MONTAVO_BINARY_DIR "/test-artefacts/screenshots";
    fs::remove_all(artefacts);
    const TRun run = Shell("timeout 180 " MONTAVO_SOURCE_DIR "/tools/screenshots " + kMontavo + " " + Quote(config) +
                           " " + Quote(document) + " " + Quote(artefacts.string()) + " 1440x900");
    ASSERT_EQ(run.status, 0) << run.err << ReadAll(artefacts / "montavo-stderr.txt");
    const int screen_width = 1440, screen_height = 900;
    const auto find = [](const std::vector<TShownWindow>& windows, const std::string& prefix) {
        std::vector<TShownWindow> found;
        for (const TShownWindow& window : windows)
            if (window.title.rfind(prefix, 0) == 0)
                found.push_back(window);
        return found;
    };

    for (const char* shot : {"fresh-start", "run"}) {
        const std::vector<TShownWindow> windows = ShownWindows(artefacts / (std::string(shot) + ".txt"));
        const std::vector<TShownWindow> main = find(windows, "Montavo - ");
        ASSERT_EQ(main.size(), 1u) << shot;
        for (const TShownWindow& window : windows) {
            // Wholly on the screen, the title bar (above the client area) too.
            EXPECT_GE(window.left, 0) << shot << ": " << window.title;
            EXPECT_GE(window.top, 10) << shot << ": " << window.title;
            EXPECT_LE(window.left + window.width, screen_width) << shot << ": " << window.title;
            EXPECT_LE(window.top + window.height, screen_height) << shot << ": " << window.title;
            for (const TShownWindow& other : windows) {
                if (&other < &window) {
                    EXPECT_FALSE(window.Overlaps(other)) << shot << ": " << window.title << " and " << other.title;
                }
            }
        }
    }
    const std::vector<TShownWindow> windows = ShownWindows(artefacts / "run.txt");
    // The three slider windows and the three input previews came up too.
    EXPECT_EQ(find(windows, "Input ").size(), 3u);
    for (const char* sliders : {"c_const", "p_const", "s_person_mult"})
        EXPECT_EQ(find(windows, sliders).size(), 1u) << sliders;
    const std::vector<TShownWindow> output = find(windows, "Output - 320x240");
    ASSERT_EQ(output.size(), 1u);
    // The output window shows the pictures, not black.
    const TShownWindow& o = output[0];
    const auto [mean, spread] = MeanAndSpread(artefacts / "run.png", std::to_string(o.width / 2) + "x" +
                                                                         std::to_string(o.height / 2) + "+" +
                                                                         std::to_string(o.left + o.width / 4) + "+" +
                                                                         std::to_string(o.top + o.height / 4));
    EXPECT_GT(mean, 0.1);

    // Full screen: the output window covers the screen, and its lower half shows the picture
    // (no empty slide strip: the document has no slides).
    const std::vector<TShownWindow> full = find(ShownWindows(artefacts / "full-screen.txt"), "Output - ");
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].width, screen_width);
    EXPECT_EQ(full[0].height, screen_height);
    const auto [lower_mean, lower_spread] = MeanAndSpread(artefacts / "full-screen.png", "600x300+420+560");
    EXPECT_GT(lower_spread, 0.05) << "the lower half is one colour (mean " << lower_mean << ")";
    std::printf("screenshots: %s\n", artefacts.c_str());
}

}  // namespace
