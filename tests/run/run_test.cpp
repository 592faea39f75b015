// The run of an edit as every front end has it (editor/run.h), without a window: the skip
// schedule from the frame period and the steps' times, the steps it skips, where the run
// ends and the sound it hands over.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "editor/run.h"
#include "tests/rteditor/editor_fixture.h"

namespace {

using rtfixture::AddSource;

TEST(RunSkips, FromTheFramePeriodAndTheStepsTime)
{
    struct Case {
        int step_ms;      // the frame period comes from the video format of this step
        double took_ms;
        int skips;
    };
    const Case cases[] = {
        {40, 85, 2},     // (1 + 85) / 40
        {40, 38, 0},     // below 97.5 % of a period
        {40, 39, 1},     // from 97.5 % on
        {40, 0, 0},
        {40, 200, 5},
        {33, 66, 2},     // a period of 33.0003 ms
        {1500, 1470, 1},  // below one frame a second: a real period, not 1000 / 0
        {1500, 1400, 0},
        {2000, 5000, 2},
        {40, -5, 0},     // a clock that went back
        {40, std::numeric_limits<double>::quiet_NaN(), 0},
        {40, 1e300, std::numeric_limits<int>::max()},
    };
    for (const Case& c : cases) {
        const TRTEditor::TVideoFormat format{64, 48, 1000000 / c.step_ms, 1000};
        EXPECT_EQ(TRun::SkipsFor(TRun::FramePeriodMs(format), c.took_ms), c.skips)
            << c.step_ms << " ms steps, one took " << c.took_ms;
    }
    EXPECT_EQ(TRun::SkipsFor(0, 85), 0);  // a step of 0: no frame period
    EXPECT_EQ(TRun::FramePeriodMs({64, 48, 0, 1000}), 0.0);
}

// Sound queued when the step began keeps the sound going through that much of the step.
TEST(RunSkips, OnlyTheTimeTheQueuedSoundDoesNotCover)
{
    struct Case {
        double queued_ms;
        double took_ms;
        int skips;
    };
    const Case cases[] = {
        {0, 85, 2},        // nothing queued: the step alone
        {1000, 85, 0},     // a second queued: a long step passes
        {1000, 1100, 2},   // (1 + 100) / 40
        {30, 85, 1},       // (1 + 55) / 40
        {40, 78, 0},       // 38 ms uncovered, below 97.5 % of a period
        {40, 79, 1},
        {-20, 85, 2},      // more played than handed (a front end's rounding): none queued
        {std::numeric_limits<double>::quiet_NaN(), 85, 2},
        {1000, std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TRun::SkipsFor(40, c.took_ms, c.queued_ms), c.skips)
            << c.queued_ms << " ms queued, the step took " << c.took_ms;
}

// An editor on two in-memory cameras of 2 s, its pictures and decisions replayed (no rules).
class RunOnEditor : public ::testing::Test {
protected:
    void Open(int queue = 0, int audio_frames = 0)
    {
        AddSource(editor, {1, 16, 12, 50, audio_frames});
        AddSource(editor, {2, 16, 12, 50, 0});
        editor.Initialize(TRTEditor::ModePregenerated, 40, queue, 0, true, true, 0, 0);
    }
    TRTEditor editor;
    TRTEditor::TResultList results;
};

TEST_F(RunOnEditor, ALateStepSkipsTheNextOnesInSyncAndAudioButNotInNoSync)
{
    Open();
    // How long each step looks to the run's clock, and which steps are to be skipped.
    const std::vector<std::int64_t> took = {85, 0, 0, 0, 39, 0, 10, 120, 0, 0, 0, 0};
    const std::vector<bool> skipped = {false, true, true, false, false, true, false, false, true, true, true, false};
    for (const TRun::TPacing pacing : {TRun::TPacing::Sync, TRun::TPacing::Audio, TRun::TPacing::NoSync}) {
        editor.Reset(0, 0);
        std::int64_t now = 0;
        TRun::TSettings settings;
        settings.Pacing = pacing;
        TRun run(editor, &results, settings, [&] { return now; });
        run.Start();
        for (std::size_t i = 0; i < took.size(); ++i) {
            const TRun::TStep step = run.Next([&](TRun::TStep&) { now += took[i]; });
            const bool expected = pacing != TRun::TPacing::NoSync && skipped[i];
            EXPECT_EQ(step.Skipped, expected) << "step " << i;
            EXPECT_EQ(step.Picture == nullptr, expected) << "step " << i;
            if (i == 0) {
                EXPECT_EQ(run.SkipIndicator(), pacing == TRun::TPacing::NoSync ? 0 : 1);
            }
        }
        EXPECT_EQ(run.Skipped(), pacing == TRun::TPacing::NoSync ? 0 : 6);
        EXPECT_EQ(editor.GetTime(), 40 * int(took.size()));  // skipped steps keep time running
    }
}

TEST_F(RunOnEditor, SoundStillQueuedAtTheFrontEndSparesTheSkips)
{
    Open(0, 8000);  // each step hands over 320 sample frames, 40 ms
    // Four quick steps queue 160 ms; the fifth takes 85 ms.
    const std::vector<std::int64_t> took = {0, 0, 0, 0, 85, 0, 0, 0};
    struct Case {
        const char* name;
        std::int64_t queued_frames;  // what the front end has not played yet, at most
        std::int64_t skipped;
    } cases[] = {
        {"played at once", 0, 2},
        {"all queued", 1 << 30, 0},
        // A step's sound alone: the card is about to run dry, so the late step skips.
        {"one step queued", 320, 2},
        {"two steps queued", 640, 1},  // 85 - 40 ms
    };
    for (const Case& c : cases) {
        editor.Reset(0, 0);
        std::int64_t now = 0;
        TRun::TSettings settings;
        settings.Pacing = TRun::TPacing::Audio;
        TRun run(editor, &results, settings, [&] { return now; });
        std::int64_t handed = 0;
        run.SetSoundPlayed([&] { return std::max<std::int64_t>(0, handed - c.queued_frames); });
        run.Start();
        for (std::size_t i = 0; i < took.size(); ++i) {
            const TRun::TStep step = run.Next([&](TRun::TStep&) { now += took[i]; });
            handed += step.Sound ? step.Sound->SampleFrames() : 0;
        }
        EXPECT_EQ(run.Skipped(), c.skipped) << c.name;
    }
}

TEST_F(RunOnEditor, PrimingStepsWithoutSkippingAndKeepsThePicturesQueued)
{
    Open();
    std::int64_t now = 0;
    TRun::TSettings settings;
    settings.Pacing = TRun::TPacing::Audio;
    TRun run(editor, &results, settings, [&] { now += 500; return now; });
    run.Start();
    run.SetPriming(true);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(run.Next().Picture, nullptr);
    run.SetPriming(false);
    EXPECT_EQ(run.PendingSkips(), 0);
    EXPECT_EQ(editor.PictureQueueLength(), 3);
    // The next step shows the oldest picture, the one of time 0.
    const TRun::TStep step = run.Next();
    ASSERT_NE(step.Picture, nullptr);
    EXPECT_EQ(rtfixture::Shown(*step.Picture) & 0xffff, 0u);
}

TEST_F(RunOnEditor, EndsWhereTheFrontEndsSayAndTheSoundLastsAsLongAsThePictures)
{
    // Camera 1 has 1 s of sound at 8000 a second, so the second half of the run has none.
    const int queue = 3;
    Open(queue, 8000);
    struct Case {
        TRun::TEnd end;
        std::optional<std::int32_t> until_ms;
        bool from_first_decision;
        std::int64_t steps;
    };
    const Case cases[] = {
        {TRun::TEnd::SourcesFinished, {}, false, 50},  // the 50 frames
        {TRun::TEnd::Decided, {}, true, 50 + queue},   // the decisions catch up with the end
        {TRun::TEnd::Decided, 400, true, 10 + queue},  // decided time 400 reached
    };
    for (const Case& c : cases) {
        editor.Reset(queue, 0);
        TRun::TSettings settings;
        settings.End = c.end;
        settings.UntilMs = c.until_ms;
        settings.FromFirstDecision = c.from_first_decision;
        TRun run(editor, &results, settings);
        run.Start();
        std::int64_t handed = 0, sound_frames = 0;
        while (!run.Ended()) {
            const TRun::TStep step = run.Next();
            EXPECT_EQ(step.Lead, step.Index < queue);
            if (c.from_first_decision && step.Lead) {
                EXPECT_EQ(step.Picture, nullptr);
                EXPECT_EQ(step.Sound, nullptr);
                continue;
            }
            ++handed;
            if (step.Sound)
                sound_frames += step.Sound->SampleFrames();
        }
        EXPECT_EQ(run.Steps(), c.steps);
        if (const std::unique_ptr<TWave> rest = run.FinalSilence())
            sound_frames += rest->SampleFrames();
        EXPECT_EQ(sound_frames, handed * 40 * 8000 / 1000) << "steps handed: " << handed;
    }
}

TEST_F(RunOnEditor, TheSoundCardNeverGetsAnEmptyBlock)
{
    Open(0, 8000);
    TRun::TSettings settings;
    settings.Pacing = TRun::TPacing::Audio;
    TRun run(editor, &results, settings);
    run.Start();
    // The step at time 0 has no sound of its own.
    for (int i = 0; i < 40 && !run.Ended(); ++i) {
        const TRun::TStep step = run.Next();
        ASSERT_NE(step.Sound, nullptr) << "step " << i;
        EXPECT_GT(step.Sound->SampleFrames(), 0) << "step " << i;
    }
}

TEST_F(RunOnEditor, NewDecisionsComeOldestFirstOnceEach)
{
    Open();
    TRun run(editor, &results, {});
    results.push_front("event_output(0, [(camera, 1)]).");
    results.push_front("event_output(40, [(camera, 2)]).");
    EXPECT_EQ(run.TakeNewDecisions(),
              (std::vector<std::string>{"event_output(0, [(camera, 1)]).", "event_output(40, [(camera, 2)])."}));
    EXPECT_TRUE(run.TakeNewDecisions().empty());
    results.push_front("event_output(80, [(camera, 1)]).");
    EXPECT_EQ(run.TakeNewDecisions(), std::vector<std::string>{"event_output(80, [(camera, 1)])."});
    // Cleared and refilled: read afresh.
    results.clear();
    results.push_front("event_output(0, [(camera, 2)]).");
    EXPECT_EQ(run.TakeNewDecisions(), std::vector<std::string>{"event_output(0, [(camera, 2)])."});
}

}  // namespace
