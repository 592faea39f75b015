#pragma once
// Picture in picture: another camera's frame scaled to a fraction of the picture and placed
// with its centre at a point, clipped to the picture; optionally blended by the inset's own
// transparency byte.

#include "imaging/effect.h"

class TEffectPIP : public TEffect {
public:
    struct Param {
        static constexpr const char* Camera = "Camera";
        static constexpr const char* CenterX = "CenterX";
        static constexpr const char* CenterY = "CenterY";
        static constexpr const char* Ratio = "Ratio";
        static constexpr const char* RatioX = "RatioX";
        static constexpr const char* RatioY = "RatioY";
        static constexpr const char* Transparent = "Transparent";
    };

    TEffectPIP();
    std::unique_ptr<TEffect> NewInstance() const override;
    // Accepts when "Camera", "CenterX" and "CenterY" are present and either "Ratio" lies in
    // 0 < ratio <= 1 or "RatioX" and "RatioY" both do. "Transparent" is optional (0).
    bool SetVideoParameters(const TParameters& list, std::string_view prefix) override;
    void ApplyVideo(TEffectSources& sources, TImg& picture) override;

    int32_t Camera = -1;
    float CenterX = 0, CenterY = 0, Ratio = 0, RatioX = 0, RatioY = 0;
    int32_t Transparent = 0;
};
