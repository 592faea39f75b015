/*
 * Narrows the picture to a rectangle given as fractions of its size. SetVideoParameters leaves the
 * edges ordered and within 0..1, and ApplyVideo relies on that to keep the pixel bounds inside the
 * picture.
 */
#include "imaging/effectcrop.h"

#include "imaging/img.h"

namespace {
float Clamp01(float v)
{
    // NaN fails this test and the next one, so it ends as 0.
    if (v > 0 && v < 1)
        return v;
    return v >= 1 ? 1.0f : 0.0f;
}
float Min(float a, float b) { return a < b ? a : b; }
float Max(float a, float b) { return a < b ? b : a; }
}  // namespace

TEffectCrop::TEffectCrop() : TEffect("Crop")
{
    NeedsFullFrame = false;
    ReadsInput = true;
}

std::unique_ptr<TEffect> TEffectCrop::NewInstance() const
{
    return std::make_unique<TEffectCrop>();
}

bool TEffectCrop::SetVideoParameters(const TParameters& list, std::string_view prefix)
{
    const TParamReader read(list, prefix);
    float left = 0, top = 0, right = 0, bottom = 0;
    const bool has_left = read.Float(Param::Left, left);
    const bool has_top = read.Float(Param::Top, top);
    const bool has_right = read.Float(Param::Right, right);
    const bool has_bottom = read.Float(Param::Bottom, bottom);
    VideoActive = has_left && has_top && has_right && has_bottom;
    if (VideoActive) {
        Left = Clamp01(Min(left, right));
        Right = Clamp01(Max(left, right));
        Top = Clamp01(Min(top, bottom));
        Bottom = Clamp01(Max(top, bottom));
    }
    return VideoActive;
}

void TEffectCrop::ApplyVideo(TEffectSources&, TImg& picture)
{
    if (!VideoActive || !picture.Data)
        return;
    const float fw = static_cast<float>(picture.Width), fh = static_cast<float>(picture.Height);
    // Bounds truncate to whole pixels: width 720 with Left 0.25 and Right 0.75 gives columns 180
    // up to, not including, 540.
    const int32_t x0 = static_cast<int32_t>(fw * Left), x1 = static_cast<int32_t>(fw * Right);
    const int32_t y0 = static_cast<int32_t>(fh * Top), y1 = static_cast<int32_t>(fh * Bottom);
    if (x0 == 0 && y0 == 0 && x1 == picture.Width && y1 == picture.Height)
        return;
    // Computed before SetView, from the uncut picture's display size: 1024 with the same edges
    // gives 512.
    const int32_t display_w =
        static_cast<int32_t>(static_cast<float>(picture.DisplayWidth) * (Right - Left));
    const int32_t display_h =
        static_cast<int32_t>(static_cast<float>(picture.DisplayHeight) * (Bottom - Top));
    picture.SetView(x0, y0, x1, y1);
    picture.SetDisplaySize(display_w, display_h);
}
