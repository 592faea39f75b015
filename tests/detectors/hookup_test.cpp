// The real-time editor in "RT + Detectors" on the composite-detector hook-up: the kind the
// online flag chooses, and the delay of the detector queue on real worker threads.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "detectors/briskdetector.h"
#include "editor/complexhookup.h"
#include "editor/rteditor.h"
#include "framework_fixture.h"

namespace {

using namespace detfixture;
using namespace rtfixture;

// Keeps the asked goals in their recorded order, each as name, space, argument. Goals of other
// names are dropped, so the expected list below needs only these three kinds.
std::vector<std::string> AskedGoals(TRTEditor& editor)
{
    std::vector<std::string> goals;
    const TParameters asked = editor.RuleEngine().QueryPairs("asked_list").value();
    for (const auto& p : asked)
        if (p.Name == "import_step" || p.Name == "real_time_generate" || p.Name == "realtime_step")
            goals.push_back(p.Name + " " + p.Value);
    return goals;
}

// Editing queue 5, detector queue 2, step 40: found events reach the rules from T = 80 on,
// each 80 ms after its time, and the first decision is asked at T = 280 for T' = 0.
TEST(DetectorHookup, EventsReachTheRulesOneDetectorQueueLate)
{
    // The factory ignores its flag, so this test gets its own detector whatever kind would
    // otherwise be chosen.
    auto hookup = std::make_unique<TComplexDetectorHookup>([](bool) {
        auto composite = std::make_unique<TComplexDetector>();
        auto detector = std::make_unique<TSeeingDetector>();
        detector->EventName = "Face";
        // Multiples of the 40 ms step, so the events carry frames 0, 1 and 5.
        detector->ReportAt = {0, 40, 200};
        detector->Dawdle_us = 5000;
        composite->AddDetector(std::move(detector), 1);
        return composite;
    });
    TRTEditor editor({}, std::move(hookup));
    editor.SetRuleOutput(TPrologBridge::TOutput::Nothing);
    TRTEditor::TResultList results;
    editor.SetResultList(&results);
    AddSource(editor, {1});
    editor.RuleSources = {DataFile("recorder.pl")};
    editor.Initialize(TRTEditor::ModeRTDetectors, 40, 5, 2, true, false, 0, 0);
    // Nine steps, T = 0 to 320. The variable only counts them, as Step is given no time.
    for (int time = 0; time <= 320; time += 40)
        editor.Step(false, false);
    // At T = 280 three goals are asked in this order: the import of the event at 200,
    // real_time_generate 200, then realtime_step 0, since 280 - 80 = 200 and 280 - 80 - 5 * 40 =
    // 0. A time without an event, such as 80, has no import_step. The last step, T = 320, adds 240
    // and 40.
    EXPECT_EQ(AskedGoals(editor), (std::vector<std::string>{
                                      "import_step [event_face(0,[(frame,0),(camera,1)])]",
                                      "real_time_generate 0",
                                      "import_step [event_face(40,[(frame,1),(camera,1)])]",
                                      "real_time_generate 40",
                                      "real_time_generate 80",
                                      "real_time_generate 120",
                                      "real_time_generate 160",
                                      "import_step [event_face(200,[(frame,5),(camera,1)])]",
                                      "real_time_generate 200",
                                      "realtime_step 0",
                                      "real_time_generate 240",
                                      "realtime_step 40",
                                  }));
    // A result is written with spaces after the commas and a closing full stop, which the goals
    // above lack.
    EXPECT_EQ(results.back(), "event_face(0, [(frame, 0), (camera, 1)]).");
}

TEST(DetectorHookup, TheOnlineFlagChoosesTheFaceDetectors)
{
    for (bool online : {false, true}) {
        auto hookup = std::make_unique<TComplexDetectorHookup>();
        // Taken before the move, which empties the pointer but leaves the object where it is.
        TComplexDetectorHookup& seen = *hookup;
        TRTEditor editor({}, std::move(hookup));
        editor.SetRuleOutput(TPrologBridge::TOutput::Nothing);
        AddSource(editor, {1});
        editor.RuleSources = {DataFile("recorder.pl")};
        // Set before Initialize, because the detector is examined straight after it.
        editor.SetOnline(online);
        editor.Initialize(TRTEditor::ModeRTDetectors, 40, 0, 1, true, false, 0, 0);
        ASSERT_NE(seen.Detector(), nullptr);
        // The cast gives null for another kind, so one line checks both values of the flag.
        EXPECT_EQ(dynamic_cast<TBriskDetectorDemo*>(seen.Detector()) != nullptr, online);
        EXPECT_EQ(seen.Detector()->IsThreaded(), true);
        for (int i = 0; i < 3; ++i)
            editor.Step(false, false);
    }
}

}  // namespace
