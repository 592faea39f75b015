#pragma once
// Keeps the picture as a numbered layer of the current video stack, for later effects of this
// or a following step (they name the layer where a camera number is expected).

#include "imaging/effect.h"

class TEffectStack : public TEffect {
public:
    struct Param {
        static constexpr const char* Camera = "Camera";
    };

    TEffectStack();
    std::unique_ptr<TEffect> NewInstance() const override;
    // Accepts when "Camera" (the layer number) is present.
    bool SetVideoParameters(const TParameters& list, std::string_view prefix) override;
    // Stores a copy of the picture when KeepInput, else moves the picture into the layer and
    // leaves it empty. Nothing happens while no video stack is current.
    void ApplyVideo(TEffectSources& sources, TImg& picture) override;

    int32_t Layer = -1;
};
