/*
 * Steps a real-time editor over sources made in memory and checks its decisions, pictures, sound,
 * sizes and errors. What the rules were asked is read back from the engine as a list of goals with
 * their arguments, logged by a recording rule file; what was decided is read from the result list,
 * newest first. Sources, events and rule files are set before the editor is initialized, and only
 * then is it stepped. Tests that compare several set-ups build a fresh editor for each case, as an
 * initialized one refuses to be initialized again.
 */
#include "editor/rteditor.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "editor_fixture.h"
#include "imaging/effectbasic.h"
#include "imaging/img.h"
#include "imaging/wave.h"
#include "platform/exception.h"

namespace {

using namespace rtfixture;
using TPairs = std::vector<std::pair<std::string, std::string>>;

// Standard pairs can be compared and printed by the test library. Order and repeats are kept, so a
// goal asked twice appears twice.
TPairs Pairs(const ee::TParameters& parameters)
{
    TPairs pairs;
    for (const ee::TParameter& p : parameters)
        pairs.emplace_back(p.Name, p.Value);
    return pairs;
}

// Holds one editor that is set up but not initialized, so each test can still add sources, events
// and rules and choose the mode.
class RTEditorTest : public ::testing::Test {
protected:
    RTEditorTest()
    {
        editor.SetRuleOutput(TPrologBridge::TOutput::Nothing);
        editor.SetResultList(&results);
        editor.OutputTypeIndex = editor.Document.BuiltInTypeFor(TImpExp::btOutput);
    }
    // Only the values that tests vary are passed through; the others are fixed. Nothing is
    // corrected here, so a negative step reaches the editor as it is.
    void Init(int mode, int step, int queue, int detector_queue, int output_size = 0)
    {
        editor.Initialize(mode, step, queue, detector_queue, true, true, 0, output_size);
    }
    // Replaces the list instead of adding to it, so a test can try again with other rules after a
    // failed start. The order of the files is kept.
    void UseRules(std::vector<std::string> files)
    {
        editor.RuleSources.clear();
        for (const std::string& f : files)
            editor.RuleSources.push_back(DataFile(f.c_str()));
    }
    // The recorder's log, goal by goal.
    TPairs Asked() { return Pairs(editor.RuleEngine().QueryPairs("asked_list").value()); }
    // The goals asked at one step of the given kind, as their arguments.
    std::vector<std::string> ArgumentsOf(const std::string& goal)
    {
        // Arguments stay in the order of asking, with repeats, so a time asked twice or left out
        // shows in the comparison.
        std::vector<std::string> arguments;
        for (const auto& [g, a] : Asked())
            if (g == goal)
                arguments.push_back(a);
        return arguments;
    }
    // Nothing is skipped and no picture is taken out, so the pictures of these steps stay in the
    // queue.
    void Steps(int count)
    {
        for (int i = 0; i < count; ++i)
            editor.Step(false, false);
    }

    // Declared before the editor, which holds its address: members are destroyed in reverse order,
    // so the list is still there while the editor goes.
    TRTEditor::TResultList results;
    TRTEditor editor;
};

// ---- the lag of the decisions and of the detected events ----

TEST_F(RTEditorTest, DecisionsLagByBothQueuesAndEventsReachTheRulesEachStep)
{
    // The expected lists cover nine steps of 40 ms, T = 0 to 320. The decisions lag by (queue +
    // detector_queue) * 40 ms: (5 + 2) * 40 = 280, which leaves only T = 280 and T = 320 to
    // decide, for 0 and 40.
    struct Case {
        int mode, queue, detector_queue;
        const char* decide_goal;
        std::vector<std::string> decided;    // arguments of the decision goal over 9 steps
        std::vector<std::string> generated;  // arguments of real_time_generate
    };
    const Case cases[] = {
        {TRTEditor::ModeHalfRT, 0, 0, "main_step",
         {"0", "40", "80", "120", "160", "200", "240", "280", "320"}, {}},
        // D = 280: the first decision at T = 280 is for 0.
        {TRTEditor::ModeRT, 5, 2, "realtime_step",
         {"0", "40"},
         {"0", "40", "80", "120", "160", "200", "240", "280", "320"}},
        // The detected events wait 2 steps: generation runs from T = 80 for T - 80.
        {TRTEditor::ModeRTDetectors, 5, 2, "realtime_step",
         {"0", "40"},
         {"0", "40", "80", "120", "160", "200", "240"}},
    };
    for (const Case& c : cases) {
        // Has to be declared ahead of the editor that writes to it, so that it is destroyed after
        // it.
        TRTEditor::TResultList list;
        TRTEditor local;
        local.SetRuleOutput(TPrologBridge::TOutput::Nothing);
        local.SetResultList(&list);
        AddSource(local, {});
        local.RuleSources = {DataFile("recorder.pl")};
        local.Initialize(c.mode, 40, c.queue, c.detector_queue, true, true, 0, 0);
        for (int i = 0; i < 9; ++i)
            local.Step(false, false);
        std::vector<std::string> decided, generated;
        const TParameters asked = local.RuleEngine().QueryPairs("asked_list").value();
        for (const auto& [goal, argument] : Pairs(asked)) {
            if (goal == c.decide_goal)
                decided.push_back(argument);
            if (goal == "real_time_generate")
                generated.push_back(argument);
        }
        EXPECT_EQ(decided, c.decided) << "mode " << c.mode;
        EXPECT_EQ(generated, c.generated) << "mode " << c.mode;
        // Each decision is listed, newest first, as an "Output" fact of the decided time (in
        // "RT + Detectors" among the detected events' facts).
        std::vector<std::string> outputs;
        // Searching backwards from position 0 can match only at the start of the line, which makes
        // this a plain prefix test.
        for (const std::string& line : list)
            if (line.rfind("event_output(", 0) == 0)
                outputs.push_back(line);
        // Stops the test on a mismatch, because front and back below must not be called on an
        // empty vector.
        ASSERT_EQ(outputs.size(), c.decided.size());
        EXPECT_EQ(outputs.back(), "event_output(0, [(camera, 1), (asked, 0)]).");
        EXPECT_EQ(outputs.front(), "event_output(" + c.decided.back() + ", [(camera, 1), (asked, " +
                                       c.decided.back() + ")]).");
    }
}

TEST_F(RTEditorTest, PicturesShowTheFramesOfTheDecidedTime)
{
    AddSource(editor, {1});
    AddSource(editor, {2});
    UseRules({"recorder.pl", "switch.pl"});
    Init(TRTEditor::ModeHalfRT, 40, 2, 0);  // D = 80
    std::vector<uint32_t> shown;
    for (int i = 0; i < 8; ++i) {
        editor.Step(false, false);
        // Taking one picture after each step ties entry i of the list to the step at T = 40 * i.
        std::unique_ptr<TImg> picture = editor.PopPicture();
        ASSERT_TRUE(picture);
        shown.push_back(Shown(*picture));
    }
    // Before T = 80 the default output (no camera: black); then the frame of T - 80. The
    // goal fails for 40 and 80 (T = 120, 160), so camera 1 stays; camera 2 from 120 on.
    const std::vector<uint32_t> expected = {0, 0, 1 << 16 | 0, 1 << 16 | 1, 1 << 16 | 2,
                                            2 << 16 | 3, 2 << 16 | 4, 2 << 16 | 5};
    EXPECT_EQ(shown, expected);
    // The time is that of the next step: eight steps of 40 ms have run, the last at 280.
    EXPECT_EQ(editor.GetTime(), 320);
}

// ---- start, setup and reset ----

TEST_F(RTEditorTest, RealtimeStartStoresTheSetupEventAndHandsItOverAtTimeZero)
{
    AddSource(editor, {1, 16, 12});
    AddSource(editor, {-1, 8, 8});  // not a camera: no fact
    editor.Document.AddEvent(0, "Start speaking", {{"Person", "A"}});
    editor.Document.AddEvent(40, "Start speaking", {{"Person", "B"}});
    UseRules({"recorder.pl"});
    Init(TRTEditor::ModeRT, 40, 0, 0);

    // The two speaking events plus the setup event, which the start has added to the document
    // itself.
    ASSERT_EQ(editor.Document.events.size(), 3u);
    // Each step hands over only what has become due since the one before: the setup event and
    // person A at 0, person B alone at 40. The end of 2000 in the init goal is 50 frames of 40 ms.
    Steps(2);
    EXPECT_EQ(Asked(), (TPairs{
        {"init", "[camera(1,16,12),end(2000),step(40),mode(realtime)]"},
        {"setup_events", "[]"},
        {"import_step", "[event_setup(0,[(key,value)]),event_start_speaking(0,[(person,a)])]"},
        {"real_time_generate", "0"},
        {"realtime_step", "0"},
        {"import_step", "[event_start_speaking(40,[(person,b)])]"},
        {"real_time_generate", "40"},
        {"realtime_step", "40"},
    }));

    // Reset: time 0, "init_main" before the next step, nothing asserted again, and the
    // document's events are handed over once more from the start.
    editor.Reset(1, 0);
    EXPECT_EQ(editor.GetTime(), 0);
    // The two pictures left by the steps above are dropped, so none from before the reset can be
    // shown after it.
    EXPECT_EQ(editor.PictureQueueLength(), 0);
    Steps(1);
    const TPairs asked = Asked();
    // The log still holds the goals from before the reset, so only its tail is compared. The check
    // keeps end() - 3 inside the list.
    ASSERT_GE(asked.size(), 4u);
    EXPECT_EQ(TPairs(asked.end() - 3, asked.end()),
              (TPairs{{"init_main", "[]"},
                      {"import_step", "[event_setup(0,[(key,value)]),"
                                      "event_start_speaking(0,[(person,a)])]"},
                      {"real_time_generate", "0"}}));  // queue 1: no decision at T = 0
}

TEST_F(RTEditorTest, SizesFollowTheReductionAndTheAspectRatios)
{
    // Frame size and output size are listed apart because the setup ratios can make them differ,
    // as in the last case.
    struct Case {
        const char* name;
        std::vector<std::string> rules;  // empty: mode Pregenerated
        int output_size;
        int frame_width, frame_height, output_width, output_height;
    };
    // The reductions divide both sides of 720 x 576: by 2 for 360 x 288, by 4 for 180 x 144. The
    // second source of 320 x 240 does not change the result.
    const Case cases[] = {
        {"half", {}, TRTEditor::OutputHalf, 360, 288, 360, 288},
        {"quarter", {}, TRTEditor::OutputQuarter, 180, 144, 180, 144},
        // The setup answer's ratios: 576 x 1.777 = 1023.552 -> 1024; 576 x 1.25 = 720.
        {"setup ratios", {"recorder.pl", "aspect.pl"}, TRTEditor::OutputOriginal, 1024, 576, 720,
         576},
    };
    for (const Case& c : cases) {
        TRTEditor local;
        local.SetRuleOutput(TPrologBridge::TOutput::Nothing);
        AddSource(local, {1, 720, 576, 5});
        AddSource(local, {2, 320, 240, 5});
        for (const std::string& f : c.rules)
            local.RuleSources.push_back(DataFile(f.c_str()));
        local.Initialize(c.rules.empty() ? TRTEditor::ModePregenerated : TRTEditor::ModeHalfRT, 40,
                         0, 0, true, true, 0, c.output_size);
        EXPECT_EQ(local.GetFrameWidth(), c.frame_width) << c.name;
        EXPECT_EQ(local.GetFrameHeight(), c.frame_height) << c.name;
        const TRTEditor::TVideoFormat format = local.GetVideoFormat();
        EXPECT_EQ(format.Width, c.output_width) << c.name;
        EXPECT_EQ(format.Height, c.output_height) << c.name;
        // Rate over Scale gives the pictures per second: 25000 / 1000 = 25, one for each step of
        // 40 ms.
        EXPECT_EQ(format.Rate, 25000) << c.name;
        EXPECT_EQ(format.Scale, 1000) << c.name;
        // No step has been taken yet, but a picture is available and already has the output size.
        std::unique_ptr<TImg> picture = local.PopPicture();
        ASSERT_TRUE(picture) << c.name;
        EXPECT_EQ(picture->Width, c.output_width) << c.name;
        EXPECT_EQ(picture->Height, c.output_height) << c.name;
    }
}

// ---- Pregenerated and Auto ----

TEST_F(RTEditorTest, AutoReplaysTheOutputEventsAtTheirTimesPlusTheDelay)
{
    AddSource(editor, {1});
    AddSource(editor, {2});
    // An Output event in the document is what makes Auto choose the replay; without one it runs
    // the rules.
    editor.Document.AddEvent(0, "Output", {{"Camera", "1"}});
    editor.Document.AddEvent(60, "Start speaking", {{"Person", "A"}});  // passed over
    // The small picture is centred towards the lower right, so the top left pixel, the one Shown
    // reads, still belongs to camera 2.
    editor.Document.AddEvent(80, "Output", {{"Camera", "2"}, {"EffectL1", "PIPL1"},
                                            {"PIPL1Camera", "1"}, {"PIPL1CenterX", "0.75"},
                                            {"PIPL1CenterY", "0.75"}, {"PIPL1Ratio", "0.25"}});
    UseRules({"raise.pl"});  // would fail every decision if the engine ran
    Init(TRTEditor::ModeAuto, 40, 1, 0);  // D = 40
    EXPECT_EQ(editor.GetMode(), TRTEditor::TMode::Pregenerated);
    EXPECT_FALSE(editor.IsEngineRunning());
    EXPECT_TRUE(editor.ReadRuleConfiguration(0).empty());
    editor.WriteRuleConfiguration(0, "1", 1.5f);  // nothing to write to

    std::vector<size_t> chain;
    std::vector<uint32_t> shown;
    for (int i = 0; i < 5; ++i) {
        editor.Step(false, false);
        chain.push_back(editor.VideoChain.size());
        std::unique_ptr<TImg> picture = editor.PopPicture();
        ASSERT_TRUE(picture);
        shown.push_back(Shown(*picture));
    }
    // The 80 ms event takes effect at T = 120: basic plus picture-in-picture.
    EXPECT_EQ(chain, (std::vector<size_t>{1, 1, 1, 2, 2}));
    // At T = 40 the delay of 40 leads back to time 0, hence frame 0 of camera 1. The entry before
    // it is the default output and is not compared.
    EXPECT_EQ(shown[1], 1u << 16 | 0);
    EXPECT_EQ(shown[3] >> 16, 2u);
    // Five steps list only two lines: a replayed event is listed once, when it takes effect, and
    // not again while it stays in force.
    EXPECT_EQ(results, (TRTEditor::TResultList{
                           "event_output(80, [(camera, 2), (effectl1, pipl1), (pipl1camera, 1), "
                           "(pipl1centerx, 0.75), (pipl1centery, 0.75), (pipl1ratio, 0.25)]).",
                           "event_output(0, [(camera, 1)])."}));
}

TEST_F(RTEditorTest, AutoWithoutOutputEventsRunsTheRulesWithAllEventsKnown)
{
    AddSource(editor, {1});
    // A document with events, but none of type Output, so there is nothing to replay and Auto
    // turns to the rules.
    editor.Document.AddEvent(500, "Start speaking", {{"Person", "A"}});
    UseRules({"recorder.pl"});
    Init(TRTEditor::ModeAuto, 40, 0, 0);
    EXPECT_EQ(editor.GetMode(), TRTEditor::TMode::HalfRealtime);
    EXPECT_TRUE(editor.IsEngineRunning());
    // Guards front() in the next check, which an empty log would make undefined.
    ASSERT_FALSE(Asked().empty());
    EXPECT_EQ(Asked().front().first, "init");
}

// ---- skipped steps ----

TEST_F(RTEditorTest, SkippedStepQueuesAnEmptyPictureAndSoundAndKeepsTheOutput)
{
    // 16000 sound frames at 8000 Hz last 2 s, as long as the 50 pictures, so neither runs out
    // during the test.
    AddSource(editor, {1, 16, 12, 50, 16000});
    UseRules({"recorder.pl"});
    Init(TRTEditor::ModeHalfRT, 40, 0, 0);
    Steps(1);
    // With both flags set the rules are not asked either: main_step has no entry for 40, and the
    // later steps do not make up for it.
    editor.Step(true, true);
    // The skipped step still counts 40 ms and still fills both queues, which keeps pictures and
    // sound in line with the time.
    EXPECT_EQ(editor.GetTime(), 80);
    EXPECT_EQ(editor.PictureQueueLength(), 2);
    EXPECT_EQ(editor.SoundQueueLength(), 2);
    EXPECT_EQ(ArgumentsOf("main_step"), (std::vector<std::string>{"0"}));
    EXPECT_TRUE(editor.PopPicture());
    EXPECT_FALSE(editor.PopPicture());  // the skipped step's entry
    // A block for each step; the sources hand out the sound up to the step's time, so the
    // second one holds one step of 8000 Hz sound.
    std::unique_ptr<TWave> first = editor.TakeSound();
    std::unique_ptr<TWave> second = editor.TakeSound();
    ASSERT_TRUE(first && second);
    // 8000 Hz for 40 ms is 8000 * 0.04 = 320 sound frames.
    EXPECT_EQ(second->SampleFrames(), 320);
    EXPECT_FALSE(editor.TakeSound());
    // Skip picture alone still asks the rules, and so does the step a paced run skips.
    editor.Step(true, false);
    editor.SkippedStep();
    EXPECT_EQ(ArgumentsOf("main_step"), (std::vector<std::string>{"0", "80", "120"}));
    // Both steps queued an entry without a picture; the two earlier entries were taken out above.
    EXPECT_EQ(editor.PictureQueueLength(), 2);
    // The cast gives null if the first effect is of another kind, hence the check before its
    // camera is read. Camera 1 shows that the decided output outlives the skipped steps.
    const auto* basic = dynamic_cast<const TEffectBasic*>(editor.VideoChain.at(0).get());
    ASSERT_TRUE(basic);
    EXPECT_EQ(basic->Camera, 1);
}

// ---- no media ----

TEST_F(RTEditorTest, WithoutSourcesThereAreNoPicturesNoSoundAndAStepOfOne)
{
    UseRules({"recorder.pl"});
    // With no source there is no frame duration to fall back on, so the negative step becomes 1;
    // the editor below, with a source of 25 frames per second, gets 1000 / 25 = 40.
    Init(TRTEditor::ModeHalfRT, -40, 0, 0);
    EXPECT_EQ(editor.GetStepLength(), 1);
    EXPECT_EQ(Asked().front(), (std::pair<std::string, std::string>{"init",
                                                                     "[end(0),step(1),mode(half_realtime)]"}));
    EXPECT_FALSE(editor.IsVideoOn());
    EXPECT_FALSE(editor.IsSoundOn());
    // Taking from an editor without media gives null instead of raising an error.
    EXPECT_FALSE(editor.PopPicture());
    EXPECT_FALSE(editor.PopSound());

    // Without an engine the negative step becomes the shortest frame duration all the same.
    TRTEditor replay;
    AddSource(replay, {1});
    replay.Initialize(TRTEditor::ModePregenerated, -1, 0, 0, true, true, 0, 0);
    EXPECT_EQ(replay.GetStepLength(), 40);
}

// ---- errors ----

TEST_F(RTEditorTest, EveryErrorNamesItsCause)
{
    // Never initialized: a step and a reset must both be refused, with the same message.
    TRTEditor fresh;
    EXPECT_EQ(MessageOf([&] { fresh.Step(false, false); }), "Editor not initialized!");
    EXPECT_EQ(MessageOf([&] { fresh.Reset(0, 0); }), "Editor not initialized!");
    EXPECT_THROW(fresh.Step(false, false), TError);

    AddSource(editor, {1});
    // These rules raise an error while the editor is being initialized. It has to come out with
    // the engine's own text and leave the editor uninitialized, so that another attempt is
    // possible.
    UseRules({"throws.pl"});
    const std::string raised = MessageOf([&] { Init(TRTEditor::ModeHalfRT, 40, 0, 0); });
    EXPECT_NE(raised.find("Arguments are not sufficiently instantiated"), std::string::npos)
        << raised;
    EXPECT_FALSE(editor.IsInitialized());

    // A later Initialize replaces the engine left over from the failed one.
    UseRules({"recorder.pl", "raise.pl"});
    Init(TRTEditor::ModeHalfRT, 40, 0, 0);
    EXPECT_TRUE(editor.IsInitialized());
    // The refusal leaves the running editor as it was: the step that follows still reaches the
    // rules.
    EXPECT_EQ(MessageOf([&] { Init(TRTEditor::ModeHalfRT, 40, 0, 0); }),
              "Editor already initialized!");
    // An answer that is no list: the engine's type error; the time stays.
    const std::string answer = MessageOf([&] { editor.Step(false, false); });
    EXPECT_NE(answer.find("Type error: `list' expected, found `42' (an integer)"),
              std::string::npos)
        << answer;
    // A failed step does not advance the time, so the next one would ask for the same time again.
    EXPECT_EQ(editor.GetTime(), 0);

    TRTEditor missing;
    missing.SetRuleOutput(TPrologBridge::TOutput::Nothing);
    missing.RuleSources = {"/nonexistent/rules 'quoted'.pl"};
    const std::string consulted =
        MessageOf([&] { missing.Initialize(TRTEditor::ModeRT, 40, 0, 0, true, true, 0, 0); });
    // The path is searched only up to its blank, so the check does not depend on how the engine
    // writes the quotes in its message.
    EXPECT_NE(consulted.find("/nonexistent/rules"), std::string::npos) << consulted;
    EXPECT_NE(consulted.find("does not exist"), std::string::npos) << consulted;
    EXPECT_FALSE(missing.IsInitialized());
}

// ---- rule controls ----

TEST_F(RTEditorTest, RuleControlsReachTheRunningRules)
{
    AddSource(editor, {1});
    UseRules({"recorder.pl"});
    EXPECT_TRUE(editor.ReadRuleConfiguration(0).empty());  // before Initialize
    Init(TRTEditor::ModeHalfRT, 40, 0, 0);
    // Prolog tells predicates apart by their number of arguments, so this fact is separate from
    // the camera(1,16,12) term of the init goal.
    editor.RuleEngine().AssertText("camera(1)");
    std::vector<TRTEditor::TFloatControl> controls = editor.ReadRuleConfiguration(0);
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].name, "1");
    // The value before anything has been written.
    EXPECT_FLOAT_EQ(controls[0].value, 0.25f);
    editor.WriteRuleConfiguration(0, "1", 1.5f);
    editor.WriteRuleConfiguration(0, "1", 2.5f);
    // findall gathers all stored values, so [2.5] proves that the second write replaced the first;
    // a fact left over would give two values. Both numbers are exact in a float and compare
    // without rounding.
    EXPECT_TRUE(editor.RuleEngine().CallText("findall(V, rule_configuration_user(c_const, 1, V), [2.5])"));
}

// ---- decisions ahead ----

// The main_step arguments asked so far, and the "Output" facts of a result list, oldest first.
std::vector<std::string> MainSteps(TRTEditor& editor)
{
    // Going through the editor's engine also takes it back from a thread deciding ahead, so
    // calling this in the middle of a run is part of what is tested.
    std::vector<std::string> times;
    for (const auto& [goal, argument] : Pairs(editor.RuleEngine().QueryPairs("asked_list").value()))
        if (goal == "main_step")
            times.push_back(argument);
    return times;
}

std::vector<std::string> Outputs(const TRTEditor::TResultList& list)
{
    std::vector<std::string> outputs;
    // The list has its newest line first, so walking it backwards gives the order in which the
    // decisions were made.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->rfind("event_output(", 0) == 0)
            outputs.push_back(*it);
    return outputs;
}

TEST_F(RTEditorTest, DecisionsAheadGiveTheSameResultsInTheSameOrder)
{
    // The outputs follow from 40 steps less the queue: 40 - 3 = 37. With switch.pl and a queue of
    // 1, 39 times are asked and two of them get no decision, which also gives 37.
    struct Case {
        int queue;
        std::vector<std::string> rules;
        size_t outputs;  // of 40 steps
    };
    // switch.pl has no decision for 40 and 80 ms.
    const Case cases[] = {
        {0, {"recorder.pl"}, 40}, {3, {"recorder.pl"}, 37}, {1, {"recorder.pl", "switch.pl"}, 37}};
    for (const Case& c : cases) {
        // Index 0 is the run that asks at each step, index 1 the one that decides ahead.
        TRTEditor::TResultList lists[2];
        std::vector<std::vector<uint32_t>> shown(2);
        for (int ahead = 0; ahead < 2; ++ahead) {
            TRTEditor local;
            local.SetRuleOutput(TPrologBridge::TOutput::Nothing);
            local.SetResultList(&lists[ahead]);
            local.SetDecisionsAhead(ahead == 1);
            AddSource(local, {1});
            AddSource(local, {2});
            for (const std::string& f : c.rules)
                local.RuleSources.push_back(DataFile(f.c_str()));
            local.Initialize(TRTEditor::ModeHalfRT, 40, c.queue, 0, true, true, 0, 0);
            for (int i = 0; i < 30; ++i) {
                // A skipped picture still takes its decision.
                local.Step(i == 7, false);
                std::unique_ptr<TImg> picture = local.PopPicture();
                // A missing picture is noted as 0, so both runs keep one entry per step and can be
                // compared place by place.
                shown[ahead].push_back(picture ? Shown(*picture) : 0);
            }
            // Taking the engine back mid-run: every time asked once, in order, no gap.
            MainSteps(local);
            for (int i = 0; i < 10; ++i)
                local.Step(false, false);
            const std::vector<std::string> asked = MainSteps(local);
            const int decided_steps = 40 - c.queue;
            // Deciding ahead may already have asked for times beyond the last step, so there the
            // number is only a lower bound; without it the number must match exactly.
            ASSERT_GE(asked.size(), size_t(decided_steps)) << "ahead " << ahead;
            if (ahead == 0) {
                EXPECT_EQ(asked.size(), size_t(decided_steps));
            }
            // The i-th argument must be 40 * i: a time asked twice or left out would shift all
            // that follow.
            for (size_t i = 0; i < asked.size(); ++i)
                EXPECT_EQ(asked[i], std::to_string(40 * i)) << "ahead " << ahead << " queue " << c.queue;
        }
        EXPECT_EQ(lists[1], lists[0]) << "queue " << c.queue;
        EXPECT_EQ(shown[1], shown[0]) << "queue " << c.queue;
        EXPECT_EQ(Outputs(lists[0]).size(), c.outputs) << "queue " << c.queue;
    }
}

TEST_F(RTEditorTest, ARuleRaisedAheadStopsTheStepOfItsTime)
{
    AddSource(editor, {1});
    UseRules({"recorder.pl", "raise_at_120.pl"});
    editor.SetDecisionsAhead(true);
    Init(TRTEditor::ModeHalfRT, 40, 0, 0);
    // The steps at 0, 40 and 80 must succeed even if the rules have already failed for 120 in
    // advance: the error is kept for the step it belongs to.
    Steps(3);
    const std::string raised = MessageOf([&] { editor.Step(false, false); });
    EXPECT_NE(raised.find("foo"), std::string::npos) << raised;
    // The time stays at the failed step, and only the three decisions before it are listed.
    EXPECT_EQ(editor.GetTime(), 120);
    EXPECT_EQ(Outputs(results).size(), 3u);
    // The thread has ended; the step asks the rules itself and meets the same error.
    EXPECT_EQ(MessageOf([&] { editor.Step(false, false); }), raised);
    // The time 120 appears twice, once for each failed attempt, and nothing after it was asked.
    EXPECT_EQ(MainSteps(editor), (std::vector<std::string>{"0", "40", "80", "120", "120"}));
}

}  // namespace
