#pragma once
// Who speaks when, found from the microphones: one sound track per person, cut into 10 ms
// frames, each frame judged on its own track (voice there at all: the WebRTC voice detector
// or energy above an adaptive noise floor, with hysteresis) and against the other tracks (a
// person's voice also reaches the others' microphones, some decibels lower: a track counts
// only while it is near the loudest one). A run starts a turn only once its last half second
// bears the marks of speech (TSpeechMarks: a pitch in the human range that glides, a spectrum
// that moves, no note held as music holds it): a ringing, a beep, an alarm, a chime, a click,
// a knock or a burst of noise starts none, however loud and long. Runs of speech shorter than
// the minimum are noises; pauses shorter than the minimum silence stay inside the turn, and so
// does a pause under another microphone's sound that is no speech.
//
// The same TVoiceActivity serves a whole file read at once (AnalyseTracks) and live sound
// handed over step by step (Push, Advance): start and stop changes come out as soon as they
// are certain, stamped with the time they happened, which is up to the minimum speech or the
// time the marks of speech took (start) or the minimum silence (stop) earlier.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "events/events.h"

class TImpExp;
class TAVFile;

struct TVoiceSettings {
    enum TDetector { DetectorEnergy = 0, DetectorWebRtc = 1 };
    int Detector = DetectorEnergy;
    int MinSpeech_ms = 250;   // less voiced time than this in a run is a noise
    int MinSilence_ms = 500;  // a pause at least this long ends a turn
    float OnsetDb = 12.0f;    // above the noise floor: speech begins
    float OffsetDb = 6.0f;    // above the noise floor: speech goes on
    float DominanceDb = 8.0f; // a track speaks only while at most this much below the loudest
    float MinLevelDb = -60.0f;// quieter frames (dB of full scale) are never speech
    int WebRtcLikelihood = 2; // 0 (very low) to 3 (high) likelihood of declaring voice
};

// One found turn of one track, in milliseconds of the track's time; Stop is past the last
// voiced frame.
struct TSpeechInterval {
    int Track = 0;
    int32_t Start_ms = 0;
    int32_t Stop_ms = 0;
};

struct TSpeechChange {
    int32_t Time_ms = 0;
    int Track = 0;
    bool Start = false;
};

class TVoiceActivity {
public:
    static constexpr int kFrame_ms = 10;
    static constexpr int kRate = 16000;  // every track is analysed at this rate

    explicit TVoiceActivity(const TVoiceSettings& settings = {});
    ~TVoiceActivity();
    TVoiceActivity(const TVoiceActivity&) = delete;
    TVoiceActivity& operator=(const TVoiceActivity&) = delete;

    // Adds a track; returns its number (0, 1, ...). Only before the first Push.
    int AddTrack();
    int TrackCount() const;
    const TVoiceSettings& Settings() const { return settings_; }

    // Sound of one track: interleaved signed 16-bit samples of that many channels and rate.
    // channel 0 mixes every channel to one; 1..channels takes that one. Sound of any rate
    // and any block size may come; it is resampled to kRate and cut into frames.
    void Push(int track, const int16_t* samples, int sample_frames, int channels, int sample_rate,
              int channel);
    // Judges every frame that all tracks have complete; returns the changes found, oldest first.
    std::vector<TSpeechChange> Advance();
    // After the last Push: the frames left (a track that ran short counts as silent) and a
    // stop for every turn still open.
    std::vector<TSpeechChange> Finish();

    // Milliseconds of sound judged so far.
    int32_t Judged_ms() const;
    // Per judged frame of a track: whether it was voiced after the bleed test (before the
    // minimum durations); kept only when asked for, for measuring.
    void KeepFrames(bool keep) { keep_frames_ = keep; }
    const std::vector<uint8_t>& Frames(int track) const;

private:
    struct TTrack;
    TVoiceSettings settings_;
    std::vector<std::unique_ptr<TTrack>> tracks_;
    int64_t frame_ = 0;  // frames judged
    bool keep_frames_ = false;

    void JudgeFrame(std::vector<TSpeechChange>& out, const std::vector<float>& level,
                    const std::vector<bool>& voice, const std::vector<bool>& present);
};

// Pairs the changes of a track into intervals, oldest first.
std::vector<TSpeechInterval> ChangesToIntervals(const std::vector<TSpeechChange>& changes);

// Where a track's sound comes from: a media file, one of its channels (from 1; 0 mixes all).
struct TMicrophone {
    std::string Person;
    std::string Path;
    int Channel = 0;
    int32_t Offset_ms = 0;  // the document's time at which the sound begins
};

// Reads "PERSON=PATH[#CHANNEL]" or "PERSON=camera:N[#CHANNEL]" (camera gets N, else -1).
// Only a '#' followed by digits alone names a channel; other '#' belong to the path. Throws
// TError saying what is wrong.
TMicrophone ParseMicrophone(const std::string& text, int& camera);

// Opens path for sound on the engine's backends and checks the channel. Throws Exception
// naming the file: "cannot read sound from PATH", "PATH has no channel N (it has M)",
// "PATH holds no sound".
std::unique_ptr<TAVFile> OpenMicrophone(const TMicrophone& microphone);

// Reads every microphone through to its end and returns the intervals found (Track indexes
// microphones). progress(done_ms, total_ms) is called now and then when given.
std::vector<TSpeechInterval> AnalyseMicrophones(
    const std::vector<TMicrophone>& microphones, const TVoiceSettings& settings,
    const std::function<void(int64_t, int64_t)>& progress = {},
    std::vector<std::vector<uint8_t>>* frames = nullptr);

// Replaces the speaking events of document ("Start speaking" and "Stop speaking") by the
// intervals, each "Person" from microphones[Track].Person, times converted to the document's
// unit (frames count by the first source's rate).
void ReplaceSpeakingEvents(TImpExp& document, const std::vector<TSpeechInterval>& intervals,
                           const std::vector<TMicrophone>& microphones);
