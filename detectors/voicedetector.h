#pragma once
// TVoiceDetector ("Voice"): the speaking turns of TVoiceActivity found live, from the sound
// that the sources hand out step by step. The document names the microphones in a "Detector"
// event of that name, one parameter "Mic1", "Mic2", ... each, in the form montavo-cli listen
// takes: "PERSON=camera:N[#CHANNEL]" (the sound of the source of camera N, the newest step's
// block) or "PERSON=PATH[#CHANNEL]" (a file of its own, read in step with the clock; a
// relative path is looked for from the working folder, then beside the sources' files, where
// microphone recordings lie with the cameras'). "MinSpeech", "MinSilence" (ms),
// "Onset", "Dominance" (dB) and "Voice" ("energy" or "webrtc") change the settings.
//
// It finds "Start speaking" and "Stop speaking" events with "Person", stamped with the time
// the change happened: a start comes about the minimum speech after it, a stop the minimum
// silence after it. Without "Mic" parameters it finds nothing. Runs on the editor's thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "detectors/detector.h"

class TExtendedSources;
class TAVFile;
class TVoiceActivity;

class TVoiceDetector : public TDetector {
public:
    TVoiceDetector();
    ~TVoiceDetector() override;

    // Forgets the events and the sound heard; the parameters are read again at the next step.
    void Reset() override;
    // The sound up to time_ms: every source block of the step that ends at time_ms (the
    // newest ring slot) and as much of every microphone file.
    void ProcessSound(std::int32_t time_ms, TExtendedSources& sources);

private:
    struct TMic {
        std::string Person;
        int Camera = -1;  // -1: a file
        int Channel = 0;
        std::unique_ptr<TAVFile> File;
        int64_t Read = 0;  // sample frames
        int Rate = 16000;
    };
    std::vector<TMic> Mics;
    std::unique_ptr<TVoiceActivity> Activity;
    bool Configured = false;
    std::int32_t LastTime = 0;
    std::int32_t Base = 0;  // the clock's time when the sound began

    void Configure();
    void Emit(const std::vector<struct TSpeechChange>& changes);
};
