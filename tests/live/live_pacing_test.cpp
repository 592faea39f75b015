// Editing from a live camera with the headless front end: capture starts before the first
// picture is wanted and the steps keep to the wall clock, since a camera cannot be read
// ahead of what it has captured.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "tests/support/cli_run.h"

namespace {

TEST(LiveCamera, DecideKeepsToTheWallClock)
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
    const auto start = std::chrono::steady_clock::now();
    const clirun::CliRun run = clirun::RunCli(
        "decide --mode rt --until 400 --step 40 " + clirun::Quote(document),
        clirun::TestFolder() / "stderr.txt");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("event_output(0, [(camera, 1)]).", 0), 0u) << run.out;
    // A second of capture before the first step, then ten steps of 40 ms.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1400));
}

}  // namespace
