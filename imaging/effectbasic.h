#pragma once
// Takes a camera: the picture becomes the camera's current frame (at the camera's own size,
// displayed at the output size), or black when no source or layer has that number.

#include "imaging/effect.h"

class TEffectBasic : public TEffect {
public:
    struct Param {
        static constexpr const char* Camera = "Camera";
    };

    TEffectBasic();
    std::unique_ptr<TEffect> NewInstance() const override;
    // Always accepts; an absent "Camera" gives -1.
    bool SetVideoParameters(const TParameters& list, std::string_view prefix) override;
    void ApplyVideo(TEffectSources& sources, TImg& picture) override;

    int32_t Camera = -1;
};
