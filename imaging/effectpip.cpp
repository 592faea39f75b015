/*
 * Places one source's frame as a rectangle inside the picture. SetVideoParameters turns the
 * parameters into a centre and two size fractions and decides VideoActive, without which
 * ApplyVideo returns at once. ApplyVideo derives the rectangle in pixels, clips it to the picture,
 * fetches the frame at the unclipped size and writes the visible rows straight into the picture,
 * copied or blended.
 */
#include "imaging/effectpip.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/img.h"

namespace {

// NaN fails both comparisons, so it is rejected like 0 or 1.5.
bool InUnitRange(float v) { return v > 0 && v <= 1; }

// Bytes 0..2 become (t * picture + (255 - t) * inset) / 255 with t the inset's byte 3; the
// picture's byte 3 becomes 0 (opaque).
void BlendRow(uint8_t* row, const uint8_t* inset, int32_t width)
{
    for (int32_t x = 0; x < width; ++x) {
        uint8_t* p = row + static_cast<ptrdiff_t>(x) * 4;
        const uint8_t* q = inset + static_cast<ptrdiff_t>(x) * 4;
        const uint32_t t = q[3], u = 255 - t;
        p[0] = static_cast<uint8_t>((t * p[0] + u * q[0]) / 255);
        p[1] = static_cast<uint8_t>((t * p[1] + u * q[1]) / 255);
        p[2] = static_cast<uint8_t>((t * p[2] + u * q[2]) / 255);
        p[3] = 0;
    }
}

}  // namespace

TEffectPIP::TEffectPIP() : TEffect("PIP")
{
    NeedsFullFrame = true;
    ReadsInput = true;
}

std::unique_ptr<TEffect> TEffectPIP::NewInstance() const { return std::make_unique<TEffectPIP>(); }

bool TEffectPIP::SetVideoParameters(const TParameters& list, std::string_view prefix)
{
    const TParamReader read(list, prefix);
    // An instance can be set up again, so the optional values are cleared first; an absent key
    // must not keep its earlier value.
    Ratio = RatioX = RatioY = 0;
    Transparent = 0;
    const bool has_camera = read.Int(Param::Camera, Camera);
    const bool has_x = read.Float(Param::CenterX, CenterX);
    const bool has_y = read.Float(Param::CenterY, CenterY);
    const bool has_ratio = read.Float(Param::Ratio, Ratio);
    const bool has_ratio_x = read.Float(Param::RatioX, RatioX);
    const bool has_ratio_y = read.Float(Param::RatioY, RatioY);
    read.Int(Param::Transparent, Transparent);
    const bool ratio_ok = has_ratio && InUnitRange(Ratio);
    const bool ratios_ok = has_ratio_x && has_ratio_y && InUnitRange(RatioX) && InUnitRange(RatioY);
    VideoActive = has_camera && has_x && has_y && (ratio_ok || ratios_ok) &&
                  std::isfinite(CenterX) && std::isfinite(CenterY);
    // A valid Ratio wins over RatioX and RatioY; when it is out of range, the pair can still make
    // the effect active.
    if (VideoActive && ratio_ok)
        RatioX = RatioY = Ratio;
    return VideoActive;
}

void TEffectPIP::ApplyVideo(TEffectSources& sources, TImg& picture)
{
    if (!VideoActive || !picture.Data)
        return;
    const int32_t W = picture.Width, H = picture.Height;
    const float fw = static_cast<float>(W), fh = static_cast<float>(H);
    const int32_t w = static_cast<int32_t>(fw * RatioX);
    const int32_t h = static_cast<int32_t>(fh * RatioY);
    if (w <= 0 || h <= 0)
        return;
    // Width 1920, RatioX 0.25 and CenterX 0.75 give w = 480 and fleft = 1440 - 240 = 1200.
    const float fleft = fw * CenterX - static_cast<float>(w) * 0.5f;
    const float ftop = fh * CenterY - static_cast<float>(h) * 0.5f;
    // Far outside: nothing to draw (and no conversion out of the integer range).
    if (!(fleft < fw && ftop < fh && fleft > -static_cast<float>(w) - 1 &&
          ftop > -static_cast<float>(h) - 1))
        return;
    const int32_t left = static_cast<int32_t>(fleft), top = static_cast<int32_t>(ftop);
    const int32_t cx0 = std::max(left, 0), cx1 = std::min(left + w, W);
    const int32_t cy0 = std::max(top, 0), cy1 = std::min(top + h, H);
    if (cx1 <= cx0 || cy1 <= cy0)
        return;

    // The inset keeps its full size even when partly hidden, so clipping crops it instead of
    // squeezing it; with left = -100, reading starts at its column 100.
    TImg inset(w, h);
    GetSourceFrame(sources, Camera, inset, true);
    const int32_t cols = cx1 - cx0;
    for (int32_t y = cy0; y < cy1; ++y) {
        uint8_t* row = picture.Data + static_cast<ptrdiff_t>(y) * picture.Stride +
                       static_cast<ptrdiff_t>(cx0) * 4;
        const uint8_t* from = inset.Data + static_cast<ptrdiff_t>(y - top) * inset.Stride +
                              static_cast<ptrdiff_t>(cx0 - left) * 4;
        if (Transparent == 0)
            std::memcpy(row, from, static_cast<size_t>(cols) * 4);
        else
            BlendRow(row, from, cols);
    }
}
