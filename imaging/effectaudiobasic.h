#pragma once
// The step's sound: a copy of the wave of the first source, in list order, that has one this
// step, when its format matches the output; otherwise silence of the output's format.

#include "imaging/effect.h"

class TEffectAudioBasic : public TEffect {
public:
    TEffectAudioBasic();
    std::unique_ptr<TEffect> NewInstance() const override;
    // Reads nothing; always accepts.
    bool SetAudioParameters(const TParameters& list, std::string_view prefix) override;
    void ApplyAudio(TEffectSources& sources, TWave& wave) override;
};
