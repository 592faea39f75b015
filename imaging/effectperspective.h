#pragma once
// Straightens a quadrilateral of the picture (a board or screen seen at an angle) into a
// rectangle. At the "Low" resampling quality it only narrows the picture to the
// quadrilateral's bounding box; at "Standard" it samples the nearest pixel, at "High" and
// "Best" bilinearly in 8-bit fixed point.

#include "imaging/effect.h"

class TEffectPerspective : public TEffect {
public:
    struct Param {
        static constexpr const char* X1 = "X1";
        static constexpr const char* Y1 = "Y1";
        static constexpr const char* X2 = "X2";
        static constexpr const char* Y2 = "Y2";
        static constexpr const char* X3 = "X3";
        static constexpr const char* Y3 = "Y3";
        static constexpr const char* X4 = "X4";
        static constexpr const char* Y4 = "Y4";
        static constexpr const char* AspectRatio = "AspectRatio";
    };

    TEffectPerspective();
    std::unique_ptr<TEffect> NewInstance() const override;
    // Accepts when all eight corner coordinates are present; "AspectRatio" is optional (0,
    // keep the display width).
    bool SetVideoParameters(const TParameters& list, std::string_view prefix) override;
    // Works on the picture at whatever size it has; the quality is ResampleQuality.
    void ApplyVideo(TEffectSources& sources, TImg& picture) override;

    // The bilinear rows run with SSE4.1 where the processor has it; false forces the plain
    // path (both give the same bytes; the tests compare them).
    static void AllowVectorPath(bool allowed);

    // Corners as fractions of the picture: 1 top-left, 2 top-right, 3 bottom-right,
    // 4 bottom-left.
    float X1 = 0, Y1 = 0, X2 = 0, Y2 = 0, X3 = 0, Y3 = 0, X4 = 0, Y4 = 0;
    float AspectRatio = 0;
};
