/*
 * Wraps the editor's steps in a run that front ends can pull one step at a time. Start empties the
 * queues and sets the clocks; then the caller alternates Ended and Next, and FinalSilence closes
 * the sound. Next picks a full or a skipped step, takes one picture and one sound block from the
 * editor's queues, and turns the time the step took into pending skips for later calls. Sound is
 * kept level by two running totals, steps counted and sample frames handed over, which SoundOf and
 * FinalSilence compare through SoundDue.
 */
#include "editor/run.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "media/camfile.h"
#include "media/sources.h"

namespace {

std::int64_t SteadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The editor is held by reference and the list by plain pointer, here and in the editor, so both
// must outlive the run.
TRun::TRun(TRTEditor& editor, TRTEditor::TResultList* results, TSettings settings, TClock clock)
    : editor_(editor), results_(results), settings_(settings),
      clock_(clock ? std::move(clock) : TClock(SteadyMilliseconds))
{
    editor_.SetResultList(results_);
}

TRun::~TRun()
{
    if (cameras_started_)
        TCameraDllHandler::Instance().StopAll();
}

bool TRun::IsLive(const TExtendedSource& source) { return source.Live; }

bool TRun::HasLiveSource(const TRTEditor& editor)
{
    for (int i = 0; i < editor.Sources.Count(); ++i)
        if (IsLive(editor.Sources[i]))
            return true;
    return false;
}

double TRun::FramePeriodMs(const TRTEditor::TVideoFormat& format)
{
    return format.Rate > 0 ? 1000.0 * format.Scale / format.Rate : 0.0;
}

int TRun::SkipsFor(double period_ms, double step_ms)
{
    // Written as negations so that a NaN also ends here, as does the negative time left when
    // queued sound exceeds the step.
    if (!(period_ms > 0) || !(step_ms >= 0))
        return 0;
    // With a period of 40 ms, a step of 38 ms gives 39 / 40 and no skip, 39 ms gives 40 / 40 and
    // one, 100 ms gives 101 / 40 and two.
    const double l = (0.025 * period_ms + step_ms) / period_ms;
    return l >= double(INT_MAX) ? INT_MAX : int(l);
}

int TRun::SkipsFor(double period_ms, double step_ms, double queued_ms)
{
    // A step of 100 ms with 70 ms queued counts as 30 ms, which costs no skip at a period of 40
    // ms.
    return SkipsFor(period_ms, queued_ms > 0 ? step_ms - queued_ms : step_ms);
}

void TRun::Start()
{
    // The length is tested first because PopPicture on an empty queue would run a step.
    while (editor_.PictureQueueLength() > 0)
        editor_.PopPicture();
    while (editor_.SoundQueueLength() > 0)
        editor_.TakeSound();
    pending_skips_ = 0;
    skip_indicator_ = 0;
    live_ = HasLiveSource(editor_);
    if (live_) {
        TCameraDllHandler::Instance().StartAll();
        cameras_started_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kWarmUpMs));
    }
    DropDetectorFramesIfLive();
    // Read after the warm-up, so that the cameras' waiting time does not make the first steps
    // late.
    wall_start_ms_ = clock_();
    wall_steps_ = 0;
    step_starts_.clear();
    running_ = true;
}

void TRun::SetPacing(TPacing pacing)
{
    settings_.Pacing = pacing;
    DropDetectorFramesIfLive();
}

void TRun::DropDetectorFramesIfLive()
{
    editor_.SetDetectorsDropWhenFull(live_ || settings_.Pacing != TPacing::NoSync);
}

void TRun::Stop()
{
    if (cameras_started_)
        TCameraDllHandler::Instance().StopAll();
    cameras_started_ = false;
    running_ = false;
}

void TRun::Restart()
{
    steps_ = 0;
    skipped_ = 0;
    pending_skips_ = 0;
    skip_indicator_ = 0;
    ended_at_ = -1;
    end_known_ = false;
    sound_steps_ = 0;
    sound_frames_ = 0;
    sound_played_from_ = 0;
    wall_start_ms_ = clock_();
    wall_steps_ = 0;
    step_starts_.clear();
}

void TRun::SetSoundPlayed(std::function<std::int64_t()> played_frames)
{
    sound_played_ = std::move(played_frames);
    sound_played_from_ = sound_frames_;
}

int TRun::PeriodMs() const { return std::max(1, editor_.GetStepLength()); }

std::int64_t TRun::LeadSteps() const
{
    return std::int64_t(editor_.GetQueueLength()) + editor_.GetDetectorQueueLength();
}

// Also records when the sources were first seen ended, so a call left out before a step can move
// the end later. With 15 lead steps and the end seen at step 100, it turns true at step 115.
bool TRun::Ended()
{
    // The editing clock would overflow.
    if (editor_.GetTime() > INT_MAX - std::abs(editor_.GetStepLength()))
        return true;
    if (settings_.End == TEnd::SourcesFinished)
        return editor_.Sources.AllFinished();
    if (settings_.UntilMs)
        return std::int64_t(editor_.GetTime()) - editor_.GetDecisionDelay() >= *settings_.UntilMs;
    // Looked up once and kept until Restart.
    if (!end_known_) {
        // A step at or after the sources' end shows no frame; sources that loop never end.
        loops_ = false;
        for (int i = 0; i < editor_.Sources.Count(); ++i)
            loops_ = loops_ || (editor_.Sources[i].Loop && editor_.Sources[i].IsReading(TAVFile::StreamVideo));
        end_ms_ = editor_.Sources.GetEndTime();
        end_known_ = true;
    }
    const bool ended = editor_.Sources.AllFinished() || (!loops_ && end_ms_ > 0 && editor_.GetTime() >= end_ms_);
    if (ended_at_ < 0 && ended)
        ended_at_ = steps_;
    return ended_at_ >= 0 && steps_ >= ended_at_ + LeadSteps();
}

TRun::TStep TRun::Next(const std::function<void(TStep&)>& handle)
{
    TStep step;
    step.Index = steps_;
    step.Lead = steps_ < LeadSteps();
    // Priming steps are not paced: filling the buffers runs faster than playing and must schedule
    // no skips.
    const bool paced = settings_.Pacing != TPacing::NoSync && !priming_;
    std::int64_t a = 0;
    double queued_ms = 0;
    std::int64_t started = 0;
    if (!paced) {
        // A live camera cannot be read faster than it captures.
        if (live_ && settings_.Pacing == TPacing::NoSync)
            WaitForWallClock();
        // Taken after the wait, so that waiting does not count into the picture's latency.
        started = clock_();
        editor_.Step(settings_.SkipPictures, false);
    } else {
        if (settings_.WaitForClock && settings_.Pacing == TPacing::Sync)
            WaitForWallClock();
        // The sound beyond the next step's own covers this one: with less queued the card
        // is about to run dry, and a run that spared its skips then would fall behind the
        // sound step by step.
        queued_ms = std::max(0.0, QueuedSoundMs() - FramePeriodMs(editor_.GetVideoFormat()));
        a = clock_();
        started = a;
        skip_indicator_ = 0;
        if (pending_skips_ > 0) {
            editor_.SkippedStep();
            --pending_skips_;
            ++skipped_;
            step.Skipped = true;
        } else {
            editor_.Step(settings_.SkipPictures, false);
        }
    }
    ++steps_;
    ++wall_steps_;
    step_starts_.push_back(started);
    // With 2 lead steps, the starts of steps 5, 6 and 7 are kept at step 7, and the front is step
    // 5, whose frames the picture shows. Early in a run the front is simply the first step.
    while (std::int64_t(step_starts_.size()) > LeadSteps() + 1)
        step_starts_.pop_front();
    step.ReadMs = step_starts_.front();
    // While the sound card is primed the pictures stay queued: those shown later keep with
    // the sound it has buffered.
    if (!priming_)
        step.Picture = editor_.PopPicture();
    // Taken even when it is not handed over, so that the sound queue does not grow.
    std::unique_ptr<TWave> wave = editor_.TakeSound();
    // A lead step bypasses SoundOf, so it adds nothing to the sound due.
    if (settings_.FromFirstDecision && step.Lead) {
        step.Picture.reset();
    } else if (settings_.Sound) {
        step.Sound = SoundOf(std::move(wave));
    }
    if (handle)
        handle(step);
    if (paced) {
        // Skipped steps are measured too, and their skips add to those still pending.
        const int l = SkipsFor(FramePeriodMs(editor_.GetVideoFormat()), double(clock_() - a), queued_ms);
        if (l > 0)
            ++skip_indicator_;
        pending_skips_ += l;
    }
    return step;
}

void TRun::WaitForWallClock()
{
    // Counted from the start of the run rather than from the last step, so that one late step does
    // not shift all later ones.
    const std::int64_t due = wall_start_ms_ + wall_steps_ * std::max(1, editor_.GetStepLength());
    const std::int64_t now = clock_();
    if (due > now)
        std::this_thread::sleep_for(std::chrono::milliseconds(due - now));
}

std::int64_t TRun::SoundDue() const
{
    const TRTEditor::TAudioFormat format = editor_.GetAudioFormat();
    // Computed from the total, so that fractions do not add up: 10 steps of 33 ms at 44100 Hz are
    // 14553 frames, while ten rounded steps would give 14550.
    return sound_steps_ * editor_.GetStepLength() * format.SampleRate / 1000;
}

double TRun::QueuedSoundMs() const
{
    const TRTEditor::TAudioFormat format = editor_.GetAudioFormat();
    if (!sound_played_ || !settings_.Sound || !editor_.IsSoundOn() || format.SampleRate <= 0)
        return 0;
    // At 48000 Hz, 9600 frames handed over and 4800 played leave 100 ms.
    return double(sound_frames_ - sound_played_from_ - sound_played_()) * 1000.0 / format.SampleRate;
}

std::unique_ptr<TWave> TRun::SoundOf(std::unique_ptr<TWave> wave)
{
    if (!editor_.IsSoundOn())
        return nullptr;
    const TRTEditor::TAudioFormat format = editor_.GetAudioFormat();
    // A step's sound is the sources' since the step before: the silence a step lacks is
    // owed from the steps handed over before it.
    const std::int64_t due = SoundDue();
    // Counted after due is read, so this step's own length falls due only at the next one. At 40
    // ms and 48000 Hz an empty first step owes nothing; a second empty one gets 1920 frames of
    // silence.
    ++sound_steps_;
    // A block with another channel count is treated as no sound, since its samples would not fit
    // the format.
    const bool valid = wave && wave->SampleFrames() > 0 && wave->Channels == format.Channels;
    const std::int64_t frames = valid ? wave->SampleFrames() : 0;
    std::int64_t silence = std::max<std::int64_t>(0, due - sound_frames_ - frames);
    // This silence is handed over ahead of its time; counting it below makes later steps owe that
    // much less.
    if (frames + silence == 0 && settings_.Pacing == TPacing::Audio)
        silence = std::max<std::int64_t>(1, std::int64_t(editor_.GetStepLength()) * format.SampleRate / 1000);
    sound_frames_ += frames + silence;
    if (silence == 0)
        return valid ? std::move(wave) : nullptr;
    const std::size_t frame_bytes = 2 * std::size_t(format.Channels);
    auto block = std::make_unique<TWave>(format.Channels, format.SampleRate,
                                         int((frames + silence) * std::int64_t(frame_bytes)), nullptr, true);
    if (frames > 0)
        std::memcpy(block->Data, wave->Data, std::size_t(frames) * frame_bytes);
    std::memset(block->Data + std::size_t(frames) * frame_bytes, 0, std::size_t(silence) * frame_bytes);
    return block;
}

std::unique_ptr<TWave> TRun::FinalSilence()
{
    if (!settings_.Sound || !editor_.IsSoundOn())
        return nullptr;
    // Every counted step is due by now, the last one included. A second call finds nothing left,
    // as the silence is added to the total.
    const std::int64_t silence = SoundDue() - sound_frames_;
    if (silence <= 0)
        return nullptr;
    const TRTEditor::TAudioFormat format = editor_.GetAudioFormat();
    const std::size_t bytes = std::size_t(silence) * 2 * std::size_t(format.Channels);
    auto block = std::make_unique<TWave>(format.Channels, format.SampleRate, int(bytes), nullptr, true);
    std::memset(block->Data, 0, bytes);
    sound_frames_ += silence;
    return block;
}

std::vector<std::string> TRun::TakeNewDecisions()
{
    std::vector<std::string> lines;
    if (!results_)
        return lines;
    // A list that shrank or whose oldest line changed was cleared and refilled.
    if (results_->size() < decisions_seen_ || (decisions_seen_ > 0 && results_->back() != oldest_decision_))
        decisions_seen_ = 0;
    if (results_->empty())
        return lines;
    if (decisions_seen_ == 0)
        oldest_decision_ = results_->back();
    // New lines sit at the front: with 5 lines and 3 seen, index 1 is taken before index 0, the
    // older first.
    for (std::size_t i = results_->size() - decisions_seen_; i-- > 0;)
        lines.push_back((*results_)[i]);
    decisions_seen_ = results_->size();
    return lines;
}
