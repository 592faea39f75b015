// The worked examples of examples/rules/, run the way their text says (decide --explain with
// --add-rules) on a small meeting: each changes the edit as its text says and nothing else.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/rules/test_document.h"
#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;

using clirun::CliRun;
using clirun::Quote;
using clirun::RunCli;
using clirun::WriteFile;

// Cameras of 96x64 for 30 s: a in camera 1, b in camera 2, both in the wide camera 3; a and
// b speak in turns of 5 s.
std::string Meeting()
{
    // The static is filled on the first call only, so the four Decide runs of the test read the
    // same document and their edits can be compared.
    static const std::string path = [] {
        std::string xml = DocumentStart();
        for (int camera = 1; camera <= 3; ++camera) {
            xml += "<Source Camera=\"" + std::to_string(camera) + "\">" +
                   TestCamera("cam" + std::to_string(camera) + ".mp4", 30) + "</Source>\n";
        }
        // Even turns go to a and odd ones to b, with 200 ms of silence between them: turn 0 is a
        // from 100 to 4900 ms, turn 1 is b from 5100 to 9900 ms, and the last ends at 29900 ms,
        // inside the 30 s of picture.
        for (int turn = 0; turn < 6; ++turn) {
            const char* person = turn % 2 ? "b" : "a";
            xml += "<Event><ID>2</ID><Time>" + std::to_string(turn * 5000 + 100) +
                   "</Time><Parameters Person=\"" + person + "\"/></Event>\n";
            xml += "<Event><ID>3</ID><Time>" + std::to_string(turn * 5000 + 4900) +
                   "</Time><Parameters Person=\"" + person + "\"/></Event>\n";
        }
        for (int t = 0; t <= 30000; t += 400) {
            xml += HeadEvent(t, 1, "a", 48, 24);
            xml += HeadEvent(t, 2, "b", 48, 24);
            xml += HeadEvent(t, 3, "a", 30, 30);
            xml += HeadEvent(t, 3, "b", 66, 30);
        }
        xml += "</File>\n</AVEvents>\n";
        return WriteFile("examples.xml", xml);
    }();
    return path;
}

struct Edit {
    std::vector<std::pair<int, int>> decisions;  // time, camera
    std::string text;
};

// An empty example adds no rule file and gives the baseline edit. A failed run is recorded but
// still returns, so callers check for decisions before they index them.
Edit Decide(const std::string& example)
{
    std::string arguments = "decide --explain " + Quote(Meeting());
    if (!example.empty())
        arguments += " --add-rules " + Quote(MONTAVO_SOURCE_DIR "/examples/rules/" + example);
    const CliRun run = RunCli(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    Edit edit;
    edit.text = run.out;
    // Matches only decisions with a time of zero or more whose first pair is the camera; the pairs
    // after it are not read.
    const std::regex line(R"(event_output\((\d+), \[\(camera, (-?\d+)\))");
    for (std::sregex_iterator it(run.out.begin(), run.out.end(), line), end; it != end; ++it)
        edit.decisions.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
    return edit;
}

// How long camera is shown within [from, to).
int Shown(const Edit& edit, int camera, int from, int to)
{
    int total = 0;
    for (size_t i = 0; i < edit.decisions.size(); ++i) {
        const int begin = std::max(from, edit.decisions[i].first);
        // A decision holds until the next one, the last until to. With camera 2 chosen at 5200 and
        // camera 3 at 9000, the window 5000 to 10000 gives camera 2 3800 ms. Decisions outside the
        // window end up with end <= begin and add nothing.
        const int end = std::min(to, i + 1 < edit.decisions.size() ? edit.decisions[i + 1].first : to);
        if (edit.decisions[i].second == camera && end > begin)
            total += end - begin;
    }
    return total;
}

// Counts changes of camera between neighbouring decisions, so one that repeats the camera is no
// cut: 1, 1, 2, 1 gives 2.
int Cuts(const Edit& edit)
{
    int cuts = 0;
    for (size_t i = 1; i < edit.decisions.size(); ++i)
        cuts += edit.decisions[i].second != edit.decisions[i - 1].second;
    return cuts;
}

TEST(RuleExamples, EachChangesTheEditAsItsTextSays)
{
    const Edit plain = Decide("");
    ASSERT_FALSE(plain.decisions.empty()) << plain.text;

    // b's turns are 5..10 s, 15..20 s and 25..30 s.
    const Edit bonus = Decide("bonus-for-one-person.pl");
    int plain_b = 0;
    int bonus_b = 0;
    for (int turn = 5000; turn < 30000; turn += 10000) {
        plain_b += Shown(plain, 2, turn, turn + 5000);
        bonus_b += Shown(bonus, 2, turn, turn + 5000);
    }
    EXPECT_GT(bonus_b, plain_b) << bonus.text;
    EXPECT_NE(bonus.text.find("c_bonus_b 0.5000"), std::string::npos) << bonus.text;

    const Edit calm_start = Decide("no-cut-in-the-first-10s.pl");
    ASSERT_FALSE(calm_start.decisions.empty());
    bool plain_cuts_early = false;
    for (const auto& [time, camera] : plain.decisions)
        plain_cuts_early = plain_cuts_early || (time < 10000 && camera != plain.decisions[0].second);
    // Without the example there must be a cut before 10 s, or the loop below would pass even if
    // the rule did nothing.
    EXPECT_TRUE(plain_cuts_early) << plain.text;
    for (const auto& [time, camera] : calm_start.decisions) {
        if (time < 10000) {
            EXPECT_EQ(camera, calm_start.decisions[0].second) << time << "\n" << calm_start.text;
        }
    }

    const Edit weight = Decide("changed-weight.pl");
    EXPECT_NE(weight.text.find("c_keep_current 3.0000"), std::string::npos) << weight.text;
    // The baseline must lack this value, which ties the match above to the added file. Cuts may
    // stay equal, as a changed weight need not remove one.
    EXPECT_EQ(plain.text.find("c_keep_current 3.0000"), std::string::npos);
    EXPECT_LE(Cuts(weight), Cuts(plain)) << weight.text;
}

}  // namespace
