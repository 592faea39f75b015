#pragma once
// The marks of speech in the newest 32 ms of a sound track at 16 kHz: its pitch (the period
// of the normalised autocorrelation, corrected for the window, in the way of Boersma's
// method), how periodic it is there, and how far the spectrum between 100 and 4000 Hz has
// moved since the measurement four before (a voice moves from sound to sound; a tone, a
// ringing or a held chord keeps it).

#include <cstdint>
#include <memory>

struct TFrameMarks {
    float Pitch_hz = 0;      // the fundamental; 0 when there is no period at all
    float Periodicity = 0;   // normalised autocorrelation at that period, up to 1
    float Change = 0;        // 1 minus the cosine of the band amplitudes now and then: 0 none
};

class TSpeechMarks {
public:
    static constexpr int kRate = 16000;
    static constexpr int kWindow = 512;

    TSpeechMarks();
    ~TSpeechMarks();
    TSpeechMarks(const TSpeechMarks&) = delete;
    TSpeechMarks& operator=(const TSpeechMarks&) = delete;

    // Appends samples (any scale) to the window; older ones fall out.
    void Add(const float* samples, int count);
    // The marks of the window as it is now.
    TFrameMarks Measure();

private:
    struct TState;
    std::unique_ptr<TState> state_;
};
