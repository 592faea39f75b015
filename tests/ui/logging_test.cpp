// The run log: one folder per run, and its log lines.

#include "ui/logging.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;

// Both tests start a run log at a fixed local time, write lines through LogLine and read
// montavo.log back from the folder that StartRunLog returned. LogLine takes no folder, so the
// current run is shared state: lines go to the run started last, and each test must start its own
// before it logs.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // With -1, mktime works out daylight saving itself; a fixed 0 could move the hour, and so the
    // folder name, in a zone where it applies.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

TEST(RunLog, EachRunGetsAFolderNamedByItsStartInLogsBesideTheProgram)
{
    const fs::path program = clirun::TestFolder();
    const std::time_t start = LocalTime(2026, 12, 21, 2, 40, 5);
    EXPECT_EQ(RunFolderName(start), "26-12-21 02-40-05");
    const std::string folder = StartRunLog(program.string(), start);
    EXPECT_EQ(folder, (program / "Logs" / "26-12-21 02-40-05").string() + "/");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(RunFolder(), folder);

    LogLine("Demo", "%d %d %d %d %d", 1, 2, 3, 4, 5);
    LogLine("Demo", "%d %d %d %d %d", 0, 0, 12, 3, 16);
    // A second run in the same second shares the folder, which is reused, and the log.
    EXPECT_EQ(StartRunLog(program.string(), start), folder);
    LogLine("Audio", "%d", -7);
    EXPECT_EQ(clirun::ReadAll(fs::path(folder) / "montavo.log"),
              "Demo: 1 2 3 4 5\nDemo: 0 0 12 3 16\nAudio: -7\n");
}

TEST(RunLog, AProgramFolderThatTakesNoFolderLogsToTheUsersStateFolder)
{
    const fs::path base = clirun::TestFolder();
    const char* old = std::getenv("XDG_STATE_HOME");
    // Copied now, because the setenv below may invalidate the text getenv points to. Afterwards
    // old only tells whether the variable was set.
    const std::string saved = old ? old : "";
    ::setenv("XDG_STATE_HOME", (base / "state").c_str(), 1);
    const std::time_t start = LocalTime(2026, 1, 2, 3, 4, 5);
    const std::string folder = StartRunLog((base / "not-there").string(), start);
    if (old)
        ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(folder, (base / "state" / "montavo" / "Logs" / "26-01-02 03-04-05").string() + "/");
    // The fallback must not create the missing program folder on its way.
    EXPECT_FALSE(fs::exists(base / "not-there"));
    LogLine("Demo", "%d", 1);
    EXPECT_EQ(clirun::ReadAll(fs::path(folder) / "montavo.log"), "Demo: 1\n");
}

}  // namespace
