// The detector hook-up as the real-time editor drives it, through a hook-up that records its
// calls and reports events at chosen times.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "editor/rteditor.h"
#include "editor/run.h"
#include "editor_fixture.h"
#include "events/impexp.h"

namespace {

using namespace rtfixture;

// Each call goes into the log as one short line of text, so a test can compare a whole sequence,
// order included, in a single expectation. Finds are scripted by time and kept back until the
// editor collects them.
class TRecordingDetectors : public TDetectorHookup {
public:
    // A reference, since the editor takes ownership of the hook-up while the test goes on reading
    // and clearing the log. The log must outlive the editor, so tests declare it first.
    std::vector<std::string>& calls;
    std::map<int, std::string> finds;  // time -> person of a "Face" event found then

    explicit TRecordingDetectors(std::vector<std::string>& log) : calls(log) {}

    void Create(bool online) override { calls.push_back(online ? "create online" : "create"); }
    // Parameters are written in the order given, so a change of order or a rewritten value shows
    // up in the expected text.
    void SetDetectorParameters(const std::string& name, const TParameters& parameters) override
    {
        std::string text = "configure " + name;
        for (const auto& p : parameters)
            text += " " + p.Name + "=" + p.Value;
        calls.push_back(text);
    }
    void Start(TExtendedSources&, int queue_length) override
    {
        calls.push_back("start " + std::to_string(queue_length));
    }
    void Stop() override { calls.push_back("stop"); }
    void SetDropWhenFull(bool drop) override { calls.push_back(drop ? "drop when full" : "wait when full"); }
    // The lookup needs the exact time of the step: an entry at 40 is found by the step at 40 and
    // by no other. The event stays in the private store; nothing reaches the editor from here.
    void Step(int time_ms, TExtendedSources&) override
    {
        calls.push_back("step " + std::to_string(time_ms));
        if (auto it = finds.find(time_ms); it != finds.end())
            found.AddEvent(time_ms, "Face", {{"Person", it->second}, {"Camera", "1"}});
    }
    void SkipStep(int time_ms, TExtendedSources&) override { calls.push_back("skip " + std::to_string(time_ms)); }
    // Clearing after the append makes each find go out once. Without it, the event of time 0 would
    // be handed over again together with that of 40.
    void MoveEventsTo(TImpExp& target) override
    {
        TImpExp::AppendEvents(target, found);
        found.events.clear();
    }

private:
    TImpExp found;
};

TEST(RTEditorDetectors, DetectedEventsReachTheRulesAfterTheDetectorQueue)
{
    std::vector<std::string> calls;
    auto hookup = std::make_unique<TRecordingDetectors>(calls);
    // Must be set before the hook-up is moved into the editor, which leaves this pointer null.
    hookup->finds = {{0, "a"}, {40, "b"}};
    TRTEditor editor({}, std::move(hookup));
    editor.SetRuleOutput(TPrologBridge::TOutput::Nothing);
    TRTEditor::TResultList results;
    editor.SetResultList(&results);
    // The folder of this name completes a bare configuration file name: faces.cfg becomes
    // /recordings/day1/faces.cfg, while cfg/board.cfg, which has a folder of its own, is passed on
    // as it stands.
    editor.DocumentName = "/recordings/day1/doc.xml";
    AddSource(editor, {1});
    editor.Document.AddEvent(0, "Detector", {{"Name", "Faces"}, {"Camera", "1"}, {"Config", "faces.cfg"}});
    editor.Document.AddEvent(0, "Detector", {{"Name", "Board"}, {"Camera", "2"}, {"Config", "cfg/board.cfg"}});
    // Without a camera the event configures nothing, so the expected calls hold no line for it.
    editor.Document.AddEvent(0, "Detector", {{"Name", "NoCamera"}});
    editor.SetOnline(true);
    editor.RuleSources = {DataFile("recorder.pl")};
    editor.Initialize(TRTEditor::ModeRTDetectors, 40, 0, 2, true, true, 0, 0);

    EXPECT_EQ(calls, (std::vector<std::string>{
                         "create online",
                         "configure Faces Name=Faces Camera=1 Config=/recordings/day1/faces.cfg",
                         "configure Board Name=Board Camera=2 Config=cfg/board.cfg",
                         "start 2"}));
    // Four steps, at T = 0, 40, 80 and 120. A detector queue of 2 steps of 40 ms delays a find by
    // 80 ms, so these are just enough for both finds to come out.
    for (int i = 0; i < 4; ++i)
        editor.Step(false, false);

    // The recorder logs other goals too; only the handing over and the generation matter here, and
    // their order relative to each other is kept.
    std::vector<std::string> imported;
    const TParameters asked = editor.RuleEngine().QueryPairs("asked_list").value();
    for (const auto& p : asked)
        if (p.Name == "import_step" || p.Name == "real_time_generate")
            imported.push_back(p.Name + " " + p.Value);
    // Found at 0 and 40, handed over at 80 and 120, each with real_time_generate of T - 80.
    EXPECT_EQ(imported, (std::vector<std::string>{
                            "import_step [event_face(0,[(person,a),(camera,1)])]",
                            "real_time_generate 0",
                            "import_step [event_face(40,[(person,b),(camera,1)])]",
                            "real_time_generate 40"}));
    // Detected events are listed as they are handed over, beside the decisions.
    EXPECT_EQ(results, (TRTEditor::TResultList{
                           "event_output(40, [(camera, 1), (asked, 40)]).",
                           "event_face(40, [(person, b), (camera, 1)]).",
                           "event_output(0, [(camera, 1), (asked, 0)]).",
                           "event_face(0, [(person, a), (camera, 1)]).",
                       }));

    // Clearing first leaves just what Reset does: a stop, then a start with the new queue length
    // of 1. The detectors are neither created nor configured a second time.
    calls.clear();
    editor.Reset(0, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "start 1"}));
}

TEST(RTEditorDetectors, OtherModesStartTheDetectorsButNeverStepThem)
{
    for (int mode : {TRTEditor::ModeHalfRT, TRTEditor::ModeRT, TRTEditor::ModePregenerated}) {
        std::vector<std::string> calls;
        TRTEditor editor({}, std::make_unique<TRecordingDetectors>(calls));
        editor.SetRuleOutput(TPrologBridge::TOutput::Nothing);
        AddSource(editor, {1});
        editor.Document.AddEvent(0, "Detector", {{"Name", "Faces"}, {"Camera", "1"}});
        editor.RuleSources = {DataFile("recorder.pl")};
        editor.Initialize(mode, 40, 0, 0, true, true, 0, 0);
        editor.Step(false, false);
        // There is no configure line either, although the document holds a complete Detector
        // event: in these modes the hook-up is created and started, and the step adds no call.
        EXPECT_EQ(calls, (std::vector<std::string>{"create", "start 0"})) << "mode " << mode;
    }
}

// An editor in "RT + Detectors" with a detector queue of 1, the calls of its start forgotten.
std::unique_ptr<TRTEditor> EditorWithDetectors(std::vector<std::string>& calls)
{
    auto editor = std::make_unique<TRTEditor>(THubSettings{}, std::make_unique<TRecordingDetectors>(calls));
    editor->SetRuleOutput(TPrologBridge::TOutput::Nothing);
    AddSource(*editor, {1});
    editor->RuleSources = {DataFile("recorder.pl")};
    editor->Initialize(TRTEditor::ModeRTDetectors, 40, 0, 1, true, true, 0, 0);
    // Drops the create and start lines, so that the tests' expectations begin with their own first
    // call.
    calls.clear();
    return editor;
}

TEST(RTEditorDetectors, ASkippedStepGivesTheDetectorsNoFrame)
{
    std::vector<std::string> calls;
    const std::unique_ptr<TRTEditor> owned = EditorWithDetectors(calls);
    TRTEditor& editor = *owned;
    editor.Step(false, false);
    // Both flags set give a skip; with the first alone the detectors still get their step. Time
    // moves on by 40 ms in either case, so the four calls carry 0, 40, 80 and 120.
    editor.Step(true, true);   // a skipped step
    editor.Step(true, false);  // a step without a picture still asks the detectors
    editor.SkippedStep();      // as a paced run skips
    EXPECT_EQ(calls, (std::vector<std::string>{"step 0", "skip 40", "step 80", "skip 120"}));
}

// A run that keeps pace with a clock must never wait for its detectors; one that steps as
// fast as it can (a render) waits, so that its decisions do not change with the load.
TEST(RTEditorDetectors, PacedRunsDropDetectorFramesRatherThanWait)
{
    for (TRun::TPacing pacing : {TRun::TPacing::NoSync, TRun::TPacing::Sync, TRun::TPacing::Audio}) {
        std::vector<std::string> calls;
        const std::unique_ptr<TRTEditor> editor = EditorWithDetectors(calls);
        TRun::TSettings settings;
        settings.Pacing = pacing;
        TRun run(*editor, nullptr, settings);
        // Starting is enough: the choice between waiting and dropping is made here, before a step
        // is taken, so it is the only call in the log.
        run.Start();
        const std::string expected = pacing == TRun::TPacing::NoSync ? "wait when full" : "drop when full";
        EXPECT_EQ(calls, std::vector<std::string>{expected}) << int(pacing);
    }
}

}  // namespace
