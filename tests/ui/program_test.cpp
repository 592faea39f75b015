// The montavo program itself, started as a user starts it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

// A picture of the main and output windows while a recording edits in "Sync", kept in the
// build folder (test-artefacts/montavo-main.png) for people to look at. The X server picks a
// free display itself (-displayfd), so tests of several builds may run at once.
TEST(Program, ScreenshotUnderXvfb)
{
    if (!Found("Xvfb") || !Found("import") || !Found("xwininfo"))
        GTEST_SKIP() << "Xvfb (xvfb), import (imagemagick) or xwininfo (x11-utils) is not installed";
    const std::string camera = MakeCamera("shot-cam.mp4", "testsrc2=size=320x240:rate=25", 440, 6.0);
    const std::string document = MakeDocument("shot.xml", {{1, camera}}, "");
    const std::string config = Config("shot.ini", 1);
    const fs::path artefacts = MONTAVO_BINARY_DIR "/test-artefacts";
    fs::create_directories(artefacts);
    const fs::path shot = artefacts / "montavo-main.png";
    fs::remove(shot);
    const fs::path folder = clirun::TestFolder();
    const std::string display = (folder / "display.txt").string();
    const std::string program_err = (folder / "montavo-stderr.txt").string();
    // The picture is taken once the output window shows frames (its caption names their size).
    const std::string script =
        // Under load a server that has announced its display may still refuse connections
        // (or have ended): the program starts only on one that answers, after up to three tries.
        "for try in 1 2 3; do\n"
        "  : >" + Quote(display) + "\n"
        "  Xvfb -displayfd 3 -screen 0 1300x800x24 -nolisten tcp 3>" + Quote(display) +
        " 2>/dev/null & xvfb=$!\n"
        "  for i in $(seq 100); do [ -s " + Quote(display) + " ] && break; sleep 0.1; done\n"
        "  export DISPLAY=:$(cat " + Quote(display) + ")\n"
        "  for i in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done\n"
        "  xwininfo -root >/dev/null 2>&1 && break\n"
        "  kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null\n"
        "done\n"
        "QT_QPA_PLATFORM=xcb " + kMontavo + " -config " + Quote(config) + " -input " +
        Quote(document) + " >/dev/null 2>" + Quote(program_err) + " & pid=$!\n"
        "for i in $(seq 600); do xwininfo -root -tree | grep -q 'Output - 320x240' && break; "
        "sleep 0.1; done\n"
        "sleep 0.5; import -window root " + Quote(shot.string()) + "\n"
        "wait $pid; status=$?\n"
        "kill $xvfb; wait $xvfb\n"
        "exit $status\n";
    const std::string file = WriteFile("shot.sh", script);
    const TRun run = Shell("timeout 120 sh " + Quote(file));
    EXPECT_EQ(run.status, 0) << run.err << ReadAll(program_err);
    ASSERT_TRUE(fs::exists(shot)) << run.err;
    // The output window's part of the screen shows the test picture, not black.
    const TRun mean = Shell("convert " + Quote(shot.string()) +
                            " -crop 400x300+800+40 -format '%[fx:mean]' info: > " +
                            Quote((folder / "mean.txt").string()));
    ASSERT_EQ(mean.status, 0) << mean.err;
    EXPECT_GT(std::atof(ReadAll(folder / "mean.txt").c_str()), 0.1) << ReadAll(program_err);
    std::printf("screenshot: %s\n", shot.c_str());
}

}  // namespace
