// A meeting of the test set from end to end: made by tools/make-meeting-set, decided by the
// built-in rules with the default configuration, and scored by bench/edit_score against what
// really happened in it. And the zooms of the set and of a small document made to catch a
// cut-out that loses its person's head (data/stands-up.xml).

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;
using clirun::CliRun;
using clirun::Quote;
using clirun::RunCli;
using clirun::TestFolder;

// A meeting of the half the default configuration was not tuned on, and one of two cameras,
// which tie when nobody is seen in them.
constexpr const char* kChecked = "m4-five-persons";
constexpr const char* kTies = "m6-two-medium";
// The meeting of that half the real-time mode is checked on: five close shots and a wide one.
constexpr const char* kRealTimeChecked = "m8-five-close";

// Made once per build tree; the lock keeps test processes that run at once from making it
// together.
const fs::path& SetFolder()
{
    static const fs::path folder = [] {
        const fs::path dir = fs::path(MONTAVO_BINARY_DIR) / "test-media" / "meeting-set";
        fs::create_directories(dir.parent_path());
        const std::string command = "flock " + Quote(dir.string() + ".lock") +
                                    " " MONTAVO_SOURCE_DIR "/tools/make-meeting-set --out " +
                                    Quote(dir.string()) + " --only " + kChecked + " --only " +
                                    kTies + " --only " + kRealTimeChecked + " >/dev/null";
        return std::system(command.c_str()) == 0 ? dir : fs::path();
    }();
    return folder;
}

// Runs a shell command; its standard output and error together, and its exit status.
CliRun Shell(const std::string& command)
{
    CliRun run;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Decides a meeting of the set in MODE and scores it with edit_score --targets: speaker shown
// >= 95 %, in the tightest view >= 85 %, no cut to an interjection, no shot under 2 s, at most
// 1.5 times the oracle's cuts, every camera used.
void ExpectTargets(const std::string& meeting, const std::string& mode, const std::string& cameras)
{
    SCOPED_TRACE(meeting + " in " + mode);
    const fs::path document = SetFolder() / (meeting + ".xml");
    const CliRun decided = RunCli("decide --mode " + mode + " " + Quote(document.string()));
    ASSERT_EQ(decided.status, 0) << decided.err;
    const fs::path results = TestFolder() / (meeting + "-" + mode + ".txt");
    std::ofstream(results) << decided.out;
    const CliRun score = Shell(MONTAVO_SOURCE_DIR "/bench/edit_score --targets " +
                               Quote((SetFolder() / (meeting + ".truth.json")).string()) + " " +
                               Quote(results.string()));
    EXPECT_EQ(score.status, 0) << score.out;
    EXPECT_NE(score.out.find(" " + cameras + "\n"), std::string::npos) << score.out;
}

TEST(MeetingSet, EditMeetsTheTargets)
{
    ASSERT_FALSE(SetFolder().empty()) << "tools/make-meeting-set failed";
    ExpectTargets(kChecked, "half-rt", "4/4");
}

// Live, deciding each step with nothing of what follows known (editing queue 0).
TEST(MeetingSet, RealTimeEditMeetsTheTargets)
{
    ASSERT_FALSE(SetFolder().empty()) << "tools/make-meeting-set failed";
    ExpectTargets(kRealTimeChecked, "rt", "5/5");
}

// The meeting without its head tracks: nobody is seen, so its cameras tie at the start.
std::string WithoutHeads(const std::string& name)
{
    std::ifstream in(SetFolder() / (name + ".xml"));
    const fs::path path = TestFolder() / (name + "-unseen.xml");
    std::ofstream out(path);
    const std::string media = ">" + name + ".mp4<";
    const std::string absolute = ">" + (SetFolder() / (name + ".mp4")).string() + "<";
    for (std::string line; std::getline(in, line);) {
        if (line.find("<Event><ID>3</ID>") != std::string::npos)  // type 3 is "Head"
            continue;
        if (const std::size_t at = line.find(media); at != std::string::npos)
            line.replace(at, media.size(), absolute);
        out << line << '\n';
    }
    return path.string();
}

TEST(MeetingSet, SameInputGivesTheSameEdit)
{
    ASSERT_FALSE(SetFolder().empty()) << "tools/make-meeting-set failed";
    const std::string document = Quote(WithoutHeads(kTies));
    for (const std::string mode : {"half-rt", "rt"}) {
        const std::string decide = "decide --explain --step 33 --mode " + mode + " ";
        const CliRun first = RunCli(decide + document);
        const CliRun second = RunCli(decide + document);
        ASSERT_EQ(first.status, 0) << mode << ": " << first.err;
        EXPECT_EQ(first.out, second.out) << mode;
        // The meeting has ties for the rules to break.
        EXPECT_NE(first.out.find(", drawn("), std::string::npos) << mode;
    }
}

// The decisions of `decide --explain` on a document, and bench/zoom_heads' check of them:
// every zoom of a cut-out that follows a person holds that person's whole head box (during a
// zoom or pan, that of the person shown before or after).
struct TZoomCheck {
    CliRun decided, check;
};

TZoomCheck CheckZooms(const fs::path& document)
{
    TZoomCheck zooms;
    zooms.decided = RunCli("decide --explain " + Quote(document.string()));
    EXPECT_EQ(zooms.decided.status, 0) << zooms.decided.err;
    const fs::path results = TestFolder() / (document.stem().string() + "-explained.txt");
    std::ofstream(results) << zooms.decided.out;
    zooms.check = Shell(MONTAVO_SOURCE_DIR "/bench/zoom_heads " + Quote(document.string()) + " " +
                        Quote(results.string()));
    return zooms;
}

// The camera shown at ms, from the comments of `decide --explain` ("% T: camera C chosen ...").
int ShownAt(const std::string& explained, int ms)
{
    int shown = -1;
    std::istringstream lines(explained);
    for (std::string line; std::getline(lines, line);) {
        int time = 0, camera = 0;
        if (std::sscanf(line.c_str(), "%% %d: camera %d chosen", &time, &camera) == 2 && time <= ms)
            shown = camera;
    }
    return shown;
}

TEST(MeetingSet, ZoomsHoldTheWholeHeadOfTheirPerson)
{
    ASSERT_FALSE(SetFolder().empty()) << "tools/make-meeting-set failed";
    for (const char* meeting : {kChecked, kTies}) {
        const TZoomCheck zooms = CheckZooms(SetFolder() / (std::string(meeting) + ".xml"));
        EXPECT_EQ(zooms.check.status, 0) << zooms.check.out;
        // The meeting has zooms to check.
        EXPECT_EQ(zooms.check.out.find(": 0 zoomed steps"), std::string::npos) << zooms.check.out;
    }
}

// A person stands up and steps aside more slowly than the drift that makes a cut-out move of
// itself; his cut-out, on screen meanwhile, still keeps his whole head.
TEST(Zooms, KeepTheHeadOfAPersonWhoStandsUp)
{
    const fs::path folder = TestFolder();
    fs::copy_file(MONTAVO_SOURCE_DIR "/tests/e2e/data/stands-up.xml", folder / "stands-up.xml",
                  fs::copy_options::overwrite_existing);
    clirun::Shell("ffmpeg -nostdin -v error -y -f lavfi -i color=c=gray:size=640x480:rate=25 -t 40 "
                  "-c:v libx264 -preset ultrafast " + Quote((folder / "cam.mp4").string()));
    const TZoomCheck zooms = CheckZooms(folder / "stands-up.xml");
    EXPECT_EQ(zooms.check.status, 0) << zooms.check.out;
    // The cut-out of a in camera 1 (virtual camera 200) is shown from before he rises to after.
    for (int ms : {21000, 24000, 26000}) EXPECT_EQ(ShownAt(zooms.decided.out, ms), 10200) << ms;
}

}  // namespace
