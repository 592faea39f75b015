// Every effect pair the rules emit on a small meeting must make an effect that accepts its
// parameters: the editor drops an effect silently when it does not, so a misspelt or missing
// parameter would only show as a missing zoom or inset in the picture.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "editor/editor.h"
#include "editor/prologbridge.h"
#include "editor/prologsources.h"
#include "events/facts.h"

namespace {

using TMode = TPrologBridge::TMode;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

ee::TParameters Head(int camera, const char* person, int x, int y) {
    const int half = 30;
    return {{"Camera", std::to_string(camera)}, {"Object", "1"},
            {"CenterX", std::to_string(x)},     {"CenterY", std::to_string(y)},
            {"MinX", std::to_string(x - half)}, {"MinY", std::to_string(y - half)},
            {"MaxX", std::to_string(x + half)}, {"MaxY", std::to_string(y + half)},
            {"Person", person}};
}

// One minute: a in camera 1, b in camera 2, both in the wide camera 3 (on its right half),
// turns of a and b with silent gaps, a board in camera 2 with slide changes; c, seen by the
// wide camera only, has one turn, in which a cut-out of that camera shows him best.
std::vector<std::string> MeetingFacts() {
    std::vector<std::string> facts;
    const int turns[][3] = {{1000, 9000, 0}, {9400, 20000, 1}, {20400, 23600, 2},
                            {24000, 33000, 0}, {33500, 45000, 1}, {49000, 58000, 0}};
    for (const auto& turn : turns) {
        const char* person = turn[2] == 0 ? "A" : turn[2] == 1 ? "B" : "C";
        facts.push_back(FactText(turn[0], "Start speaking", {{"Person", person}}));
        facts.push_back(FactText(turn[1], "Stop speaking", {{"Person", person}}));
    }
    for (int t = 0; t <= 60000; t += 400) {
        const int drift = (t / 400) % 20 < 10 ? 0 : 120;  // a walks now and then
        facts.push_back(FactText(t, "Head", Head(1, "A", 200 + drift, 110)));
        facts.push_back(FactText(t, "Head", Head(2, "B", 320, 110)));
        facts.push_back(FactText(t, "Head", Head(3, "A", 400 + drift / 2, 300)));
        facts.push_back(FactText(t, "Head", Head(3, "B", 560, 300)));
        facts.push_back(FactText(t, "Head", Head(3, "C", 480, 380)));
    }
    facts.push_back(FactText(0, "Prezentation Board",
                             {{"Camera", "2"}, {"X1", "64"}, {"Y1", "48"}, {"X2", "576"},
                              {"Y2", "48"}, {"X3", "576"}, {"Y3", "432"}, {"X4", "64"},
                              {"Y4", "432"}}));
    for (int t : {15000, 30000, 40000, 52000})
        facts.push_back(FactText(t, "Prezentation Exchange", {{"Camera", "2"}}));
    return facts;
}

struct TCase {
    const char* name;
    std::vector<int> cameras;
    const char* extra_config;  // under tests/rules/data, or empty
    std::set<std::string> expected;  // effects the meeting must make at least once
};

class EffectPairs : public ::testing::TestWithParam<TCase> {};

TEST_P(EffectPairs, EveryEffectPairMakesAnAcceptedEffect) {
    const TCase& c = GetParam();
    TPrologBridge::TStart start;
    start.mode = TMode::HalfRealtime;
    start.rule_sources = {"Built in 0",
                          std::string(MONTAVO_SOURCE_DIR) + "/rules/default-config.pl"};
    if (*c.extra_config)
        start.rule_sources.push_back(std::string(MONTAVO_SOURCE_DIR) + "/tests/rules/data/" +
                                     c.extra_config);
    for (int camera : c.cameras)
        start.sources.push_back({camera, 640, 480, 1500, 25, 1, 0});
    start.document_facts = MeetingFacts();

    const TPrologSources built_in;
    TPrologBridge bridge;
    bridge.SetOutput(TPrologBridge::TOutput::Nothing);
    std::int32_t step_ms = -1;
    bridge.Start(start, built_in, step_ms);
    ASSERT_EQ(step_ms, 40);

    TEditor editor;
    std::set<std::string> made;
    int decisions = 0;
    for (std::int32_t t = 0; t < 60000; t += step_ms) {
        const auto output = bridge.Decide(TMode::HalfRealtime, t);
        if (!output)
            continue;
        ++decisions;
        editor.SetupOutput(*output);
        std::vector<std::string> video, audio;
        for (const auto& pair : *output) {
            if (StartsWithNoCase(pair.Name, "Effect"))
                video.push_back(pair.Value);
            else if (StartsWithNoCase(pair.Name, "AudioEffect"))
                audio.push_back(pair.Value);
        }
        std::string list;
        for (const auto& pair : *output)
            list += "(" + pair.Name + ", " + pair.Value + ") ";
        ASSERT_EQ(editor.VideoChain.size(), video.size() + 1) << "at " << t << ": " << list;
        ASSERT_EQ(editor.AudioChain.size(), audio.size() + 1) << "at " << t << ": " << list;
        for (const auto& effect : editor.VideoChain)
            made.insert(effect->Name);
        for (const auto& effect : editor.AudioChain)
            made.insert(effect->Name);
    }
    EXPECT_GT(decisions, 10);
    for (const auto& name : c.expected)
        EXPECT_TRUE(made.count(name)) << name << " never made";
}

INSTANTIATE_TEST_SUITE_P(
    Meetings, EffectPairs,
    ::testing::Values(
        TCase{"defaults", {1, 2, 3}, "", {"Zoom", "Perspective"}},
        TCase{"every_output_rule",
              {1, 2, 3},
              "every-output-rule.pl",
              {"Zoom", "Perspective", "PIP", "Stack", "HMirror", "Fade", "AudioFade"}},
        TCase{"board_insets", {1, 2}, "every-output-rule.pl", {"Perspective", "PIP", "Stack"}},
        TCase{"fade_to_empty", {1, 2, 3}, "fade-to-empty.pl", {"Fade", "AudioFade"}}),
    [](const ::testing::TestParamInfo<TCase>& info) { return std::string(info.param.name); });

}  // namespace
