#pragma once
// Fades the picture towards a plain colour by a percentage; transparency is kept.

#include "imaging/effect.h"

class TEffectFade : public TEffect {
public:
    struct Param {
        static constexpr const char* Percent = "Percent";
        static constexpr const char* Color = "Color";
    };

    TEffectFade();
    std::unique_ptr<TEffect> NewInstance() const override;
    // Accepts when "Percent" and "Color" are present; the percentage is clamped to 0..100.
    bool SetVideoParameters(const TParameters& list, std::string_view prefix) override;
    void ApplyVideo(TEffectSources& sources, TImg& picture) override;

    float Percent = 0;
    // Red in the low byte, green next, blue in the third byte.
    uint32_t Color = 0;
};
