#pragma once
// Shows 1/ratio of the picture around a centre point. A window inside the picture is a view
// (no pixel moves; the editor scales it up to the display size); a window that reaches beyond
// the picture becomes a new picture whose uncovered part is white and fully transparent. A
// window of more than 8192 x 8192 pixels in all leaves the picture as it is.

#include "imaging/effect.h"

class TEffectZoom : public TEffect {
public:
    struct Param {
        static constexpr const char* Ratio = "Ratio";
        static constexpr const char* CenterX = "CenterX";
        static constexpr const char* CenterY = "CenterY";
    };

    TEffectZoom();
    std::unique_ptr<TEffect> NewInstance() const override;
    // Accepts when "Ratio", "CenterX" and "CenterY" are present and the ratio is above 0.
    bool SetVideoParameters(const TParameters& list, std::string_view prefix) override;
    void ApplyVideo(TEffectSources& sources, TImg& picture) override;

    float CenterX = 0, CenterY = 0, Ratio = 0;
};
