#pragma once
// Cross-mixes the picture with another camera's frame (scaled to the picture) by a percentage.

#include "imaging/effect.h"

class TEffectMix : public TEffect {
public:
    struct Param {
        static constexpr const char* Percent = "Percent";
        static constexpr const char* Camera = "Camera";
    };

    TEffectMix();
    std::unique_ptr<TEffect> NewInstance() const override;
    // Accepts when "Percent" and "Camera" are present; the percentage is clamped to 0..100.
    bool SetVideoParameters(const TParameters& list, std::string_view prefix) override;
    void ApplyVideo(TEffectSources& sources, TImg& picture) override;

    float Percent = 0;
    int32_t Camera = -1;
};
