#pragma once
// Cuts a rectangle out of the picture as a view; the display size shrinks by the same
// fractions, so the cut-out keeps its scale when the editor places it in the output.

#include "imaging/effect.h"

class TEffectCrop : public TEffect {
public:
    struct Param {
        static constexpr const char* Left = "Left";
        static constexpr const char* Top = "Top";
        static constexpr const char* Right = "Right";
        static constexpr const char* Bottom = "Bottom";
    };

    TEffectCrop();
    std::unique_ptr<TEffect> NewInstance() const override;
    // Accepts when all four edges are present; swapped edges are put in order and every
    // edge is clamped to 0..1 (a value that is not a number gives 0).
    bool SetVideoParameters(const TParameters& list, std::string_view prefix) override;
    void ApplyVideo(TEffectSources& sources, TImg& picture) override;

    float Left = 0, Top = 0, Right = 1, Bottom = 1;
};
