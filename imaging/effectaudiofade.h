#pragma once
// Attenuates the step's sound along a straight ramp: from begin percent at the first sample
// frame to end percent at the last (0 keeps the level, 100 silences).

#include "imaging/effect.h"

class TEffectAudioFade : public TEffect {
public:
    // Read under these plain names whatever prefix selected the effect.
    struct Param {
        static constexpr const char* PercentBegin = "AudioFadePercentBegin";
        static constexpr const char* PercentEnd = "AudioFadePercentEnd";
    };

    TEffectAudioFade();
    std::unique_ptr<TEffect> NewInstance() const override;
    // Accepts when both percentages are present.
    bool SetAudioParameters(const TParameters& list, std::string_view prefix) override;
    // Percentages are clamped to 0..100 here. A wave that is not a whole number of sample
    // frames is left as it is, with "\nerror\n" on the diagnostic output.
    void ApplyAudio(TEffectSources& sources, TWave& wave) override;

    float PercentBegin = 0, PercentEnd = 0;
};
