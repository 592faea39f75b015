#pragma once
// TRun: runs an edit on a TRTEditor for any front end (the desktop program's window, and
// montavo-cli's play, render, decide and export). It starts the cameras and waits for a live
// one to warm up, keeps the clock of the pacing, schedules skipped steps for late ones, finds
// the end of the run, keeps each step's sound whole (silence for a step without sound) and
// follows the result list as it grows. What it hands over per step (TStep) is for the
// front end to consume: a window shows the picture, the sound card plays the sound, an
// encoder writes both.
//
// The pacings: "No sync" steps as fast as the front end asks (with a live source no faster
// than the wall clock, which the camera captures by); "Sync" is stepped by the front end's
// timer every PeriodMs(); "Audio" by the sound card, each finished buffer pulling a step. In
// the last two a step that took too long schedules skipped steps (SkipsFor), which compose
// no picture and give the detectors no frame but keep the rules, sound and time running.
//
// Every call on the editor's thread. The editor must be initialised before Start.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/rteditor.h"
#include "imaging/img.h"
#include "imaging/wave.h"

class TExtendedSource;

class TRun {
public:
    enum class TPacing { NoSync, Sync, Audio };
    enum class TEnd {
        // Every source has reached its end (the desktop program).
        SourcesFinished,
        // The clock has reached the end of the last source that does not loop (or every source
        // has ended) and the decisions have caught up with it, D = (queue + detector queue) x
        // step later; with UntilMs, once the decided time T - D reaches it (montavo-cli).
        Decided,
    };
    struct TSettings {
        TPacing Pacing = TPacing::NoSync;
        TEnd End = TEnd::SourcesFinished;
        std::optional<std::int32_t> UntilMs;  // only with TEnd::Decided
        // Each step's sound is handed over (silence of its length when it has none); off, it
        // is dropped.
        bool Sound = true;
        // Steps compose no picture (the decisions alone are wanted).
        bool SkipPictures = false;
        // The steps before the first decided one (they show times before 0) hand over
        // nothing, and the sound counts from the first decided step: a file then starts at
        // the recording's time 0.
        bool FromFirstDecision = false;
        // "Sync" without a front end's timer: each step first waits for the wall clock to
        // reach its time (a late one does not wait, and the skips it scheduled catch up).
        bool WaitForClock = false;
    };
    using TClock = std::function<std::int64_t()>;  // milliseconds, steady

    // What one step hands over; the consumer owns it.
    struct TStep {
        std::int64_t Index = 0;  // the steps run before it
        bool Skipped = false;    // composed no picture (TRTEditor::SkippedStep)
        bool Lead = false;       // before the first decided step
        std::unique_ptr<TImg> Picture;  // null when skipped, without video or for a lead step
        // With Settings.Sound and the editor's sound on: the step's block (a step's sound is
        // what the sources played since the step before), completed with silence up to the
        // sound of the steps handed over before it. Null when nothing is due, except in
        // "Audio", whose puller never gets an empty block (that would end the playing).
        std::unique_ptr<TWave> Sound;
        // The clock when the step that took the picture's source frames from the sources
        // began (LeadSteps() steps before, as the editing queue holds them): where the
        // picture's latency counts from.
        std::int64_t ReadMs = 0;
    };

    // results: the front end's result list, given to the editor (null: none is kept).
    // clock: none gives a steady clock.
    TRun(TRTEditor& editor, TRTEditor::TResultList* results, TSettings settings, TClock clock = {});
    // Stops the cameras if they still run.
    ~TRun();
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;

    // A live source: a camera, which captures in real time and cannot be read ahead.
    static bool IsLive(const TExtendedSource& source);
    static bool HasLiveSource(const TRTEditor& editor);
    // The frame period in milliseconds of a video format (rate / scale frames a second), as
    // a real number: a step above 1000 ms has less than one frame a second. 0 for rate 0.
    static double FramePeriodMs(const TRTEditor::TVideoFormat& format);
    // The steps to skip after one that took step_ms, with a frame period of period_ms: the
    // whole periods it took, counting one from 97.5 % of a period on. 0 for a period of 0.
    static int SkipsFor(double period_ms, double step_ms);
    // The same with queued_ms of sound handed over and not yet played when the step began:
    // that much of its time keeps the sound going and costs no skip.
    static int SkipsFor(double period_ms, double step_ms, double queued_ms);
    // How long a live camera is given to deliver its first frames after it is started.
    static constexpr int kWarmUpMs = 1000;

    // Before the first step (and after a Stop): empties the editor's queues; with a live
    // source starts every camera and waits kWarmUpMs; begins the pacing afresh (no pending
    // skips, the wall clock from now).
    void Start();
    // Stops every camera; Start goes on from the editor's current time.
    void Stop();
    bool Running() const { return running_; }
    // A paced run, and any with a live source, never waits for the detectors.
    void SetPacing(TPacing pacing);
    TPacing Pacing() const { return settings_.Pacing; }
    // "Sync": the interval of the front end's timer.
    int PeriodMs() const;

    // True once the run has ended by Settings.End (or the editing clock would overflow). Ask
    // it before each step.
    bool Ended();
    // One step, paced: in "No sync" a full step (after waiting for the wall clock with a live
    // source); in "Sync" and "Audio" a skipped step while skips are pending, else a full one
    // whose time schedules the skips. While priming, a full step without measuring whose
    // picture stays in the editor's queue.
    // handle, when given, gets the step before its time is taken, so that what it does with
    // the picture (a window showing it) counts into the time that schedules skips.
    TStep Next(const std::function<void(TStep&)>& handle = {});
    // At the end: the silence still due for the steps handed over, so that the sound lasts
    // as long as the pictures (null when none is due).
    std::unique_ptr<TWave> FinalSilence();
    // "Audio": set while the sound card's buffers are first filled (paused).
    void SetPriming(bool priming) { priming_ = priming; }
    bool Priming() const { return priming_; }
    // After the editor's Reset: counting, skipping and the end start afresh.
    void Restart();
    // The sample frames the front end has played of the sound handed over from this call on;
    // of the sound queued, what lies beyond a frame period's spares a late step its skips
    // (a device opened now counts from 0), asked before each paced step; none: all of it, so
    // no sound counts as queued.
    void SetSoundPlayed(std::function<std::int64_t()> played_frames);

    // The lines the editor added to the result list since the last call, oldest first (all
    // of them again after the list was cleared).
    std::vector<std::string> TakeNewDecisions();

    std::int64_t Steps() const { return steps_; }
    std::int64_t Skipped() const { return skipped_; }
    std::int64_t PendingSkips() const { return pending_skips_; }
    // 1 when the last step scheduled skips, else 0.
    int SkipIndicator() const { return skip_indicator_; }
    std::int64_t LeadSteps() const;

private:
    void WaitForWallClock();
    std::unique_ptr<TWave> SoundOf(std::unique_ptr<TWave> wave);
    void DropDetectorFramesIfLive();
    std::int64_t SoundDue() const;
    double QueuedSoundMs() const;

    TRTEditor& editor_;
    TRTEditor::TResultList* results_;
    TSettings settings_;
    TClock clock_;
    bool running_ = false;
    bool cameras_started_ = false;
    bool live_ = false;
    bool priming_ = false;
    std::int64_t wall_start_ms_ = 0;
    std::int64_t wall_steps_ = 0;  // steps since Start, for the wall clock
    std::int64_t steps_ = 0;
    std::int64_t skipped_ = 0;
    std::int64_t pending_skips_ = 0;
    int skip_indicator_ = 0;
    std::int64_t ended_at_ = -1;  // steps_ when the sources were first seen ended
    bool end_known_ = false;
    bool loops_ = false;
    std::int32_t end_ms_ = 0;
    std::int64_t sound_steps_ = 0;   // steps whose sound is due
    std::int64_t sound_frames_ = 0;  // sample frames handed over
    std::function<std::int64_t()> sound_played_;
    std::int64_t sound_played_from_ = 0;  // sound_frames_ when sound_played_ was set
    std::size_t decisions_seen_ = 0;
    std::string oldest_decision_;
    std::deque<std::int64_t> step_starts_;  // of the last LeadSteps() + 1 steps
};
