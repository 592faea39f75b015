#pragma once
// Mirrors the picture left to right.

#include "imaging/effect.h"

class TEffectHMirror : public TEffect {
public:
    TEffectHMirror();
    std::unique_ptr<TEffect> NewInstance() const override;
    // Always accepts; there are no parameters.
    bool SetVideoParameters(const TParameters& list, std::string_view prefix) override;
    void ApplyVideo(TEffectSources& sources, TImg& picture) override;
};
