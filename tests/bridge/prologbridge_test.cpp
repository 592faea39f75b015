/*
 * Drives a Prolog engine through TPrologBridge and compares what comes back, as text, with what
 * the host relies on. A test starts the engine, loads rule files or built-in texts, asserts facts
 * and asks goals; a recorder rule file logs the goals so that their order and arguments can be
 * read back as pairs. The process has one engine, so a start wipes the previous clauses and takes
 * the engine away from any other bridge; calls that need it must follow a start. Later tests cover
 * how the engine is attached to threads, a failed start, where output goes, and that built-in text
 * and its source file give the same clauses.
 */
#include "editor/prologbridge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "editor/prologsources.h"
#include "events/facts.h"
#include "events/impexp.h"
#include "media/sources.h"
#include "platform/exception.h"

namespace {

namespace fs = std::filesystem;

using TPairs = std::vector<std::pair<std::string, std::string>>;

// The path is absolute through the build's source directory macro, so the tests don't depend on
// the working directory.
std::string DataFile(const char* name) {
    return std::string(MONTAVO_SOURCE_DIR) + "/tests/bridge/data/" + name;
}

// Copies into standard pairs, which gtest can compare and print. Order and repeated names are
// kept, so comparisons against the result check both.
TPairs Pairs(const ee::TParameters& parameters) {
    TPairs pairs;
    for (const ee::TParameter& p : parameters)
        pairs.emplace_back(p.Name, p.Value);
    return pairs;
}

// The message the user would see for a call that raises.
template <class F>
std::string MessageOf(F&& call) {
    // Catches Exception only; any other type escapes and fails the test under its own name.
    try {
        call();
    } catch (const Exception& e) {
        return e.Message();
    }
    // A call that wrongly succeeds yields this marker, so the caller's text comparison fails and
    // shows why.
    return "<no exception>";
}

// A fresh engine per test, with the given rule files consulted.
class BridgeTest : public ::testing::Test {
protected:
    void Load(std::vector<std::string> names) {
        // Starting first gives an empty database, so clauses from an earlier load can't mix with
        // the files named here.
        bridge.StartEngine();
        bridge.LoadRuleSources(names, sources);
    }
    // The recorder's log of the goals it was asked, as (goal, argument) texts.
    TPairs Asked() { return Pairs(bridge.QueryPairs("asked_list").value()); }
    // Wraps the goal in a temporary clause, because QueryPairs takes a predicate whose answer is a
    // list of pairs. For "end(X)" it asserts probe([(x, X)]) :- end(X), asks probe and returns the
    // value of the single pair. The goal must use the variable name X, and further solutions are
    // not looked at.
    std::string Query(const std::string& goal_with_x) {
        // One solution of a goal that binds X, written as text, through a pair answer.
        bridge.AssertText("probe([(x, X)]) :- " + goal_with_x);
        auto answer = bridge.QueryPairs("probe");
        // Without this, the next Query would find the older probe clause first and return its
        // answer again.
        bridge.CallText("retractall(probe(_))");
        return answer ? answer->at(0).Value : "<fails>";
    }

    TPrologBridge bridge;
    TPrologSources sources;
};

// ---- the goals, their arguments and their order, per mode ----

TEST_F(BridgeTest, HalfRealtimeStartAssertsEverythingBeforeInitThenAsksSetupAndMainStep) {
    TPrologBridge::TStart start;
    start.mode = TPrologBridge::TMode::HalfRealtime;
    start.rule_sources = {DataFile("recorder.pl")};
    // 250 frames at 25/1 per second last 10000 ms, which is the end(10000) expected below. The
    // source numbered -1 gives no camera fact.
    start.sources = {{1, 640, 480, 250, 25, 1, 0}, {-1, 320, 240, 10, 25, 1, 0}};
    // The export's own fact text, as the editor hands it over.
    start.document_facts = {FactText(1500, "Start speaking", {{"Person", "A"}})};
    std::int32_t step_ms = 40;
    std::optional<ee::TParameters> setup = bridge.Start(start, sources, step_ms);

    ASSERT_TRUE(setup);
    EXPECT_EQ(Pairs(*setup), (TPairs{{"key", "value"}, {"Ratio", "1.5"}}));
    EXPECT_EQ(bridge.Decide(TPrologBridge::TMode::HalfRealtime, 80).has_value(), true);
    EXPECT_TRUE(bridge.CallInitMain());
    // The init entry carries the list of facts, so one asserted after init had run would be
    // missing from it. The remaining entries pin the order: Start asks setup_events after init,
    // Decide in this mode asks main_step with the time, and CallInitMain asks init_main.
    EXPECT_EQ(Asked(), (TPairs{{"init",
                                "[camera(1,640,480),begin(0),end(10000),step(40),"
                                "event_start_speaking(1500,[(person,a)]),mode(half_realtime)]"},
                               {"setup_events", "[]"},
                               {"main_step", "80"},
                               {"init_main", "[]"}}));
}

TEST_F(BridgeTest, RealtimeStartLeavesDocumentEventsOutAndStepsImportOnlyWhenEventsCame) {
    TPrologBridge::TStart start;
    start.mode = TPrologBridge::TMode::Realtime;
    start.rule_sources = {DataFile("recorder.pl")};
    start.sources = {{1, 640, 480, 250, 25, 1, 0}};
    // Handed over just as in the half-realtime test, but the init entry expected below has no
    // event in it: in this mode events arrive through ImportEvents instead.
    start.document_facts = {"event_start_speaking(1500, [(person, a)]).\n"};
    std::int32_t step_ms = 40;
    bridge.Start(start, sources, step_ms);

    const std::vector<std::string> due = {"event_start_speaking(0, [(person, a)]).\n",
                                          "event_start_speaking(0, [(person, b)]).\n"};
    // Both events reach the rules in one import_step call, as a list of time and parameters:
    // [0-[(person,a)],0-[(person,b)]].
    bridge.ImportEvents(due, 0);
    EXPECT_FALSE(bridge.Decide(TPrologBridge::TMode::Realtime, 0));  // the rule fails
    // An empty list must not cause an import_step call, yet real_time_generate and realtime_step
    // are still asked for time 40, as the log below shows.
    bridge.ImportEvents({}, 40);
    std::optional<ee::TParameters> output = bridge.Decide(TPrologBridge::TMode::Realtime, 40);
    ASSERT_TRUE(output);
    EXPECT_EQ(Pairs(*output), (TPairs{{"Camera", "2"}}));

    EXPECT_EQ(Asked(), (TPairs{{"init", "[camera(1,640,480),begin(0),end(10000),step(40),"
                                        "mode(realtime)]"},
                               {"setup_events", "[]"},
                               {"import_step", "[0-[(person,a)],0-[(person,b)]]"},
                               {"real_time_generate", "0"},
                               {"realtime_step", "0"},
                               {"real_time_generate", "40"},
                               {"realtime_step", "40"}}));
}

TEST_F(BridgeTest, DetectorModeAssertsTheRealtimeModeFact) {
    Load({DataFile("recorder.pl")});
    bridge.AssertModeFact(TPrologBridge::TMode::RealtimeDetectors);
    // RealtimeDetectors is a mode of its own for the host, but the rules are told plain realtime
    // and can't tell the two apart by this fact.
    EXPECT_EQ(Query("rule_configuration_user(s_mode, X)"), "realtime");
}

// ---- facts about the recording ----

TEST_F(BridgeTest, RecordingFactsTakeLatestEndAndShortestFrameOfCameraSourcesOnly) {
    using S = TPrologBridge::TCameraSource;
    struct Case {
        const char* what;
        std::vector<S> sources;
        // step_in and step_out are the caller's step before and after the call; step_fact is what
        // the engine is told. They differ on purpose: a negative step is replaced by the shortest
        // frame, any other is kept, and the fact holds the shortest frame in both cases.
        std::int32_t step_in, step_out, end_fact, step_fact;
    };
    // An end is offset plus frames * scale / rate. For the NTSC row, 300 * 1001 / 30000 s is 10010
    // ms, plus 500 gives 10510, and one frame of 33.37 ms becomes 33. In the last row 5000 + 400 =
    // 5400 loses to 1000 * 40 = 40000, although that source starts earlier. With no camera source
    // the end is 0 and the frame 1 ms, so a step of -40 becomes 1 while 40 stays 40.
    const Case cases[] = {
        {"no camera source", {{-1, 720, 576, 100, 25, 1, 0}}, -40, 1, 0, 1},
        {"no source at all", {}, 40, 40, 0, 1},
        {"25 and 30 fps", {{0, 720, 576, 250, 25, 1, 0}, {1, 640, 480, 30, 30, 1, 0}}, 40, 40,
         10000, 33},
        {"NTSC rate, offset", {{2, 720, 480, 300, 30000, 1001, 500}}, -1, 33, 10510, 33},
        {"latest end wins", {{0, 8, 8, 10, 25, 1, 5000}, {1, 8, 8, 1000, 25, 1, 0}}, 40, 40,
         40000, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A restart per row is needed because Query returns the first solution: an end or step
        // fact left by the previous row would answer in place of the new one.
        bridge.StartEngine();
        std::int32_t step_ms = c.step_in;
        TPrologBridge::TRecordingFacts facts = bridge.AssertRecordingFacts(c.sources, step_ms);
        EXPECT_EQ(step_ms, c.step_out);
        EXPECT_EQ(facts.end_ms, c.end_fact);
        EXPECT_EQ(facts.step_ms, c.step_fact);
        // Reads the facts back from the engine, so the returned struct and the asserted clauses
        // are checked separately and must agree.
        EXPECT_EQ(Query("end(X)"), std::to_string(c.end_fact));
        EXPECT_EQ(Query("step(X)"), std::to_string(c.step_fact));
        EXPECT_EQ(Query("begin(X)"), "0");
    }
    // Only cameras numbered 0 or more become camera facts, in source order.
    bridge.StartEngine();
    std::int32_t step_ms = 40;
    const S mixed[] = {{3, 320, 240, 1, 25, 1, 0}, {-1, 1, 1, 1, 25, 1, 0}, {0, 64, 48, 1, 25, 1, 0}};
    bridge.AssertRecordingFacts(mixed, step_ms);
    // findall collects in clause order, so 3 before 0 shows that cameras are neither sorted nor
    // renumbered.
    EXPECT_EQ(Query("findall(N/W/H, camera(N, W, H), X)"), "[3/320/240,0/64/48]");
}

// ---- rule sources ----

TEST_F(BridgeTest, BuiltInTextLoadsAsASourceAndOnlyForAKnownIndex) {
    // The clause spread over several lines, with tabs and an empty line inside, checks that text
    // is split into clauses by Prolog syntax and not by line.
    const char text[] =
        "pick(X) :-\n"
        "\tmember(X, [1, 2]),\n"
        "\n"
        "\tX > 1.\n"
        "pick(3).\n"
        "seen(built_in).\n";
    TPrologSources built_in({text});
    bridge.StartEngine();
    // With one text in the list, 0 is the one valid index. "Built in 7" adds nothing and raises
    // nothing, so loading carries on with the next name.
    bridge.LoadRuleSources({"Built in 7", "Built in x"}, built_in);  // x reads as index 0
    // The first clause passes 2 of the members 1 and 2, the second gives 3, hence [2,3].
    EXPECT_EQ(Query("findall(Y, pick(Y), X)"), "[2,3]");
    EXPECT_EQ(Query("aggregate_all(count, clause(pick(_), _), X)"), "2");

    bridge.StartEngine();
    bridge.LoadRuleSources({"Built in 7"}, built_in);
    // Calling an unknown predicate raises an error; the catch turns it into failure so that the
    // query answers "no" instead of throwing.
    EXPECT_EQ(Query("(catch(seen(_), _, fail) -> X = yes ; X = no)"), "no");
}

TEST_F(BridgeTest, BuiltInTextWithASyntaxErrorStopsLoadingBeforeTheNextSource) {
    TPrologSources built_in({"first(1).\nsecond(.\nthird(3).\n"});
    bridge.StartEngine();
    const std::string message =
        MessageOf([&] { bridge.LoadRuleSources({"Built in 0", DataFile("recorder.pl")}, built_in); });
    EXPECT_NE(message.find("Built in 0:2:"), std::string::npos) << message;
    EXPECT_NE(message.find("Syntax error"), std::string::npos) << message;
    EXPECT_EQ(Query("(catch(asked(_, _), _, fail) -> X = loaded ; X = none)"), "none");
}

class RuleFileTest : public BridgeTest {
protected:
    void SetUp() override {
        // Process id and test name together keep the folder apart from those of other tests and of
        // test programs running at the same time.
        dir = fs::temp_directory_path() /
              ("montavo_bridge_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir / "sub");
    }
    // gtest runs this after a failed assertion too, so no folder is left behind by a failing test.
    void TearDown() override { fs::remove_all(dir); }
    std::string Write(const std::string& relative, const std::string& text) {
        // The stream is a temporary that ends with this statement, so the text is flushed and the
        // file closed before the path is handed to the engine. The parent folder must exist
        // already; SetUp makes just "sub".
        std::ofstream(dir / relative) << text;
        return (dir / relative).string();
    }
    fs::path dir;
};

TEST_F(RuleFileTest, FilePathsWithBackslashesOrQuotesAreConsultedAsTheyName) {
    Write("sub/plain.pl", "plain(loaded).\n");
    Write("sub/it's.pl", "quote(loaded).\n");
    // The file name is itself Prolog syntax. If a path were pasted into goal text, the quote would
    // end the atom and assert(injected) would run as a goal; the last check shows that it did not.
    Write("sub/x'),assert(injected),('.pl", "odd(loaded).\n");
    // Backslashes as separators must lead to the same file that Write made with slashes.
    std::string backslashed = dir.string() + "\\sub\\plain.pl";
    Load({backslashed, (dir / "sub/it's.pl").string(),
          (dir / "sub/x'),assert(injected),('.pl").string()});
    EXPECT_EQ(Query("findall(Y, (plain(Y) ; quote(Y) ; odd(Y)), X)"), "[loaded,loaded,loaded]");
    EXPECT_EQ(Query("(catch(injected, _, fail) -> X = yes ; X = no)"), "no");
}

TEST_F(RuleFileTest, AMissingFileOrALowercasePrefixRaisesTheEnginesMessageNamingIt) {
    bridge.StartEngine();
    const std::string missing = (dir / "nothere.pl").string();
    // Loading has to raise here, and with the engine's own text, since the user gets to see which
    // rule file was wrong.
    std::string message = MessageOf([&] { bridge.LoadRuleSources({missing}, sources); });
    EXPECT_NE(message.find("nothere.pl"), std::string::npos) << message;
    EXPECT_NE(message.find("does not exist"), std::string::npos) << message;

    // Letter case counts: this is a file name, not the built-in text.
    message = MessageOf([&] { bridge.LoadRuleSources({"built in 0"}, sources); });
    EXPECT_NE(message.find("built in 0"), std::string::npos) << message;
}

// ---- answers: pairs and their errors ----

TEST_F(BridgeTest, AnswerListsDecodeToPairsOfWrittenTerms) {
    Load({DataFile("answers.pl")});
    struct Case {
        std::int64_t number;
        TPairs pairs;
    };
    // The number selects one answer in the rule file. Row 7 shows that values are written without
    // quotes, so an atom with a space arrives as "two words". Row 8 is an empty list: it gives an
    // answer without pairs, which callers must tell apart from the goal failing, tested with 10
    // below.
    const Case cases[] = {
        {1, {{"a", "1"}, {"b", "x(y)"}}},
        {7, {{"Camera", "two words"}, {"C:/x", "Upper"}, {"n", "1.5"}, {"l", "[1,2]"},
             {"t", "f(x,A b)"}}},
        {8, {}},
        {11, {{"b", "2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const std::int64_t args[] = {c.number};
        std::optional<ee::TParameters> answer = bridge.QueryPairs("answer", args);
        ASSERT_TRUE(answer);
        EXPECT_EQ(Pairs(*answer), c.pairs);
    }
    const std::int64_t failing[] = {10};
    EXPECT_FALSE(bridge.QueryPairs("answer", failing));
}

TEST_F(BridgeTest, AnswersThatAreNoListsOfPairsRaiseTheEnginesTypeErrors) {
    Load({DataFile("answers.pl")});
    const std::pair<std::int64_t, const char*> cases[] = {
        {2, "Type error: `list' expected, found `3' (an integer)"},
        {3, "Type error: `list' expected, found `_"},
        {4, "Type error: `list' expected, found `foo' (an atom)"},
        {5, "Type error: `list' expected, found `_"},
        {6, "Type error: `compound' expected, found `7' (an integer)"},
        {12, "Type error: `compound' expected, found `\"text\"' (a string)"},
        {9, "Type error: `integer' expected, found `abc' (an atom)"},
    };
    for (const auto& [number, expected] : cases) {
        SCOPED_TRACE(number);
        const std::int64_t args[] = {number};
        const std::string message = MessageOf([&] { bridge.QueryPairs("answer", args); });
        // Compares just the beginning, because a variable is printed as an underscore and a number
        // that varies from run to run; those expected texts stop at the underscore.
        EXPECT_EQ(message.substr(0, std::string(expected).size()), expected) << message;
    }
    // The engine is still usable after each error.
    const std::int64_t args[] = {8};
    EXPECT_TRUE(bridge.QueryPairs("answer", args));
}

TEST_F(BridgeTest, TextGoalsRaiseParseAndRunErrorsWithTheEnginesMessage) {
    bridge.StartEngine();
    // Three outcomes are kept apart here: text that can't be parsed or a goal that raises throws,
    // a goal that fails returns false, and one that succeeds returns true.
    EXPECT_NE(MessageOf([&] { bridge.CallText("foo("); }).find("Syntax error"), std::string::npos);
    EXPECT_NE(MessageOf([&] { bridge.AssertText("bar(."); }).find("Syntax error"),
              std::string::npos);
    EXPECT_NE(MessageOf([&] { bridge.CallText("no_such_goal(1)"); })
                  .find("Unknown procedure: no_such_goal/1"),
              std::string::npos);
    EXPECT_NE(MessageOf([&] { bridge.CallText("init"); }).find("Unknown procedure: init/0"),
              std::string::npos);
    EXPECT_FALSE(bridge.CallText("fail"));
    EXPECT_TRUE(bridge.CallText("true"));
    bridge.AssertText("ok(1).\n");  // a clause may end with its full stop
    EXPECT_EQ(Query("ok(X)"), "1");
}

TEST(PrologMessage, MessageToStringGivesTheTextAndItsFailureTheFixedOne) {
    TPrologBridge bridge;
    bridge.StartEngine();
    // The engine is detached from the thread between bridge calls, so the direct PL_ calls below
    // need a batch that stays open for as long as the term references are used.
    TPrologBridge::TBatch batch(bridge);
    term_t t = PL_new_term_ref();
    ASSERT_TRUE(PL_put_term_from_chars(t, REP_UTF8, -1, "error(type_error(list, 3), _)"));
    EXPECT_EQ(TPrologBridge::PrologMessage(t), "Type error: `list' expected, found `3' (an integer)");
    // A message whose translation raises makes message_to_string/2 give no text.
    bridge.LoadRuleSources({DataFile("badmessage.pl")}, TPrologSources());
    term_t boom = PL_new_term_ref();
    ASSERT_TRUE(PL_put_term_from_chars(boom, REP_UTF8, -1, "boom"));
    // With no text from Prolog the caller still gets a fixed message instead of an empty one or a
    // second exception.
    EXPECT_EQ(TPrologBridge::PrologMessage(boom),
              "[ERROR: Failed to generate message.  Internal error]\n");
}

// ---- rule controls ----

TEST_F(BridgeTest, RuleControlsReadTheirValuesFromRuleConfiguration) {
    Load({DataFile("controls.pl")});
    auto read = [&](int kind) {
        // Names and values go into standard pairs so that whole lists compare with ==. The
        // expected numbers, such as 0.5 and 0.25, are exact in a float.
        std::vector<std::pair<std::string, float>> got;
        for (const auto& c : bridge.ReadRuleConfiguration(kind))
            got.emplace_back(c.name, c.value);
        return got;
    };
    using R = std::vector<std::pair<std::string, float>>;
    // Camera 1 is listed twice and stays twice, since repeated names are not merged. A control
    // with no configured value reads as 0.
    EXPECT_EQ(read(0), (R{{"1", 0.5f}, {"2", 0.0f}, {"3", 0.0f}, {"1", 0.5f}}));
    EXPECT_EQ(read(1), (R{{"a", 2.0f}, {"O'Brien", 0.0f}}));
    EXPECT_EQ(read(2), (R{{"a", 0.0f}, {"O'Brien", 0.25f}}));

    // For kind 0 the names are camera numbers, so an atom that is no integer makes the whole read
    // raise.
    bridge.AssertText("camera(front)");
    try {
        bridge.ReadRuleConfiguration(0);
        // Reached if nothing was thrown. A try block is used in place of EXPECT_THROW because the
        // message is checked as well.
        ADD_FAILURE() << "no conversion error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'front' is not a valid integer value");
    }
}

TEST_F(BridgeTest, WritingAControlLeavesOneOverrideBuiltAsTermsFromTheName) {
    Load({DataFile("controls.pl")});
    bridge.WriteRuleConfiguration(0, "2", 1.5f);
    bridge.WriteRuleConfiguration(1, "a", 3.0f);
    // Six decimals matter: 0.1f widened to a double would be written as 0.10000000149, while
    // "0.100000" is read back as 0.1.
    bridge.WriteRuleConfiguration(1, "a", 0.1f);  // replaces; six decimals as "%f" gives
    bridge.WriteRuleConfiguration(2, "O'Brien", 0.25f);
    // The name must stay one quoted atom, 'b, halt'. Built into goal text it would be read as two
    // terms separated by a comma.
    bridge.WriteRuleConfiguration(1, "b, halt", 1.0f);
    // The kinds 0, 1 and 2 end up under c_const, p_const and s_person_mult. There is one entry for
    // "a", holding the second value written, and 1.0 stays a float.
    EXPECT_EQ(Pairs(bridge.QueryPairs("overrides").value()),
              (TPairs{{"c_const", "2 1.5"},
                      {"p_const", "a 0.1"},
                      {"s_person_mult", "'O\\'Brien' 0.25"},
                      {"p_const", "'b, halt' 1.0"}}));
    EXPECT_THROW(bridge.WriteRuleConfiguration(0, "front", 1.0f), EConvertError);
}

TEST(RuleControls, WithoutAnEngineReadingGivesNothingAndWritingDoesNothing) {
    TPrologBridge bridge;
    // Controls may be read and written before any engine exists, unlike opening a TBatch, which
    // throws when the bridge isn't running.
    EXPECT_TRUE(bridge.ReadRuleConfiguration(0).empty());
    bridge.WriteRuleConfiguration(1, "a", 1.0f);
    EXPECT_FALSE(bridge.IsRunning());
}

// ---- the engine's life ----

TEST(Engine, BetweenBatchesTheEngineIsFreeForAnyThreadAlsoAfterAnError) {
    TPrologBridge bridge;
    bridge.StartEngine();
    // Tries to attach the main engine from a new thread. PL_set_engine gives PL_ENGINE_SET only if
    // no other thread holds the engine, so true means that the calling thread has let go of it.
    // The thread detaches again at once, or the next bridge call could not attach; join makes rc
    // ready to read.
    auto free_for_other_thread = [] {
        int rc = -1;
        std::thread([&] {
            rc = PL_set_engine(PL_ENGINE_MAIN, nullptr);
            if (rc == PL_ENGINE_SET)
                PL_set_engine(nullptr, nullptr);
        }).join();
        return rc == PL_ENGINE_SET;
    };
    EXPECT_TRUE(free_for_other_thread());
    EXPECT_TRUE(bridge.CallText("true"));
    EXPECT_TRUE(free_for_other_thread());
    // The error path has to detach as well, or one raising rule would keep the engine bound to
    // this thread.
    EXPECT_THROW(bridge.CallText("throw(oops)"), Exception);
    EXPECT_TRUE(free_for_other_thread());
    {
        TPrologBridge::TBatch outer(bridge);
        EXPECT_TRUE(bridge.CallText("true"));  // a nested batch keeps the outer one attached
        EXPECT_FALSE(free_for_other_thread());
    }
    EXPECT_TRUE(free_for_other_thread());
    {
        // A restart inside a batch: the batch closes only what belongs to the new engine.
        TPrologBridge::TBatch outer(bridge);
        bridge.StartEngine();
        EXPECT_TRUE(bridge.CallText("true"));
    }
    EXPECT_TRUE(free_for_other_thread());
    {
        TPrologBridge::TBatch outer(bridge);
        // When outer ends, its engine is already gone, so closing the batch must cope with having
        // nothing left to close or detach.
        bridge.StopEngine();
    }
    EXPECT_FALSE(bridge.IsRunning());
}

TEST(Engine, ARestartForgetsEverythingAndOneEngineServesTheProcess) {
    TPrologBridge first;
    first.StartEngine();
    first.AssertText("remembered(1)");
    first.StartEngine();
    // After the restart the predicate is unknown, so calling it raises instead of failing.
    EXPECT_THROW(first.CallText("remembered(1)"), Exception);

    TPrologBridge second;
    second.StartEngine();  // takes the engine over
    EXPECT_FALSE(first.IsRunning());
    EXPECT_TRUE(second.IsRunning());
    // Were this to stop the engine regardless of its owner, the call on second below would fail.
    first.StopEngine();  // not first's any more: nothing happens
    EXPECT_TRUE(second.CallText("true"));
    second.StopEngine();
    EXPECT_FALSE(second.IsRunning());
    // A batch without a running engine is a programming error, hence logic_error and not the
    // Exception that Prolog errors raise.
    EXPECT_THROW(TPrologBridge::TBatch batch(second), std::logic_error);
}

TEST(Engine, AHomeWithoutBootFileFailsToInitialiseAndTheProcessGoesOn) {
    const fs::path home = fs::temp_directory_path() / ("montavo_nohome_" + std::to_string(::getpid()));
    // An empty folder serves as the Prolog home, so the engine finds no boot file there.
    fs::create_directories(home);
    const char* old = std::getenv("SWI_HOME_DIR");
    // The value is copied because setenv may invalidate the pointer that getenv returned. The
    // optional keeps "not set" apart from "set to an empty value", so that the restore below can
    // choose between setenv and unsetenv.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("SWI_HOME_DIR", home.c_str(), 1);

    TPrologBridge bridge;
    EXPECT_EQ(MessageOf([&] { bridge.StartEngine(); }), "failed to initialise");
    EXPECT_FALSE(bridge.IsRunning());

    if (saved)
        ::setenv("SWI_HOME_DIR", saved->c_str(), 1);
    else
        ::unsetenv("SWI_HOME_DIR");
    fs::remove_all(home);
    // The environment must be restored before this. The start then shows that a failed
    // initialisation does not prevent a later one in the same process.
    bridge.StartEngine();
    EXPECT_TRUE(bridge.IsRunning());
}

TEST(Engine, UserOutputGoesWhereTheSettingSends) {
    struct Case {
        TPrologBridge::TOutput output;
        bool on_stdout, on_stderr;
    };
    const Case cases[] = {
        {TPrologBridge::TOutput::StandardOutput, true, false},
        {TPrologBridge::TOutput::StandardError, false, true},
        {TPrologBridge::TOutput::Nothing, false, false},
    };
    TPrologSources sources;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.output));
        TPrologBridge bridge;
        // Set before the start, so the setting has to be remembered and applied to an engine that
        // does not exist yet.
        bridge.SetOutput(c.output);
        bridge.StartEngine();
        bridge.LoadRuleSources({DataFile("talker.pl")}, sources);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        bridge.CallText("talk");
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string both = "importing... done.\nevent_output(0, [(camera, 1)]).\n";
        // The whole text is compared, so a line that is doubled, cut or sent to both streams fails
        // too.
        EXPECT_EQ(out, c.on_stdout ? both : "");
        EXPECT_EQ(err, c.on_stderr ? both : "");
    }
    // Switching a running engine back to standard output.
    TPrologBridge bridge;
    bridge.SetOutput(TPrologBridge::TOutput::Nothing);
    bridge.StartEngine();
    bridge.LoadRuleSources({DataFile("talker.pl")}, sources);
    // Set after the start and the load, so it must take effect on the running engine without a
    // restart.
    bridge.SetOutput(TPrologBridge::TOutput::StandardOutput);
    ::testing::internal::CaptureStdout();
    bridge.CallText("talk");
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("importing"), std::string::npos);
}

}  // namespace

namespace {

// ---- the built-in rule base ----

// Every clause of the rule base loaded through a fresh engine, per predicate, as text.
TPairs RuleBaseClauses(const std::vector<std::string>& names, const TPrologSources& sources) {
    // Each call has its own bridge and a fresh engine, so the second rule base is listed without
    // clauses of the first. The helper file that lists the clauses is loaded last in both runs and
    // so affects both lists alike.
    TPrologBridge bridge;
    bridge.SetOutput(TPrologBridge::TOutput::Nothing);
    bridge.StartEngine();
    bridge.LoadRuleSources(names, sources);
    bridge.LoadRuleSources({DataFile("clauses.pl")}, sources);
    return Pairs(bridge.QueryPairs("user_clauses").value());
}

TEST(BuiltInRuleBase, BuiltInTextGivesTheClausesThatConsultingTheSourceGives) {
    const std::string source = std::string(MONTAVO_SOURCE_DIR) + "/rules/montavo.pl";
    if (!fs::exists(source))
        GTEST_SKIP() << "no rule base source yet";
    const TPrologSources sources;
    const TPairs built_in = RuleBaseClauses({"Built in 0"}, sources);
    const TPairs consulted = RuleBaseClauses({source}, sources);
    // Two empty lists would compare equal, so a minimum size guards against a load that silently
    // gave nothing.
    EXPECT_GT(built_in.size(), 10u);
    // Stops the test on a mismatch, because the loop indexes both lists with one counter.
    ASSERT_EQ(built_in.size(), consulted.size());
    for (std::size_t i = 0; i < built_in.size(); ++i) {
        EXPECT_EQ(built_in[i].first, consulted[i].first);
        EXPECT_EQ(built_in[i].second, consulted[i].second) << built_in[i].first;
    }
}

}  // namespace

namespace {

TEST(HostData, DocumentFactsGoTypeByTypeAndInDocumentOrderWithinAType) {
    TImpExp document;
    // The times are added as 500, 100, 900, 0 and come out in that order too: grouping goes by
    // type, and nothing is sorted by time.
    document.AddEvent(500, "Stop speaking", {{"Person", "A"}});
    document.AddEvent(100, "Start speaking", {{"Person", "A"}});
    document.AddEvent(900, "Start speaking", {{"Person", "B"}});
    document.AddEvent(0, "Output", {{"Camera", "2"}});
    // Types in order of first use: Stop speaking, Start speaking, Output.
    EXPECT_EQ(TPrologBridge::DocumentFacts(document),
              (std::vector<std::string>{"event_stop_speaking(500, [(person, a)]).\n",
                                        "event_start_speaking(100, [(person, a)]).\n",
                                        "event_start_speaking(900, [(person, b)]).\n",
                                        "event_output(0, [(camera, 2)]).\n"}));
}

TEST(HostData, TheEditorsSourcesGiveTheRecordingFacts) {
    TExtendedSources sources;
    TImpExp::TSource record;
    record.Camera = 3;
    record.Offset = 200;
    auto source = std::make_unique<TExtendedSource>(record);
    source->Width = 720;
    source->Height = 576;
    source->Length = 250;
    source->Rate = 30000;
    source->Scale = 1001;
    // The list takes over ownership, so source must not be used after this line.
    sources.Add(std::move(source));

    TPrologBridge bridge;
    bridge.StartEngine();
    // Any negative step asks for the shortest frame, here 33.37 ms rounded to 33.
    std::int32_t step_ms = -5;
    const auto facts = bridge.AssertRecordingFacts(TPrologBridge::CameraSources(sources), step_ms);
    EXPECT_EQ(facts.end_ms, 8542);  // 250 frames of 33.367 ms, rounded, after 200 ms
    EXPECT_EQ(facts.step_ms, 33);
    EXPECT_EQ(step_ms, 33);
    EXPECT_TRUE(bridge.CallText("camera(3, 720, 576)"));
}

}  // namespace
