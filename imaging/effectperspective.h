#pragma once
// Straightens a quadrilateral of the picture (a board or screen seen at an angle) into a
// rectangle. At the "Low" resampling quality it only narrows the picture to the
// quadrilateral's bounding box; above it every pixel of the rectangle is mapped through the
// perspective that takes the rectangle onto the quadrilateral, and sampled: at "Standard"
// the nearest pixel, at "High" and "Best" bilinearly in 8-bit fixed point. "EdgeWalk" 1
// instead steps evenly along the edges (right for a board seen square on only), as does a
// quadrilateral that no perspective gives. With "AspectRatio" the board keeps that aspect and
// is fitted whole inside the picture's display size, black around it.

#include "imaging/effect.h"
#include "imaging/img.h"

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
        static constexpr const char* EdgeWalk = "EdgeWalk";
    };

    TEffectPerspective();
    std::unique_ptr<TEffect> NewInstance() const override;
    // Accepts when all eight corner coordinates are present; "AspectRatio" is optional (0,
    // keep the display width), as is "EdgeWalk" (0).
    bool SetVideoParameters(const TParameters& list, std::string_view prefix) override;
    // Works on the picture at whatever size it has; the quality is ResampleQuality.
    void ApplyVideo(TEffectSources& sources, TImg& picture) override;

    // Corners as fractions of the picture: 1 top-left, 2 top-right, 3 bottom-right,
    // 4 bottom-left.
    float X1 = 0, Y1 = 0, X2 = 0, Y2 = 0, X3 = 0, Y3 = 0, X4 = 0, Y4 = 0;
    float AspectRatio = 0;
    bool EdgeWalk = false;

    // Where the straightened board shows in a picture displayed at display_w x display_h,
    // in its pixels: with an aspect ratio fitted whole and centred, else the whole display.
    struct TPlace {
        double left, top, width, height;
    };
    TPlace BoardPlace(int32_t display_w, int32_t display_h) const;

private:
    // The straightened picture: width x height pixels displayed at display_w x display_h,
    // with the board_w x board_h board at (left, top) and black bands around it.
    struct TFit {
        int32_t width, height, board_w, board_h, left, top, display_w, display_h;
        bool Bands() const { return width != board_w || height != board_h; }
        TImg Frame() const;
        uint8_t* BoardRow(TImg& framed, int32_t row) const;
    };
    TFit Fit(int32_t board_w, int32_t board_h, const TImg& picture) const;
};
