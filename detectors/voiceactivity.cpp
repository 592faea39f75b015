#include "detectors/voiceactivity.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include "detectors/speechmarks.h"
#include "events/impexp.h"
#include "media/avfile.h"
#include "media/devices.h"
#include "platform/exception.h"

namespace {

constexpr int kFrameSamples = TVoiceActivity::kRate * TVoiceActivity::kFrame_ms / 1000;
constexpr float kSilentDb = -100.0f;
// The noise floor is the quietest frame of the last few seconds, kept as the minimum of each
// block of frames: steady noise is learnt within the window, and the pauses between words keep
// a long turn from raising it.
constexpr int kFloorBlockFrames = 20;
// The window is 15 blocks of 20 frames, 300 frames in all. Louder noise raises the floor only once
// the quieter blocks have left the window.
constexpr int kFloorBlocks = 15;

// The marks of speech are looked for in the last half second of a track's voiced frames:
// enough of them with a pitch in the human range, a pitch that glides as a voice's does (a
// tone or a note holds it, a clatter has none) and a spectrum that moves from sound to sound
// (a ringing or a chord keeps it).
constexpr int kMarkFrames = 50;
constexpr float kMinPitch_hz = 70, kMaxPitch_hz = 400;
constexpr float kMinPeriodicity = 0.5f;
constexpr int kGlideFrames = 5;           // a glide: this many pitched frames on a line ...
constexpr float kGlideResidual = 0.01f;   // ... within this many octaves of it ...
constexpr float kGlideSlope = 0.003f;     // ... moving at least this many octaves a frame
constexpr float kMovingChange = 0.06f;    // the spectrum moved this much in 40 ms
// A note: the pitch held within this many octaves for this many frames (a frame or two off it
// do not end it); a voice never holds it so still so long.
constexpr float kNoteOctaves = 0.02f;
constexpr int kNoteFrames = 25;
// Music holds its notes again and again: after a note, this long passes before a voice counts.
constexpr int kAfterNoteFrames = 150;
constexpr int kSpeechPitched = 10, kSpeechMoving = 5, kSpeechGlides = 5;
// A run that has shown no speech for this long, or no pitch at all for the second, is a sound
// under which another track's pause does not count as one.
constexpr int kNoSpeechFrames = 40;
constexpr int kNoPitchFrames = 15;

struct SwrFree {
    // swr_free wants the address of a pointer and sets it to null; here that is the parameter's
    // own copy.
    void operator()(SwrContext* context) const { swr_free(&context); }
};

// Second-order Butterworth high-pass at 150 Hz (at kRate): rumble and the slow swell of room
// noise carry little speech but make the level of a quiet frame swing by many decibels.
struct THighPassCoefficients {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    THighPassCoefficients()
    {
        const double pi = 3.14159265358979323846;
        const double w = 2 * pi * 150.0 / TVoiceActivity::kRate;
        const double alpha = std::sin(w) / std::sqrt(2.0);
        const double a0 = 1 + alpha;
        b0 = (1 + std::cos(w)) / 2 / a0;
        b1 = -(1 + std::cos(w)) / a0;
        b2 = b0;
        a1 = -2 * std::cos(w) / a0;
        a2 = (1 - alpha) / a0;
    }
};
const THighPassCoefficients kHighPass;

// A track's state of the filter: its last two samples in and out.
struct THighPass {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// One frame of one track to filter: its samples, its filter, where the filtered frame goes and
// its mean power (1 for full scale).
struct TFrameJob {
    const int16_t* samples = nullptr;
    THighPass* filter = nullptr;
    float* out = nullptr;
    double power = 0;
};

// Two tracks' filters in one vector, each lane computing exactly what one track's filter
// alone would: the filter is most of the cost of a frame, and lanes halve it.
using TLanes = double __attribute__((vector_size(16)));

// P pairs of frames through their filters side by side (P chains of steps that wait for each
// other keep the processor busier than one).
template <int P>
void FilterPairs(TFrameJob* jobs)
{
    // All in locals, so that the state stays in registers (a store through out could
    // otherwise be any of it).
    const int16_t* in[2 * P];
    float* out[2 * P];
    const TLanes b0 = {kHighPass.b0, kHighPass.b0}, b1 = {kHighPass.b1, kHighPass.b1},
                 b2 = {kHighPass.b2, kHighPass.b2}, a1 = {kHighPass.a1, kHighPass.a1},
                 a2 = {kHighPass.a2, kHighPass.a2};
    TLanes x1[P], x2[P], y1[P], y2[P], sum[P];
    for (int p = 0; p < P; p++) {
        const THighPass& f = *jobs[2 * p].filter;
        const THighPass& g = *jobs[2 * p + 1].filter;
        in[2 * p] = jobs[2 * p].samples, in[2 * p + 1] = jobs[2 * p + 1].samples;
        out[2 * p] = jobs[2 * p].out, out[2 * p + 1] = jobs[2 * p + 1].out;
        x1[p] = TLanes{f.x1, g.x1}, x2[p] = TLanes{f.x2, g.x2};
        y1[p] = TLanes{f.y1, g.y1}, y2[p] = TLanes{f.y2, g.y2};
        sum[p] = TLanes{0, 0};
    }
    for (int k = 0; k < kFrameSamples; k++) {
#pragma GCC unroll 2
        for (int p = 0; p < P; p++) {
            const TLanes x = {double(in[2 * p][k]), double(in[2 * p + 1][k])};
            const TLanes y = b0 * x + b1 * x1[p] + b2 * x2[p] - a1 * y1[p] - a2 * y2[p];
            x2[p] = x1[p];
            x1[p] = x;
            y2[p] = y1[p];
            y1[p] = y;
            out[2 * p][k] = float(y[0]);
            out[2 * p + 1][k] = float(y[1]);
            sum[p] += y * y;
        }
    }
    for (int p = 0; p < P; p++) {
        for (int lane = 0; lane < 2; lane++) {
            TFrameJob& job = jobs[2 * p + lane];
            job.filter->x1 = x1[p][lane], job.filter->x2 = x2[p][lane];
            job.filter->y1 = y1[p][lane], job.filter->y2 = y2[p][lane];
            job.power = sum[p][lane] / kFrameSamples / (32768.0 * 32768.0);
        }
    }
}

void FilterFrames(TFrameJob* jobs, size_t count)
{
    for (; count >= 4; jobs += 4, count -= 4) FilterPairs<2>(jobs);
    if (count >= 2) {
        FilterPairs<1>(jobs);
        jobs += 2, count -= 2;
    }
    if (count == 1) {
        // Paired with silence, whose lane is thrown away.
        static const int16_t silence[kFrameSamples] = {};
        float ignored[kFrameSamples];
        THighPass idle;
        TFrameJob pair[2] = {jobs[0], {silence, &idle, ignored, 0}};
        FilterPairs<1>(pair);
        jobs[0] = pair[0];
    }
}

// The small addend keeps the logarithm of a silent frame finite: power 0 gives -100 dB, the same
// as kSilentDb, and power 0.01 gives -20 dB.
float Decibels(double power) { return std::max(kSilentDb, float(10.0 * std::log10(power + 1e-10))); }

}  // namespace

struct TVoiceActivity::TTrack {
    std::unique_ptr<SwrContext, SwrFree> swr;
    int swr_rate = 0;
    std::vector<int16_t> mono;     // scratch: this block mixed to one channel
    std::vector<int16_t> pending;  // at kRate, not yet judged
    std::vector<int16_t> resampled;  // scratch: a block at kRate
    size_t pending_begin = 0;
    std::unique_ptr<webrtc::AudioProcessing> vad;
    THighPass filter;
    float filtered[kFrameSamples] = {};  // the next frame through the filter
    double power1 = 0, power2 = 0;  // of the two frames before
    TSpeechMarks marks;
    struct TMarked {
        bool pitched = false, glide = false, moving = false;
        float octave = 0;  // log2 of the pitch
        int64_t frame = -1;
    };
    TMarked recent[kMarkFrames];  // a ring, newest at recent_at
    int recent_at = 0;
    int pitched = 0, glides = 0, moving = 0;  // among recent
    bool speech_seen = false;  // the marks of speech were there during this run
    float note = 0;            // the pitch held, as an octave
    int note_frames = 0, note_misses = 0;
    int64_t last_note = -kAfterNoteFrames - 1;  // the last frame that was part of a held note

    // Holds a value only while block_frames is above 0.
    float block_min = 0;
    int block_frames = 0;
    std::vector<float> blocks;  // minimum of each finished block, newest last
    float floor = kSilentDb;
    bool has_floor = false;  // a first block has been measured

    bool loud = false;  // the hysteresis state of the track's own test
    bool in_run = false, confirmed = false;
    int64_t run_start = 0, last_voiced = 0;
    int quiet = 0;  // frames of silence since last_voiced
    int voiced = 0;
    std::vector<uint8_t> frames;

    size_t Available() const { return (pending.size() - pending_begin) / kFrameSamples; }

    void Feed(const int16_t* samples, size_t count)
    {
        // Erasing waits until at least half of the buffer is used up, so no more samples are moved
        // than are dropped. With 1000 samples it happens from a begin of 500 on.
        if (pending_begin > 0 && pending_begin >= pending.size() / 2) {
            pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(pending_begin));
            pending_begin = 0;
        }
        pending.insert(pending.end(), samples, samples + count);
    }

    void Resample(const int16_t* in, int count, int rate)
    {
        if (rate == kRate && !swr) {
            Feed(in, size_t(count));
            return;
        }
        if (!swr || swr_rate != rate) {
            SwrContext* raw = nullptr;
            AVChannelLayout layout = AV_CHANNEL_LAYOUT_MONO;
            if (swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_S16, kRate, &layout, AV_SAMPLE_FMT_S16,
                                    rate, 0, nullptr) < 0 ||
                swr_init(raw) < 0) {
                swr_free(&raw);
                throw TError("Could not resample sound!");
            }
            swr.reset(raw);
            swr_rate = rate;
        }
        const int room = swr_get_out_samples(swr.get(), count);
        if (room <= 0) return;
        resampled.resize(static_cast<size_t>(room));
        uint8_t* out_planes[1] = {reinterpret_cast<uint8_t*>(resampled.data())};
        const uint8_t* in_planes[1] = {reinterpret_cast<const uint8_t*>(in)};
        const int made = swr_convert(swr.get(), out_planes, room, count > 0 ? in_planes : nullptr, count);
        if (made < 0) throw TError("Could not resample sound!");
        Feed(resampled.data(), size_t(made));
    }

    // The next frame, to be filtered (FilterFrames) and then taken by NextFrame.
    TFrameJob FrameJob()
    {
        return {pending.data() + pending_begin, &filter, filtered, 0};
    }

    // Level and the voice detector's word on the next frame, filtered by job; the frame is used up.
    void NextFrame(const TFrameJob& job, float& level, bool& voice)
    {
        const int16_t* samples = job.samples;
        const double power = job.power;
        marks.Add(filtered, kFrameSamples);
        // Over three frames: one quiet 10 ms between syllables neither ends a word nor makes
        // a noise frame stand out.
        level = Decibels((power + power1 + power2) / 3);
        power2 = power1;
        power1 = power;
        voice = true;
        if (vad) {
            webrtc::AudioFrame frame;
            frame.UpdateFrame(0, 0, samples, kFrameSamples, kRate, webrtc::AudioFrame::kNormalSpeech,
                              webrtc::AudioFrame::kVadUnknown, 1);
            voice = vad->ProcessStream(&frame) == webrtc::AudioProcessing::kNoError &&
                    vad->voice_detection()->stream_has_voice();
        }
        pending_begin += kFrameSamples;
    }

    // Takes the marks of the newest frame (measured only when the frame may be speech);
    // true while the recent frames bear the marks of speech.
    bool Mark(bool measure, int64_t frame)
    {
        TMarked now;
        now.frame = frame;
        if (measure) {
            const TFrameMarks m = marks.Measure();
            now.pitched = m.Periodicity >= kMinPeriodicity && m.Pitch_hz >= kMinPitch_hz && m.Pitch_hz <= kMaxPitch_hz;
            now.octave = now.pitched ? std::log2(m.Pitch_hz) : 0;
            now.moving = now.pitched && m.Change >= kMovingChange;
        }
        if (now.pitched) {
            // A line through the last frames' pitch, x from -2 to 2.
            float y[kGlideFrames];
            bool all = true;
            for (int n = 0; n < kGlideFrames - 1 && all; n++) {
                const TMarked& before = recent[(recent_at - n + kMarkFrames) % kMarkFrames];
                all = before.pitched;
                y[kGlideFrames - 2 - n] = before.octave;
            }
            y[kGlideFrames - 1] = now.octave;
            if (all) {
                float mean = 0, slope = 0, residual = 0;
                for (float v : y) mean += v / kGlideFrames;
                for (int n = 0; n < kGlideFrames; n++) slope += float(n - 2) * (y[n] - mean) / 10;
                for (int n = 0; n < kGlideFrames; n++) {
                    const float e = y[n] - mean - slope * float(n - 2);
                    residual += e * e / kGlideFrames;
                }
                now.glide = std::abs(slope) >= kGlideSlope && residual <= kGlideResidual * kGlideResidual;
            }
        }
        if (now.pitched && note_frames > 0 && std::abs(now.octave - note) <= kNoteOctaves) {
            note_frames++;
            note_misses = 0;
        } else if (note_frames == 0 || ++note_misses >= 2) {
            note = now.octave;
            note_frames = now.pitched ? 1 : 0;
            note_misses = 0;
        }
        if (note_frames >= kNoteFrames) last_note = frame;
        recent_at = (recent_at + 1) % kMarkFrames;
        TMarked& old = recent[recent_at];
        pitched += int(now.pitched) - int(old.pitched);
        glides += int(now.glide) - int(old.glide);
        moving += int(now.moving) - int(old.moving);
        old = now;
        return pitched >= kSpeechPitched && moving >= kSpeechMoving && glides >= kSpeechGlides &&
               frame - last_note > kAfterNoteFrames;
    }

    // The oldest recent frame with a pitch in the human range.
    int64_t FirstPitched() const
    {
        int64_t first = -1;
        for (const TMarked& m : recent)
            if (m.pitched && (first < 0 || m.frame < first)) first = m.frame;
        return first;
    }

    void Learn(float level)
    {
        // The first frame of a block replaces the old minimum whatever its level.
        if (block_frames == 0 || level < block_min) block_min = level;
        if (++block_frames == kFloorBlockFrames) {
            blocks.push_back(block_min);
            if (blocks.size() > size_t(kFloorBlocks)) blocks.erase(blocks.begin());
            block_frames = 0;
            // The floor can rise only here, when a block is finished. Between blocks a quieter
            // frame lowers it at once: with a floor of -60, a frame at -65 makes it -65, and its
            // block then keeps that value in the window.
            floor = *std::min_element(blocks.begin(), blocks.end());
            has_floor = true;
        } else if (has_floor) {
            floor = std::min(floor, level);
        }
    }
};

TVoiceActivity::TVoiceActivity(const TVoiceSettings& settings) : settings_(settings) {}

TVoiceActivity::~TVoiceActivity() = default;

int TVoiceActivity::AddTrack()
{
    // The returned index names the track in Push, in Frames and in the changes. Tracks belong
    // before the first judged frame, because a later one has its first sample placed at the
    // current frame and not at time 0.
    auto track = std::make_unique<TTrack>();
    if (settings_.Detector == TVoiceSettings::DetectorWebRtc) {
        track->vad.reset(webrtc::AudioProcessing::Create());
        if (!track->vad) throw TError("Could not start the voice detector!");
        webrtc::VoiceDetection* detection = track->vad->voice_detection();
        detection->Enable(true);
        // The setting is clamped before the cast, so the enumeration never gets a value outside 0
        // to 3.
        detection->set_likelihood(
            webrtc::VoiceDetection::Likelihood(std::clamp(settings_.WebRtcLikelihood, 0, 3)));
        detection->set_frame_size_ms(kFrame_ms);
    }
    tracks_.push_back(std::move(track));
    return int(tracks_.size()) - 1;
}

int TVoiceActivity::TrackCount() const { return int(tracks_.size()); }

int32_t TVoiceActivity::Judged_ms() const
{
    // Capped at the largest 32-bit number, reached after about 24.8 days of sound.
    return int32_t(std::min<int64_t>(frame_ * kFrame_ms, std::numeric_limits<int32_t>::max()));
}

const std::vector<uint8_t>& TVoiceActivity::Frames(int track) const { return tracks_.at(size_t(track))->frames; }

void TVoiceActivity::Push(int track, const int16_t* samples, int sample_frames, int channels, int sample_rate,
                          int channel)
{
    // An unknown track number throws std::out_of_range, before the block is looked at.
    TTrack& t = *tracks_.at(size_t(track));
    if (sample_frames <= 0 || channels <= 0 || sample_rate <= 0) return;
    // Channels count from 1. A channel of 0 or below takes the mean of all channels.
    if (channel > channels) throw TError("No such channel!");
    t.mono.resize(size_t(sample_frames));
    if (channels == 1) {
        std::memcpy(t.mono.data(), samples, size_t(sample_frames) * sizeof(int16_t));
    } else if (channel >= 1) {
        // The samples are interleaved: for channel 2 of a stereo block, sample frame 3 is at 3 * 2
        // + 1 = 7.
        for (int k = 0; k < sample_frames; k++) t.mono[size_t(k)] = samples[size_t(k) * channels + size_t(channel - 1)];
    } else {
        for (int k = 0; k < sample_frames; k++) {
            // Summed as int, since two samples of 30000 would overflow 16 bits; their mean, 30000,
            // fits again.
            int sum = 0;
            for (int c = 0; c < channels; c++) sum += samples[size_t(k) * channels + size_t(c)];
            t.mono[size_t(k)] = int16_t(sum / channels);
        }
    }
    t.Resample(t.mono.data(), sample_frames, sample_rate);
}

std::vector<TSpeechChange> TVoiceActivity::Advance()
{
    std::vector<TSpeechChange> out;
    if (tracks_.empty()) return out;
    size_t ready = std::numeric_limits<size_t>::max();
    for (const auto& track : tracks_) ready = std::min(ready, track->Available());
    std::vector<float> level(tracks_.size());
    std::vector<bool> voice(tracks_.size()), present(tracks_.size(), true);
    std::vector<TFrameJob> jobs(tracks_.size());
    for (size_t n = 0; n < ready; n++) {
        for (size_t k = 0; k < tracks_.size(); k++) jobs[k] = tracks_[k]->FrameJob();
        FilterFrames(jobs.data(), jobs.size());
        for (size_t k = 0; k < tracks_.size(); k++) {
            bool v = false;
            tracks_[k]->NextFrame(jobs[k], level[k], v);
            voice[k] = v;
        }
        JudgeFrame(out, level, voice, present);
    }
    return out;
}

std::vector<TSpeechChange> TVoiceActivity::Finish()
{
    for (const auto& track : tracks_)
        if (track->swr) track->Resample(nullptr, 0, track->swr_rate);
    std::vector<TSpeechChange> out = Advance();
    std::vector<float> level(tracks_.size());
    std::vector<bool> voice(tracks_.size()), present(tracks_.size());
    for (;;) {
        bool any = false;
        for (size_t k = 0; k < tracks_.size(); k++) {
            present[k] = tracks_[k]->Available() > 0;
            level[k] = kSilentDb;
            voice[k] = false;
            if (present[k]) {
                TFrameJob job = tracks_[k]->FrameJob();
                FilterFrames(&job, 1);
                bool v = false;
                tracks_[k]->NextFrame(job, level[k], v);
                voice[k] = v;
                any = true;
            }
        }
        if (!any) break;
        JudgeFrame(out, level, voice, present);
    }
    for (size_t k = 0; k < tracks_.size(); k++) {
        TTrack& t = *tracks_[k];
        if (t.in_run && t.confirmed)
            out.push_back({int32_t((t.last_voiced + 1) * kFrame_ms), int(k), false});
        t.in_run = t.confirmed = false;
    }
    return out;
}

void TVoiceActivity::JudgeFrame(std::vector<TSpeechChange>& out, const std::vector<float>& level,
                                const std::vector<bool>& voice, const std::vector<bool>& present)
{
    const int min_speech = std::max(1, (settings_.MinSpeech_ms + kFrame_ms - 1) / kFrame_ms);
    const int min_silence = std::max(1, (settings_.MinSilence_ms + kFrame_ms - 1) / kFrame_ms);
    // First each track on its own: is it above its noise floor? Until the first block has
    // shown the floor nothing counts.
    float loudest = kSilentDb, loudest_voice = kSilentDb;
    for (size_t k = 0; k < tracks_.size(); k++) {
        TTrack& track = *tracks_[k];
        const float floor = track.has_floor ? track.floor : 0.0f;
        track.loud = present[k] && level[k] > settings_.MinLevelDb &&
                     level[k] > floor + (track.loud ? settings_.OffsetDb : settings_.OnsetDb);
        // A microphone's own steady noise, however loud, is no voice to compare with.
        if (!track.loud) continue;
        loudest = std::max(loudest, level[k]);
        // Nor, for ending a turn, is a sound that has gone on for a while without the marks of
        // speech (unless a voice may be beginning in it): what it hides is no pause.
        const int64_t age = track.in_run && !track.confirmed ? frame_ - track.run_start : 0;
        const bool not_speech = (age >= kNoSpeechFrames && track.pitched < kSpeechPitched / 2) ||
                                (age >= kNoPitchFrames && track.pitched == 0);
        if (!not_speech) loudest_voice = std::max(loudest_voice, level[k]);
    }
    const int64_t t = frame_++;
    for (size_t k = 0; k < tracks_.size(); k++) {
        TTrack& track = *tracks_[k];
        bool voiced = false, strong = false, hidden = false;
        if (present[k]) {
            const float floor = track.has_floor ? track.floor : 0.0f;
            // Another's voice reaches this microphone far below the loudest track.
            voiced = track.loud && voice[k] && level[k] >= loudest - settings_.DominanceDb;
            // Only a sound that is no speech is louder: this track may be speaking under it.
            hidden = !voiced && track.loud && voice[k] && level[k] >= loudest_voice - settings_.DominanceDb;
            // The turn ends where its sound was last clearly above the noise, not where its
            // fading tail sinks into it.
            strong = voiced && level[k] > floor + settings_.OnsetDb;
            track.Learn(level[k]);
        }
        const bool speech = track.Mark(voiced, t);
        if (keep_frames_) track.frames.push_back(voiced ? 1 : 0);
        // A run begins and is kept alive by clear frames; weaker voiced frames between them
        // count towards its length.
        if (strong && !track.in_run) {
            track.in_run = true;
            track.confirmed = false;
            track.run_start = t;
            track.voiced = 0;
            track.speech_seen = false;
        }
        if (!track.in_run) continue;
        // A run that began as another sound begins as a turn where the voice's pitch came in.
        if (speech && !track.speech_seen && t - track.run_start >= kMarkFrames)
            track.run_start = std::max(track.run_start, track.FirstPitched());
        track.speech_seen = track.speech_seen || speech;
        if (strong) {
            track.last_voiced = t;
            track.quiet = 0;
        } else if (!hidden) {
            track.quiet++;  // a pause hidden under another sound is no pause
        }
        // Sound that never bore the marks of speech starts no turn, however long and loud.
        if (voiced && ++track.voiced >= min_speech && !track.confirmed && track.speech_seen) {
            track.confirmed = true;
            out.push_back({int32_t(track.run_start * kFrame_ms), int(k), true});
        }
        if (!strong && track.quiet >= min_silence) {
            if (track.confirmed) out.push_back({int32_t((track.last_voiced + 1) * kFrame_ms), int(k), false});
            track.in_run = track.confirmed = false;
        }
    }
}

std::vector<TSpeechInterval> ChangesToIntervals(const std::vector<TSpeechChange>& changes)
{
    std::vector<TSpeechInterval> intervals;
    // Holds at most one open start per track. A second start before the stop is ignored, as is a
    // stop without a start, and a start that is never stopped gives no interval.
    std::vector<std::pair<int, int32_t>> open;  // track, start
    for (const TSpeechChange& change : changes) {
        auto it = std::find_if(open.begin(), open.end(), [&](const auto& o) { return o.first == change.Track; });
        if (change.Start) {
            if (it == open.end()) open.push_back({change.Track, change.Time_ms});
        } else if (it != open.end()) {
            intervals.push_back({change.Track, it->second, change.Time_ms});
            open.erase(it);
        }
    }
    // The intervals were added in the order of their stops, so a long turn can come after a
    // shorter one that began later. Equal starts keep the order of their stops.
    std::stable_sort(intervals.begin(), intervals.end(),
                     [](const TSpeechInterval& a, const TSpeechInterval& b) { return a.Start_ms < b.Start_ms; });
    return intervals;
}

TMicrophone ParseMicrophone(const std::string& text, int& camera)
{
    // Stays -1 for an ordinary path, so the caller can tell a file from a camera.
    camera = -1;
    // The first '=' divides the text, so a path may contain further ones. "A=talk.wav#2" gives
    // person A, path talk.wav and channel 2.
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
        throw TError("a microphone is PERSON=PATH[#CHANNEL], not '" + text + "'");
    TMicrophone mic;
    mic.Person = text.substr(0, equals);
    std::string where = text.substr(equals + 1);
    // The last '#' counts as a channel mark only when nothing but digits follows it; a path such
    // as "take#b.wav" stays whole.
    const size_t hash = where.rfind('#');
    if (hash != std::string::npos && hash + 1 < where.size() &&
        where.find_first_not_of("0123456789", hash + 1) == std::string::npos) {
        const std::string digits = where.substr(hash + 1);
        // The length is tested first, so std::stol gets at most six digits and cannot overflow.
        if (digits.size() > 6 || std::stol(digits) < 1)
            throw TError("channels count from 1, not '" + digits + "'");
        mic.Channel = int(std::stol(digits));
        where.resize(hash);
    }
    static constexpr std::string_view kCamera = "camera:";
    if (where.compare(0, kCamera.size(), kCamera) == 0) {
        const std::string number = where.substr(kCamera.size());
        // Nine digits at most always fit in an int.
        if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
            throw TError("camera:N needs a camera number, not '" + where + "'");
        // The path keeps its "camera:N" text; the number goes only into the output parameter.
        camera = int(std::stol(number));
    }
    // Catches "A=#2", which has text after the '=' but nothing left once the channel is cut off.
    if (where.empty()) throw TError("a microphone needs a path in '" + text + "'");
    mic.Path = where;
    return mic;
}

std::unique_ptr<TAVFile> OpenMicrophone(const TMicrophone& microphone)
{
    const std::string& path = microphone.Path;
    std::error_code error;
    // With the error code, a path that cannot be examined counts as no file instead of throwing a
    // filesystem_error.
    if (!std::filesystem::is_regular_file(path, error))
        throw Exception(path + ": no such file");
    std::unique_ptr<TAVFile> file = OpenMediaFile(path, TAVFile::StreamAudio);
    if (!file || !(file->GetStreams() & TAVFile::StreamAudio))
        throw Exception("cannot read sound from " + path);
    const TAVFile::TAudioFormat format = file->GetAudioFormat();
    // AnalyseMicrophones divides by both numbers, so neither may be 0.
    if (format.Channels <= 0 || format.SampleRate <= 0) throw Exception("cannot read sound from " + path);
    if (microphone.Channel < 0 || microphone.Channel > format.Channels)
        throw Exception(path + " has no channel " + std::to_string(microphone.Channel) + " (it has " +
                        std::to_string(format.Channels) + ")");
    if (file->GetAudioLength() <= 0) throw Exception(path + " holds no sound");
    return file;
}

std::vector<TSpeechInterval> AnalyseMicrophones(const std::vector<TMicrophone>& microphones,
                                                const TVoiceSettings& settings,
                                                const std::function<void(int64_t, int64_t)>& progress,
                                                std::vector<std::vector<uint8_t>>* frames)
{
    struct TReader {
        std::unique_ptr<TAVFile> file;
        TAVFile::TAudioFormat format{};
        int64_t read = 0;  // sample frames
        bool ended = false;
    };
    std::vector<TReader> readers;
    TVoiceActivity activity(settings);
    activity.KeepFrames(frames != nullptr);
    int64_t total_ms = 0;
    for (const TMicrophone& microphone : microphones) {
        TReader reader;
        reader.file = OpenMicrophone(microphone);
        reader.format = reader.file->GetAudioFormat();
        // The longest recording gives the total for the progress. The length is widened first,
        // because two hours at 48000 Hz times 1000 is far beyond 32 bits.
        total_ms = std::max<int64_t>(total_ms, int64_t(reader.file->GetAudioLength()) * 1000 / reader.format.SampleRate);
        readers.push_back(std::move(reader));
        // Readers and tracks are added together, so one index serves readers, tracks and
        // microphones.
        activity.AddTrack();
    }
    std::vector<TSpeechChange> changes;
    auto take = [&](std::vector<TSpeechChange>&& found) { changes.insert(changes.end(), found.begin(), found.end()); };
    int64_t reported = -1;
    for (;;) {
        // The track furthest behind reads next, so all stay close and little waits in memory.
        TReader* next = nullptr;
        size_t index = 0;
        for (size_t k = 0; k < readers.size(); k++) {
            TReader& r = readers[k];
            if (r.ended) continue;
            // Compared in milliseconds, as the rates may differ: 44100 frames at 44100 Hz and
            // 48000 at 48000 Hz are equally far. On a tie the earlier microphone reads.
            if (!next || r.read * 1000 / r.format.SampleRate < next->read * 1000 / next->format.SampleRate) {
                next = &r;
                index = k;
            }
        }
        if (!next) break;
        if (next->file->GetAudioPosition() >= next->file->GetAudioLength()) {
            next->ended = true;
            continue;
        }
        int size = 0;
        const uint8_t* data = next->file->GetAudio(size);
        // Two bytes per sample and channel: 4096 bytes of stereo are 1024 sample frames.
        const int count = size / (2 * next->format.Channels);
        // A read that brings nothing ends the reader; otherwise it would stay furthest behind and
        // be chosen forever.
        if (count <= 0) {
            next->ended = true;
            continue;
        }
        activity.Push(int(index), reinterpret_cast<const int16_t*>(data), count, next->format.Channels,
                      next->format.SampleRate, microphones[index].Channel);
        next->read += count;
        take(activity.Advance());
        // Calls back only when the judged time has entered another whole second, not after every
        // block.
        if (progress && activity.Judged_ms() / 1000 != reported) {
            reported = activity.Judged_ms() / 1000;
            progress(activity.Judged_ms(), total_ms);
        }
    }
    // A recording that ended early holds Advance back, so the remaining part of the longer ones is
    // judged here.
    take(activity.Finish());
    if (progress) progress(total_ms, total_ms);
    if (frames) {
        frames->clear();
        for (int k = 0; k < activity.TrackCount(); k++) frames->push_back(activity.Frames(k));
    }
    std::vector<TSpeechInterval> intervals = ChangesToIntervals(changes);
    for (TSpeechInterval& interval : intervals) {
        // Up to here the times count from the start of each recording; the offset is added once
        // starts and stops are paired.
        interval.Start_ms += microphones[size_t(interval.Track)].Offset_ms;
        interval.Stop_ms += microphones[size_t(interval.Track)].Offset_ms;
    }
    return intervals;
}

void ReplaceSpeakingEvents(TImpExp& document, const std::vector<TSpeechInterval>& intervals,
                           const std::vector<TMicrophone>& microphones)
{
    const int32_t start_type = document.BuiltInTypeFor(TImpExp::btStartSpeaking);
    const int32_t stop_type = document.BuiltInTypeFor(TImpExp::btStopSpeaking);
    // Removes the speaking events of every person, also of those without a microphone in the list.
    std::erase_if(document.events, [&](const std::unique_ptr<ee::TEvent>& event) {
        return event->Type == start_type || event->Type == stop_type;
    });
    auto unit = [&](int32_t ms) {
        // Times stay in milliseconds unless the document counts in frames and has a source; the
        // camera of its first source then gives the conversion.
        if (!document.TimeInFrames || document.sources.empty()) return ms;
        return document.ConvertTime(document.sources.front().Camera, ms, false, true);
    };
    for (const TSpeechInterval& interval : intervals) {
        // The track number indexes this list, so it must be the one the intervals were made from,
        // in the same order.
        const std::string& person = microphones.at(size_t(interval.Track)).Person;
        for (const auto& [type, time] : {std::pair{start_type, interval.Start_ms}, std::pair{stop_type, interval.Stop_ms}}) {
            auto event = std::make_unique<ee::TEvent>();
            event->Type = type;
            event->Time = unit(time);
            event->Parameters = {{"Person", person}};
            document.InsertEvent(std::move(event));
        }
    }
}
