/*
 * Blends a second camera into the picture with integer weights out of 256. ApplyVideo turns the
 * percentage into a weight, fetches the other frame at the picture's size through GetSourceFrame,
 * and lets MixRow blend the two row by row.
 */
#include "imaging/effectmix.h"

#include <cstring>

#include "imaging/img.h"

namespace {

// ((256 - c) * picture + c * camera) >> 8 in bytes 0..2, the picture's byte 3 kept; two bytes
// share each 32-bit product (every 16-bit lane stays below 256 * 255).
void MixRow(uint8_t* row, const uint8_t* other, uint32_t c, int32_t width)
{
    // The weights add up to 256: with c = 64, a picture byte of 100 and a camera byte of 200 give
    // (192 * 100 + 64 * 200) >> 8 = 125.
    const uint32_t inv = 256 - c;
    for (int32_t x = 0; x < width; ++x) {
        uint32_t p, q;
        std::memcpy(&p, row + static_cast<ptrdiff_t>(x) * 4, 4);
        std::memcpy(&q, other + static_cast<ptrdiff_t>(x) * 4, 4);
        const uint32_t rb =
            (((p & 0x00FF00FFu) * inv + (q & 0x00FF00FFu) * c) >> 8) & 0x00FF00FFu;
        // Green is not shifted back: the high byte of its sum already lies in bits 8..15, where
        // the pixel keeps it.
        const uint32_t g = (((p >> 8) & 0xFFu) * inv + ((q >> 8) & 0xFFu) * c) & 0xFF00u;
        p = rb | g | (p & 0xFF000000u);
        std::memcpy(row + static_cast<ptrdiff_t>(x) * 4, &p, 4);
    }
}

}  // namespace

TEffectMix::TEffectMix() : TEffect("Mix")
{
    NeedsFullFrame = true;
    ReadsInput = true;
}

std::unique_ptr<TEffect> TEffectMix::NewInstance() const
{
    return std::make_unique<TEffectMix>();
}

bool TEffectMix::SetVideoParameters(const TParameters& list, std::string_view prefix)
{
    const TParamReader read(list, prefix);
    const bool has_percent = read.Float(Param::Percent, Percent);
    const bool has_camera = read.Int(Param::Camera, Camera);
    // The negated test also turns NaN into 0.
    if (!(Percent > 0))
        Percent = 0;
    else if (Percent > 100)
        Percent = 100;
    VideoActive = has_percent && has_camera;
    return VideoActive;
}

void TEffectMix::ApplyVideo(TEffectSources& sources, TImg& picture)
{
    if (!VideoActive || !picture.Data || picture.Width <= 0 || picture.Height <= 0)
        return;
    // In double, so that 100 % gives 256 (the other camera alone).
    const uint32_t c = static_cast<uint32_t>(256.0 * Percent * 0.01);
    // Percentages below 100 / 256 (about 0.39) truncate to weight 0 and return before a frame is
    // fetched.
    if (c == 0)
        return;
    // Allocated at the picture's size because resampling fills the present size; MixRow needs
    // equal widths and heights. When the camera is not found the frame is black, so the picture
    // darkens.
    TImg other(picture.Width, picture.Height);
    GetSourceFrame(sources, Camera, other, true);
    for (int32_t y = 0; y < picture.Height; ++y)
        MixRow(picture.Data + static_cast<ptrdiff_t>(y) * picture.Stride,
               other.Data + static_cast<ptrdiff_t>(y) * other.Stride, c, picture.Width);
}
