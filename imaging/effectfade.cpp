#include "imaging/effectfade.h"

#include <cstring>

#include "imaging/img.h"

namespace {

// ((256 - c) * pixel + c * colour) >> 8 in bytes 0..2, byte 3 kept. Two bytes of a pixel
// share each 32-bit product: every 16-bit lane stays below 256 * 255.
void FadeRow(uint8_t* row, uint32_t colour_pixel, uint32_t c, int32_t width)
{
    const uint32_t inv = 256 - c;
    const uint32_t colour_rb = (colour_pixel & 0x00FF00FFu) * c;
    const uint32_t colour_g = ((colour_pixel >> 8) & 0xFFu) * c;
    for (int32_t x = 0; x < width; ++x) {
        uint32_t p;
        std::memcpy(&p, row + static_cast<ptrdiff_t>(x) * 4, 4);
        const uint32_t rb = (((p & 0x00FF00FFu) * inv + colour_rb) >> 8) & 0x00FF00FFu;
        const uint32_t g = (((p >> 8) & 0xFFu) * inv + colour_g) & 0xFF00u;
        p = rb | g | (p & 0xFF000000u);
        std::memcpy(row + static_cast<ptrdiff_t>(x) * 4, &p, 4);
    }
}

}  // namespace

TEffectFade::TEffectFade() : TEffect("Fade")
{
    NeedsFullFrame = true;
    ReadsInput = true;
}

std::unique_ptr<TEffect> TEffectFade::NewInstance() const
{
    return std::make_unique<TEffectFade>();
}

bool TEffectFade::SetVideoParameters(const TParameters& list, std::string_view prefix)
{
    const TParamReader read(list, prefix);
    const bool has_percent = read.Float(Param::Percent, Percent);
    const bool has_color = read.Hex(Param::Color, Color);
    if (!(Percent > 0))
        Percent = 0;
    else if (Percent > 100)
        Percent = 100;
    VideoActive = has_percent && has_color;
    return VideoActive;
}

void TEffectFade::ApplyVideo(TEffectSources&, TImg& picture)
{
    if (!VideoActive || !picture.Data)
        return;
    // In double, so that 100 % gives 256 (the plain colour).
    const uint32_t c = static_cast<uint32_t>(256.0 * Percent * 0.01);
    if (c == 0)
        return;
    // The colour as a pixel: blue from bits 16..23, green 8..15, red 0..7.
    const uint32_t colour_pixel = ((Color >> 16) & 0xFF) | (Color & 0xFF00) | ((Color & 0xFF) << 16);
    for (int32_t y = 0; y < picture.Height; ++y)
        FadeRow(picture.Data + static_cast<ptrdiff_t>(y) * picture.Stride,
                                 colour_pixel, c, picture.Width);
}
