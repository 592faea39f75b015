// Rendering live: the steps keep to the wall clock, a late step skips the next ones, and the
// file still holds one picture per frame period.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/live/live_support.h"
#include "tests/support/cli_run.h"

namespace {

using clirun::Quote;
using live::Probe;

TEST(LiveRender, OnePicturePerPeriodWhetherStepsComeLateOrNot)
{
    const std::string document = clirun::WriteFile("live.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<AVEvents>
  <File>
    <TimeFormat>Milliseconds</TimeFormat>
    <Source Camera="1" Offset="0">testcam:32x24:1000</Source>
  </File>
</AVEvents>
)");
    ::setenv("MONTAVO_CAMERA_LIBRARY", MONTAVO_BINARY_DIR "/bin/libmontavo-testcam.so", 1);
    struct Case {
        const char* delay_ms;  // each camera read takes this long
        bool skips;
    };
    for (const Case c : {Case{"0", false}, Case{"100", true}}) {
        ::setenv("MONTAVO_TESTCAM_DELAY_MS", c.delay_ms, 1);
        const std::string out = (clirun::TestFolder() / "live.mp4").string();
        const clirun::CliRun run = clirun::RunCli(
            "render --quiet --mode rt --until 1000 --step 40 " + Quote(document) + " -o " + Quote(out),
            clirun::TestFolder() / "stderr.txt");
        ::unsetenv("MONTAVO_TESTCAM_DELAY_MS");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("came late and were skipped") != std::string::npos, c.skips)
            << c.delay_ms << " ms reads: " << run.err;
        EXPECT_EQ(Probe(out, "nb_read_frames"), "25") << c.delay_ms << " ms reads";
    }
}

}  // namespace
