// The bridge with the built-in rule base and the shipped default configuration: the host's
// side of the contract run against the real rules.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "editor/prologbridge.h"
#include "editor/prologsources.h"
#include "events/facts.h"

namespace {

using TMode = TPrologBridge::TMode;

TPrologBridge::TStart Recording(TMode mode) {
    TPrologBridge::TStart start;
    start.mode = mode;
    start.rule_sources = {"Built in 0",
                          std::string(MONTAVO_SOURCE_DIR) + "/rules/default-config.pl"};
    start.sources = {{1, 640, 480, 500, 25, 1, 0}, {2, 640, 480, 500, 25, 1, 0}};
    start.document_facts = {FactText(0, "Start speaking", {{"Person", "A"}}),
                            FactText(8000, "Stop speaking", {{"Person", "A"}})};
    return start;
}

bool ShowsACamera(const std::optional<ee::TParameters>& output) {
    return output && !output->empty() && output->front().Name == "Camera" &&
           (output->front().Value == "1" || output->front().Value == "2");
}

TEST(RuleBase, HalfRealtimeDecidesOnceAndThenKeepsTheOutput) {
    const TPrologSources sources;
    TPrologBridge bridge;
    bridge.SetOutput(TPrologBridge::TOutput::Nothing);
    std::int32_t step_ms = -1;
    bridge.Start(Recording(TMode::HalfRealtime), sources, step_ms);
    EXPECT_EQ(step_ms, 40);  // a negative step becomes the shortest frame

    EXPECT_TRUE(ShowsACamera(bridge.Decide(TMode::HalfRealtime, 0)));
    EXPECT_FALSE(bridge.Decide(TMode::HalfRealtime, 40));  // nothing changed: the goal fails
    EXPECT_TRUE(bridge.CallInitMain());
    EXPECT_TRUE(ShowsACamera(bridge.Decide(TMode::HalfRealtime, 0)));  // decisions forgotten

    // The cameras' controls: the two cameras and the empty one.
    std::vector<std::string> names;
    for (const auto& control : bridge.ReadRuleConfiguration(0))
        names.push_back(control.name);
    EXPECT_EQ(names, (std::vector<std::string>{"1", "2", "-1"}));
}

TEST(RuleBase, RealtimeDecidesFromEventsHandedStepByStep) {
    const TPrologSources sources;
    TPrologBridge bridge;
    bridge.SetOutput(TPrologBridge::TOutput::Nothing);
    std::int32_t step_ms = 40;
    bridge.Start(Recording(TMode::Realtime), sources, step_ms);
    const std::vector<std::string> due = {FactText(0, "Start speaking", {{"Person", "A"}})};
    bool decided = false;
    for (std::int32_t t = 0; t <= 400 && !decided; t += step_ms) {
        TPrologBridge::TBatch batch(bridge);
        bridge.ImportEvents(t == 0 ? due : std::vector<std::string>{}, t);
        decided = ShowsACamera(bridge.Decide(TMode::Realtime, t));
    }
    EXPECT_TRUE(decided);
}

// The rule base writes progress texts and export lines to the engine's standard output;
// none of it may reach the program's standard output unless asked for.
TEST(RuleBase, ProgressAndExportLinesGoOnlyWhereTheOutputSettingSends) {
    const TPrologSources sources;
    struct Case {
        TPrologBridge::TOutput output;
        bool on_stdout, on_stderr;
    };
    const Case cases[] = {
        {TPrologBridge::TOutput::Nothing, false, false},
        {TPrologBridge::TOutput::StandardError, false, true},
        {TPrologBridge::TOutput::StandardOutput, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.output));
        TPrologBridge bridge;
        bridge.SetOutput(c.output);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        std::int32_t step_ms = 40;
        bridge.Start(Recording(TMode::HalfRealtime), sources, step_ms);
        bridge.Decide(TMode::HalfRealtime, 0);
        bridge.StopEngine();  // flushes what the engine still holds
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        const bool out_has = out.find("importing... done.") != std::string::npos &&
                             out.find("event_output(0, [(Camera, ") != std::string::npos;
        const bool err_has = err.find("importing... done.") != std::string::npos &&
                             err.find("event_output(0, [(Camera, ") != std::string::npos;
        EXPECT_EQ(out_has, c.on_stdout) << out;
        EXPECT_EQ(err_has, c.on_stderr) << err;
        if (!c.on_stdout) {
            EXPECT_EQ(out, "");
        }
    }
}

}  // namespace
