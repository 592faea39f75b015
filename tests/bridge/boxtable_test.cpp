// The heads and hands that the bridge keeps in its box table against the same events asserted
// as fact texts: the rules must see the same terms in the same order, and decide the same.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "editor/prologbridge.h"
#include "editor/prologsources.h"
#include "events/impexp.h"

namespace {

namespace fs = std::filesystem;
using TMode = TPrologBridge::TMode;

// Everything the rules made of the heads and hands, written with quotes and exact floats:
// all solutions, the solutions at some times (one of them a float, which matches nothing),
// the camera-person pairs and the persons.
const char kProbe[] =
    "probe([(x, Text)]) :- "
    "findall(h(T, C, O, X, Y, X0, Y0, X1, Y1, P), head(T, C, O, X, Y, X0, Y0, X1, Y1, P), Hs), "
    "findall(h(T, C, O, X, Y, X0, Y0, X1, Y1, P), hand(T, C, O, X, Y, X0, Y0, X1, Y1, P), Ns), "
    "findall(T-L, ( member(T, [0, 40, 80, 120, 40.0]), "
    "findall(C/O/P, ( head(T, C, O, _, _, _, _, _, _, P) ; hand(T, C, O, _, _, _, _, _, _, P) ), "
    "L) ), At), "
    "findall(C-P, head_pair(C, P), Pairs), findall(P, person(P), Persons), "
    "format(string(Text), '~q', [[Hs, Ns, At, Pairs, Persons]]).";

// Every value is a text, as an event parameter carries it, and decimal commas and points are mixed
// on purpose ("120,5" beside "-3.25"). Person must stay the last entry: a test below drops it with
// pop_back.
ee::TParameters Box(const std::string& camera, const std::string& x, const std::string& person) {
    return {{"Camera", camera}, {"Object", "1"},     {"CenterX", x},    {"CenterY", "120,5"},
            {"MinX", "10"},     {"MinY", "-3.25"},   {"MaxX", "0.0001"}, {"MaxY", "479.9"},
            {"Person", person}};
}

// What one run leaves to compare: the probe's text, plus the table's counts, which show whether
// the boxes really went through the table or came in as facts.
struct TRun {
    std::string probe;
    std::size_t heads_in_table = 0;
    std::size_t hands_in_table = 0;
};

// Runs one document by either route, as facts or through the box table, with all other start
// settings equal, so that a difference in the results can come from the route alone.
class BoxTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's folder.
        folder = fs::temp_directory_path() / ("montavo-boxtable-" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // Fills in either the document pointer or the fact texts, never both. With table set, the
    // result points at the caller's document, which must therefore outlive its use; the tests
    // declare the document before the bridge, so it is destroyed after it.
    TPrologBridge::TStart Start(const TImpExp& document, bool table) {
        TPrologBridge::TStart start;
        start.mode = TMode::HalfRealtime;
        start.rule_sources = {"Built in 0",
                              std::string(MONTAVO_SOURCE_DIR) + "/rules/default-config.pl"};
        for (const std::string& extra : extra_sources)
            start.rule_sources.push_back(extra);
        start.sources = {{1, 640, 480, 250, 25, 1, 0}, {2, 640, 480, 250, 25, 1, 0}};
        if (table)
            start.document = &document;
        else
            start.document_facts = TPrologBridge::DocumentFacts(document);
        return start;
    }

    // The bridge is local, so it is gone before the next run starts one. The document is taken by
    // reference and left unchanged, which lets a test pass the same one to both routes.
    TRun Run(const TImpExp& document, bool table) {
        TPrologBridge bridge;
        bridge.SetOutput(TPrologBridge::TOutput::Nothing);
        std::int32_t step_ms = -1;
        bridge.Start(Start(document, table), sources, step_ms);
        bridge.AssertText(kProbe);
        TRun run;
        // The probe answers with a single pair whose value is the quoted text. A query without an
        // answer throws here instead of passing as an empty text that could equal another.
        run.probe = bridge.QueryPairs("probe").value().at(0).Value;
        run.heads_in_table = bridge.Boxes().Count(0);
        run.hands_in_table = bridge.Boxes().Count(1);
        return run;
    }

    // The temporary stream closes at the end of its statement, so the text is on disk before the
    // path is handed out.
    std::string Source(const std::string& name, const std::string& text) {
        const fs::path path = folder / name;
        std::ofstream(path) << text;
        return path.string();
    }

    const TPrologSources sources;
    fs::path folder;
    // Read by Start, so a test must fill it before its first Run. Both routes then load the same
    // extra rules.
    std::vector<std::string> extra_sources;
};

TEST_F(BoxTableTest, TheRulesSeeTheHeadsAndHandsThatTheirFactsGive) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::int32_t, ee::TParameters>> heads, hands;
    };
    ee::TParameters no_person = Box("1", "5", "a");
    no_person.pop_back();
    ee::TParameters twice = Box("2", "6", "b");
    twice.insert(twice.begin(), {"CAMERA", "7"});  // the first of a name counts
    // Each case aims at a place where the two routes could part: number spellings, a value beyond
    // 32 bits (3000000000), an empty text, names that need quotes, absent or doubled parameters,
    // and times off the 40 ms grid.
    const Case cases[] = {
        {"plain values, several at a time",
         {{0, Box("1", "320", "A")}, {0, Box("2", "100", "b")}, {40, Box("1", "321,5", "A")},
          {80, Box("1", "40000", "A")}, {80, Box("2", "3276.8", "b")}},
         {{0, Box("1", "12", "a")}, {80, Box("2", "13", "b")}}},
        {"values only the engine reads",
         {{0, Box("1", "1.5e3", "a")}, {40, Box("1", "-0.0", "x/y")}, {40, Box("2", "3000000000", "Hello World")},
          {80, Box("1", "0.123456", "\xc3\xa9l\xc3\xa8ve")}, {80, Box("2", "0x1f", "it's")}},
         {{40, Box("1", "", "a")}}},
        {"a missing and a repeated parameter", {{0, no_person}, {40, twice}}, {{40, no_person}}},
        {"times between the steps, two of a person in one step",
         {{0, Box("1", "320", "A")}, {13, Box("1", "321", "A")}, {20, Box("2", "100", "b")},
          {40, Box("1", "322", "A")}, {67, Box("2", "101", "b")}, {81, Box("1", "323", "A")}},
         {{27, Box("1", "12", "a")}, {33, Box("1", "13", "a")}, {120, Box("2", "14", "b")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TImpExp document;
        document.AddEvent(0, "Start speaking", {{"Person", "A"}});
        for (const auto& [time, parameters] : c.heads)
            document.AddEvent(time, "Head", parameters);
        // Hands follow after all heads, so times can go backwards here: in the first case a head
        // at 80 is added before a hand at 0.
        for (const auto& [time, parameters] : c.hands)
            document.AddEvent(time, "Hand", parameters);
        const TRun facts = Run(document, false);
        const TRun table = Run(document, true);
        EXPECT_EQ(table.probe, facts.probe);
        // Two empty lists would also be equal, so at least one box term must be in the text.
        EXPECT_NE(facts.probe.find("h("), std::string::npos);
        // These two counts prove that the runs took different routes; otherwise the comparison
        // would set one route against itself.
        EXPECT_EQ(facts.heads_in_table + facts.hands_in_table, 0u);
        EXPECT_GT(table.heads_in_table + table.hands_in_table, 0u);
    }
}

TEST_F(BoxTableTest, TranslatedPersonsReadTheSame) {
    extra_sources = {Source("translate.pl", ":- assertz(fixed_person_translate(a, teacher)).\n")};
    TImpExp document;
    document.AddEvent(0, "Head", Box("1", "320", "a"));
    document.AddEvent(0, "Head", Box("2", "100", "b"));
    document.AddEvent(40, "Hand", Box("1", "12", "A"));
    const TRun table = Run(document, true);
    EXPECT_EQ(table.probe, Run(document, false).probe);
    // Equal texts could also mean that neither route translated anything, so the new name must
    // appear.
    EXPECT_NE(table.probe.find("teacher"), std::string::npos);
    EXPECT_EQ(table.probe.find(", a)"), std::string::npos);
}

// Ten seconds of two persons moving in two cameras while they take turns to speak.
void Lecture(TImpExp& document) {
    // Turns start every 2000 ms and last 1800, leaving 200 ms of silence between them: A speaks
    // from 0 to 1800, B from 2000 to 3800, and so on.
    for (int k = 0; k < 5; ++k) {
        document.AddEvent(k * 2000, "Start speaking", {{"Person", k % 2 ? "B" : "A"}});
        document.AddEvent(k * 2000 + 1800, "Stop speaking", {{"Person", k % 2 ? "B" : "A"}});
    }
    char x[32];
    // The centre swings between 240 and 400: t = 0 gives "320.0", t = 40 gives "324.6". Both
    // persons get the same x, each in their own camera.
    for (std::int32_t t = 0; t < 10000; t += 40) {
        std::snprintf(x, sizeof x, "%.1f", 320.0 + 80.0 * std::sin(t / 700.0));
        document.AddEvent(t, "Head", Box("1", x, "a"));
        document.AddEvent(t, "Head", Box("2", x, "b"));
        // Hands show in the first half of every three seconds (0 to 1480, 3000 to 4480 and so on),
        // so the hand movements have gaps as well.
        if (t % 3000 < 1500)
            document.AddEvent(t, "Hand", Box("2", x, "b"));
    }
}

// The movements init made into the host's table, then the same made again as facts.
const char kMovesProbe[] =
    "moves_probe([(x, Text)]) :- "
    "findall(Kind-Moves, ( member(Kind, [head, hand]), move_fact(Kind, T, C, P, D, F), "
    "findall(m(T, C, P, D), F, All), "
    "findall(T-L, ( member(T, [0, 40, 4000, 40.0]), findall(C/P/D, F, L) ), At), "
    "findall(C/P/T, ( member(C/P, [1/a, 2/b, 1/b, 2/zz, X/b]), once(F), X = C ), First), "
    "Moves = [All, At, First] ), Probe), "
    "format(string(Text), '~q', [Probe]).";

// One bridge serves both readings, so the order matters: the table's movements must be read before
// the call below retracts them and generates them anew.
TEST_F(BoxTableTest, TheMovementsInTheTableAreTheMovementsAsFacts) {
    TImpExp document;
    Lecture(document);
    TPrologBridge bridge;
    bridge.SetOutput(TPrologBridge::TOutput::Nothing);
    std::int32_t step_ms = -1;
    bridge.Start(Start(document, true), sources, step_ms);
    bridge.AssertText(kMovesProbe);
    const std::string from_table = bridge.QueryPairs("moves_probe").value().at(0).Value;
    // The forall succeeds only if both generators succeed at every step time, so a failure at a
    // single step stops the test here.
    ASSERT_TRUE(bridge.CallText(
        "retractall(moves_in_host(_)), retractall(head_move(_, _, _, _)), "
        "retractall(hand_move(_, _, _, _)), step(S), "
        "forall(step_time(T), ( generate_all_head_move(T, S), generate_all_hand_move(T, S) ))"));
    const std::string from_facts = bridge.QueryPairs("moves_probe").value().at(0).Value;
    EXPECT_EQ(from_table, from_facts);
    EXPECT_NE(from_facts.find("m(40,1,a,"), std::string::npos);
    // The list of all movements comes first after the kind, so this text appears only when there
    // are hand movements; without any it would read "hand-[[],".
    EXPECT_NE(from_facts.find("hand-[[m("), std::string::npos);
}

TEST_F(BoxTableTest, DecisionsFromTheTableAreTheDecisionsFromTheFacts) {
    TImpExp document;
    Lecture(document);
    auto decisions = [&](bool table) {
        TPrologBridge bridge;
        bridge.SetOutput(TPrologBridge::TOutput::Nothing);
        std::int32_t step_ms = -1;
        bridge.Start(Start(document, table), sources, step_ms);
        std::vector<std::string> lines;
        // The loop advances by the step that Start stores in step_ms; the initial -1 would never
        // bring t to 10000.
        for (std::int32_t t = 0; t < 10000; t += step_ms)
            if (const auto output = bridge.Decide(TMode::HalfRealtime, t)) {
                // A line is the time followed by Name=Value in the order given, so a change in
                // time, value or parameter order shows up. Times without a decision add no line.
                std::string line = std::to_string(t);
                for (const ee::TParameter& p : *output)
                    line += " " + p.Name + "=" + p.Value;
                lines.push_back(line);
            }
        return lines;
    };
    const std::vector<std::string> from_facts = decisions(false);
    // Guards against two empty or nearly empty lists agreeing with each other.
    EXPECT_GT(from_facts.size(), 2u);
    EXPECT_EQ(decisions(true), from_facts);
}

}  // namespace
