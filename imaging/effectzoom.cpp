#include "imaging/effectzoom.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/img.h"

namespace {
// Windows of more pixels than the largest picture read (8192 x 8192; a ratio near 0) are
// refused rather than allocated: their memory grows with the area, whatever the sides.
constexpr double kMaxWindowArea = 8192.0 * 8192.0;
constexpr float kFarAway = 1e9f;
}

TEffectZoom::TEffectZoom() : TEffect("Zoom")
{
    NeedsFullFrame = false;
    ReadsInput = true;
}

std::unique_ptr<TEffect> TEffectZoom::NewInstance() const
{
    return std::make_unique<TEffectZoom>();
}

bool TEffectZoom::SetVideoParameters(const TParameters& list, std::string_view prefix)
{
    const TParamReader read(list, prefix);
    const bool has_ratio = read.Float(Param::Ratio, Ratio);
    const bool has_x = read.Float(Param::CenterX, CenterX);
    const bool has_y = read.Float(Param::CenterY, CenterY);
    // A ratio of 0 or below has no window.
    VideoActive = has_ratio && has_x && has_y && Ratio > 0 && std::isfinite(Ratio) &&
                  std::isfinite(CenterX) && std::isfinite(CenterY);
    return VideoActive;
}

void TEffectZoom::ApplyVideo(TEffectSources&, TImg& picture)
{
    if (!VideoActive || !picture.Data)
        return;
    const int32_t W = picture.Width, H = picture.Height;
    const float fw = static_cast<float>(W), fh = static_cast<float>(H);
    const float span_x = fw / Ratio, span_y = fh / Ratio;
    if (!(double(span_x) * double(span_y) <= kMaxWindowArea))
        return;
    // A centre far away puts the window wholly outside; clamped, it stays outside and the
    // conversions below stay in range.
    const float fx0 = std::clamp(fw * CenterX - (fw * 0.5f) / Ratio, -kFarAway, kFarAway);
    const float fy0 = std::clamp(fh * CenterY - (fh * 0.5f) / Ratio, -kFarAway, kFarAway);
    const int32_t x0 = static_cast<int32_t>(fx0);
    const int32_t y0 = static_cast<int32_t>(fy0);
    const int32_t x1 = static_cast<int32_t>(span_x + static_cast<float>(x0));
    const int32_t y1 = static_cast<int32_t>(span_y + static_cast<float>(y0));
    if (x1 <= x0 || y1 <= y0)
        return;

    if (x0 >= 0 && x1 <= W && y0 >= 0 && y1 <= H) {
        // Inside the picture (the whole picture for ratio 1 centred): a view, nothing moves.
        if (x0 != 0 || y0 != 0 || x1 != W || y1 != H)
            picture.SetView(x0, y0, x1, y1);
        return;
    }

    TImg window(x1 - x0, y1 - y0);
    window.SetDisplaySize(picture.DisplayWidth, picture.DisplayHeight);
    window.FillWhite();
    const int32_t cx0 = std::max(x0, 0), cx1 = std::min(x1, W);
    const int32_t cy0 = std::max(y0, 0), cy1 = std::min(y1, H);
    if (cx1 > cx0) {
        const size_t bytes = static_cast<size_t>(cx1 - cx0) * 4;
        for (int32_t y = cy0; y < cy1; ++y) {
            std::memcpy(window.Data + static_cast<ptrdiff_t>(y - y0) * window.Stride +
                            static_cast<ptrdiff_t>(cx0 - x0) * 4,
                        picture.Data + static_cast<ptrdiff_t>(y) * picture.Stride +
                            static_cast<ptrdiff_t>(cx0) * 4,
                        bytes);
        }
    }
    window.MoveTo(picture);
}
