// montavo-cli render --decisions: a saved result list rendered, as the desktop program's
// "Render to file..." renders the decisions made in the window.

#include <gtest/gtest.h>

#include <string>

#include "cli_fixture.h"

namespace {

using namespace clifixture;

// Two cameras and two persons who take turns: the rules cut between them.
std::string Turns()
{
    // Three seconds instead of the default two, because the last event is at 2900 ms.
    const std::string one = MakeCamera("turns1.mp4", "testsrc2=size=64x48:rate=25", 440, 3.0);
    const std::string two = MakeCamera("turns2.mp4", "smptebars=size=64x48:rate=25", 0, 3.0);
    // The camera follows from the first letter of the name: "ann" gets camera 1, and a name that
    // does not start with 'a' gets camera 2.
    auto turn = [](int type, int time, const char* person) {
        return "<Event><ID>" + std::to_string(type) + "</ID><Time>" + std::to_string(time) +
               "</Time><Parameters Person=\"" + person + "\" Camera=\"" + (person[0] == 'a' ? "1" : "2") +
               "\"/></Event>\n";
    };
    return MakeDocument("turns.xml", {{1, one}, {2, two}},
                        turn(2, 0, "ann") + turn(3, 1400, "ann") + turn(2, 1500, "bob") + turn(3, 2900, "bob"));
}

// The first run leaves its decisions in a list named after the output with ".txt" added, and the
// second run takes that list in place of deciding.
TEST(CliRenderDecisions, ASavedListRendersTheSameFileAsTheRunThatMadeIt)
{
    const std::string document = Turns();
    const std::string first = (ProcessFolder() / "decided.mp4").string();
    const CliRun decided = RunCli("render --quiet " + Quote(document) + " -o " + Quote(first));
    ASSERT_EQ(decided.status, 0) << decided.err;
    const std::string replayed = (ProcessFolder() / "replayed.mp4").string();
    const CliRun run = RunCli("render --quiet " + Quote(document) + " --decisions " + Quote(first + ".txt") +
                              " -o " + Quote(replayed));
    ASSERT_EQ(run.status, 0) << run.err;
    // Equal bytes need more than equal pictures: the coding must be repeatable, and the file may
    // not hold its own name or the time it was made.
    EXPECT_EQ(ReadAll(replayed), ReadAll(first));
    EXPECT_EQ(ReadAll(replayed + ".txt"), ReadAll(first + ".txt"));
}

TEST(CliRenderDecisions, WrongUse)
{
    const std::string document = Turns();
    const std::string out = (ProcessFolder() / "wrong.mp4").string();
    const std::string bad = WriteFile("bad-decisions.txt", "event_output(0, [(camera, 1)]).\nevent_output(40, [(camera\n");
    struct Case {
        std::string arguments;
        int status;
        std::string message;
    };
    // The first two cases share the broken list. With --mode rt the options themselves are
    // refused, status 2; without it the list is read and fails, status 1.
    for (const Case& c : std::vector<Case>{
             {"--mode rt --decisions " + Quote(bad), 2, "--decisions replays a result list"},
             {"--decisions " + Quote(bad), 1, bad + ": line 2: not an Output fact"},
             {"--decisions /nonexistent/list.txt", 1, "/nonexistent/list.txt: could not read the result list"}}) {
        const CliRun run = RunCli("render " + Quote(document) + " -o " + Quote(out) + " " + c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

}  // namespace
