/*
 * Reverses each pixel row in place, with no second buffer and no use of the sources.
 */
#include "imaging/effecthmirror.h"

#include <cstring>

#include "imaging/img.h"

TEffectHMirror::TEffectHMirror() : TEffect("HMirror")
{
    NeedsFullFrame = true;
    ReadsInput = true;
}

std::unique_ptr<TEffect> TEffectHMirror::NewInstance() const
{
    return std::make_unique<TEffectHMirror>();
}

bool TEffectHMirror::SetVideoParameters(const TParameters&, std::string_view)
{
    VideoActive = true;
    return true;
}

void TEffectHMirror::ApplyVideo(TEffectSources&, TImg& picture)
{
    if (!VideoActive || !picture.Data)
        return;
    // For W = 5, columns 0 and 4 then 1 and 3 are exchanged, and column 2 is not touched.
    const int32_t W = picture.Width;
    for (int32_t y = 0; y < picture.Height; ++y) {
        // Rows are found through Stride, which counts bytes, so padding after the pixels is left
        // alone.
        uint8_t* row = picture.Data + static_cast<ptrdiff_t>(y) * picture.Stride;
        // Pixels j and W - 1 - j swap; the middle column of an odd width stays.
        for (int32_t j = 0, k = W - 1; j < W / 2; ++j, --k) {
            // Both pixels are read before either is written. They move as whole 4-byte units, so
            // the byte order inside a pixel is kept.
            uint32_t a, b;
            std::memcpy(&a, row + static_cast<ptrdiff_t>(j) * 4, 4);
            std::memcpy(&b, row + static_cast<ptrdiff_t>(k) * 4, 4);
            std::memcpy(row + static_cast<ptrdiff_t>(j) * 4, &b, 4);
            std::memcpy(row + static_cast<ptrdiff_t>(k) * 4, &a, 4);
        }
    }
}
