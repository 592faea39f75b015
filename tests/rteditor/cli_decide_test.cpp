// montavo-cli decide, run as a program.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "editor/rteditor.h"

namespace {

using namespace clifixture;

// MONTAVO_BINARY_DIR has to expand to a string literal, because the path is joined to it at
// compile time. The rules are read from the build tree, unlike the seed, which comes from the
// source tree.
std::string DefaultConfig() { return MONTAVO_BINARY_DIR "/bin/rules/default-config.pl"; }

// Ann speaks on camera 1 from 0 to 900 ms and Bob on camera 2 from 1000 ms on; IDs 2 and 3 are the
// "Start speaking" and "Stop speaking" types that MakeDocument declares. There is no "Output"
// event, so whatever is decided comes from the rules.
std::string Speakers()
{
    // MakeCamera reuses a file that already exists under the name, and the replay test below asks
    // for speaker1.mp4 too. Keep picture and tone the same in both places, or the result depends
    // on which test runs first.
    const std::string one = MakeCamera("speaker1.mp4", "testsrc2=size=96x64:rate=25", 440);
    const std::string two = MakeCamera("speaker2.mp4", "color=c=blue:size=96x64:rate=25", 0);
    return MakeDocument(
        "speakers.xml", {{1, one}, {2, two}},
        "<Event><ID>2</ID><Time>0</Time><Parameters Person=\"Ann\" Camera=\"1\"/></Event>\n"
        "<Event><ID>3</ID><Time>900</Time><Parameters Person=\"Ann\" Camera=\"1\"/></Event>\n"
        "<Event><ID>2</ID><Time>1000</Time><Parameters Person=\"Bob\" Camera=\"2\"/></Event>\n");
}

std::string Seed() { return MONTAVO_SOURCE_DIR "/tests/rteditor/data/seed.pl"; }

// The decisions the editor itself lists for the same document and rules (seeded), oldest
// first.
std::string InProcess(const std::string& document, int mode, int queue)
{
    // The comparison with the command holds only while both sides use the same rule sources in the
    // same order, the same queue and the same step.
    TRTEditor editor;
    editor.SetRuleOutput(TPrologBridge::TOutput::Nothing);
    TRTEditor::TResultList results;
    editor.SetResultList(&results);
    editor.RuleSources = {"Built in 0", DefaultConfig(), Seed()};
    editor.OpenDocument(document);
    // The 40 is the step in milliseconds, so 50 steps cover the 2000 ms of the recordings. The
    // command is run without --step and must arrive at the same value by default.
    editor.Initialize(mode, 40, queue, 0, true, true, 0, 0);
    // Two seconds at 25 frames per second, plus the steps the decisions lag by.
    for (int i = 0; i < 50 + queue; ++i)
        editor.Step(true, false);
    // The editor keeps its newest decision at the front, so the list is walked backwards to match
    // the order the command prints in.
    std::string text;
    for (auto it = results.rbegin(); it != results.rend(); ++it)
        text += *it + "\n";
    return text;
}

TEST(CliDecide, PrintsExactlyTheDecisionsOfTheBuiltInRules)
{
    const std::string document = Speakers();
    // Each pair ties the mode's name on the command line to the constant InProcess needs for the
    // same mode.
    for (const auto& [mode, index] : {std::pair{"half-rt", TRTEditor::ModeHalfRT},
                                      std::pair{"rt", TRTEditor::ModeRT}}) {
        const CliRun run = RunCli("decide --quiet --mode " + std::string(mode) + " --queue 3 " +
                                  Quote(document));
        EXPECT_EQ(run.status, 0) << mode << ": " << run.err;
        EXPECT_EQ(run.err, "") << mode;
        ASSERT_FALSE(run.out.empty()) << mode;
        // Nothing but decisions: no progress texts, no export lines of the rules.
        std::istringstream lines(run.out);
        // regex_match has to cover the whole line, so text before or after a decision fails.
        // "event_output(0, [(camera, 1)])." passes, whatever the list holds.
        const std::regex decision(R"(event_output\(\d+, \[.*\]\)\.)");
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(std::regex_match(line, decision)) << mode << ": " << line;
        // The same decisions as the editor makes in this process (ties broken alike).
        const CliRun seeded = RunCli("decide --mode " + std::string(mode) +
                                     " --queue 3 --rules 'Built in 0' --rules " +
                                     Quote(DefaultConfig()) + " --rules " + Quote(Seed()) + " " +
                                     Quote(document));
        EXPECT_EQ(seeded.out, InProcess(document, index, 3)) << "mode " << mode;
    }
}

// --explain adds one comment line after each decision and changes nothing else; the same
// input gives the same edit run after run.
TEST(CliDecide, ExplainCommentsEveryDecision)
{
    const std::string document = Speakers();
    // The loop variable is a std::string, not a const char*, because the command lines below are
    // built by adding it to string literals.
    for (const std::string mode : {"half-rt", "rt"}) {
        // 33 ms is no multiple of the recordings' 40 ms frames, so the steps do not line up with
        // the frames.
        const std::string plain = "decide --mode " + mode + " --step 33 " + Quote(document);
        const CliRun before = RunCli(plain);
        const CliRun again = RunCli(plain);
        const CliRun explained = RunCli("decide --explain --mode " + mode + " --step 33 " +
                                        Quote(document));
        ASSERT_EQ(explained.status, 0) << mode << ": " << explained.err;
        EXPECT_EQ(before.out, again.out) << mode;
        std::istringstream lines(explained.out);
        std::string decisions;
        std::string previous;
        int comments = 0;
        // The line is saved in the loop's increment, after the body has run, so the body sees the
        // line before the current one, and an empty string at the first.
        for (std::string line; std::getline(lines, line); previous = line) {
            if (line.rfind("% ", 0) == 0) {
                ++comments;
                EXPECT_EQ(previous.rfind("event_output(", 0), 0u) << mode << ": " << line;
                // 13 is the length of "event_output(". For "event_output(1000, [" the comma is at
                // 17, which leaves four characters, "1000", and the comment must then start with
                // "% 1000: camera ".
                const std::string time = previous.substr(13, previous.find(',') - 13);
                EXPECT_EQ(line.rfind("% " + time + ": camera ", 0), 0u) << mode << ": " << line;
                EXPECT_NE(line.find(" chosen by c_"), std::string::npos) << mode << ": " << line;
                EXPECT_NE(line.find("; candidates: "), std::string::npos) << mode << ": " << line;
            } else {
                // Two decisions in a row would mean that the first one got no comment.
                EXPECT_NE(previous.rfind("event_output(", 0), 0u) << mode << ": " << line;
                decisions += line + "\n";
            }
        }
        // With the comment lines taken out, the rest must equal the plain run byte for byte.
        EXPECT_EQ(decisions, before.out) << mode;
        EXPECT_EQ(comments, std::count(decisions.begin(), decisions.end(), '\n')) << mode;
        EXPECT_GE(comments, 1) << mode;
        // The loop notices a missing comment only when another decision follows; this covers the
        // last decision.
        EXPECT_EQ(previous.rfind("% ", 0), 0u) << mode << ": the last line is a comment";
    }
}

// Without --mode the "Output" events, ID 1, are the decisions. The "Start speaking" event at 100
// ms must add none, and camera 2 is decided although the document has no source for it.
TEST(CliDecide, PregeneratedReplaysTheDocumentAndResultFileIsNewestFirst)
{
    const std::string one = MakeCamera("speaker1.mp4", "testsrc2=size=96x64:rate=25", 440);
    const std::string document = MakeDocument(
        "replay.xml", {{1, one}},
        "<Event><ID>1</ID><Time>0</Time><Parameters Camera=\"1\"/></Event>\n"
        "<Event><ID>2</ID><Time>100</Time><Parameters Person=\"Ann\"/></Event>\n"
        "<Event><ID>1</ID><Time>1200</Time><Parameters Camera=\"2\" EffectL1=\"HMirrorL1\"/></Event>\n");
    const std::string result = (ProcessFolder() / "replay.txt").string();
    const CliRun run = RunCli("decide --result " + Quote(result) + " " + Quote(document));
    EXPECT_EQ(run.status, 0) << run.err;
    // Names and values come out in lower case, as EffectL1="HMirrorL1" becomes (effectl1,
    // hmirrorl1).
    EXPECT_EQ(run.out,
              "event_output(0, [(camera, 1)]).\n"
              "event_output(1200, [(camera, 2), (effectl1, hmirrorl1)]).\n");
    EXPECT_EQ(ReadAll(result),
              "event_output(1200, [(camera, 2), (effectl1, hmirrorl1)]).\n"
              "event_output(0, [(camera, 1)]).\n");
    // --until ends the run by the decided time.
    const CliRun early = RunCli("decide --until 1000 " + Quote(document));
    // The second event, at 1200 ms, lies past the limit and is not printed.
    EXPECT_EQ(early.out, "event_output(0, [(camera, 1)]).\n");
    // Replayed decisions are explained as such.
    const CliRun explained = RunCli("decide --explain --until 1000 " + Quote(document));
    EXPECT_EQ(explained.out, "event_output(0, [(camera, 1)]).\n"
                             "% from the document's own \"Output\" events\n");
}

// Status 2 stands for a wrong command line, 1 for a run that fails on its document or rules. In
// both cases nothing may reach standard output.
TEST(CliDecide, FailuresAndUsage)
{
    const std::string document = Speakers();
    const std::string recorder = MONTAVO_SOURCE_DIR "/tests/rteditor/data/recorder.pl";
    const std::string raise = MONTAVO_SOURCE_DIR "/tests/rteditor/data/raise.pl";
    struct Case {
        std::string arguments;
        int status;
        std::string in_error;
    };
    const Case cases[] = {
        {"decide", 2, "missing argument"},
        {"decide a.xml b.xml", 2, "unexpected argument"},
        {"decide --mode fast " + Quote(document), 2, "--mode"},
        {"decide --step 0 " + Quote(document), 2, "--step"},
        {"decide --queue -1 " + Quote(document), 2, "--queue"},
        {"decide --until soon " + Quote(document), 2, "--until"},
        {"decide --bogus " + Quote(document), 2, "--bogus"},
        {"decide /nonexistent/doc.xml", 1, "/nonexistent/doc.xml: Could not open file!"},
        {"decide --rules /nonexistent/rules.pl " + Quote(document), 1, "/nonexistent/rules.pl"},
        // A decision that is no list: the engine's own message.
        {"decide --mode half-rt --rules " + Quote(recorder) + " --rules " + Quote(raise) + " " +
             Quote(document),
         1, "Type error: `list' expected, found `42' (an integer)"},
    };
    for (const Case& c : cases) {
        const CliRun run = RunCli(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_EQ(run.out, "") << c.arguments;
        EXPECT_NE(run.err.find(c.in_error), std::string::npos) << c.arguments << "\n" << run.err;
    }
    // Help that was asked for goes to standard output with status 0, unlike the usage errors
    // above.
    const CliRun help = RunCli("decide --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--detector-queue"), std::string::npos);
    EXPECT_NE(help.out.find("Example:"), std::string::npos);
}

}  // namespace
