#include "imaging/effectperspective.h"

#include <cmath>
#include <cstring>

#include "imaging/img.h"

namespace {

float ClampTo(float v, float limit)
{
    if (!(v > 0))
        return 0;
    return v >= limit ? limit : v;
}

float Min(float a, float b) { return a < b ? a : b; }
float Max(float a, float b) { return a < b ? b : a; }

// Nearest integer, halves away from zero.
int32_t RoundHalfAway(double v) { return static_cast<int32_t>(std::round(v)); }

struct TSource {
    const uint8_t* data;
    int32_t width, height, stride;
};

// One output row: the sample point starts at (x, y) and moves by (dx, dy) per column.
void RowNearest(const TSource& s, float x, float y, float dx, float dy, uint8_t* out, int32_t n)
{
    for (int32_t c = 0; c < n; ++c, x += dx, y += dy) {
        const int32_t xi = static_cast<int32_t>(x), yi = static_cast<int32_t>(y);
        uint32_t p = 0;
        if (xi >= 0 && xi < s.width && yi >= 0 && yi < s.height)
            std::memcpy(&p, s.data + static_cast<ptrdiff_t>(yi) * s.stride +
                                static_cast<ptrdiff_t>(xi) * 4,
                        4);
        std::memcpy(out + static_cast<ptrdiff_t>(c) * 4, &p, 4);
    }
}

// The bilinear rule of image resampling: positions clamped to 1 .. size - 2, 8-bit weights
// whose products sum to 65536, the result in bits 16..23. The sum is formed as two
// horizontal passes (each below 2^16 per byte) and one vertical, which is the same integer.
void RowBilinear(const TSource& s, float x, float y, float dx, float dy, uint8_t* out, int32_t n)
{
    const float max_x = static_cast<float>(s.width - 2), max_y = static_cast<float>(s.height - 2);
    for (int32_t c = 0; c < n; ++c, x += dx, y += dy) {
        float fx = x, fy = y;
        if (fx < 1.0f)
            fx = 1.0f;
        if (fy < 1.0f)
            fy = 1.0f;
        if (fy > max_y)
            fy = max_y;
        if (fx > max_x)
            fx = max_x;
        const int32_t X = static_cast<int32_t>(256.0f * fx), Y = static_cast<int32_t>(256.0f * fy);
        const int32_t xi = static_cast<int32_t>(fx), yi = static_cast<int32_t>(fy);
        const uint32_t wx = static_cast<uint32_t>(X - 256 * xi);
        const uint32_t wy = static_cast<uint32_t>(Y - 256 * yi);
        const uint8_t* p0 = s.data + static_cast<ptrdiff_t>(yi) * s.stride + static_cast<ptrdiff_t>(xi) * 4;
        const uint8_t* p1 = p0 + s.stride;
        uint32_t a00, a10, a01, a11;
        std::memcpy(&a00, p0, 4);
        std::memcpy(&a10, p0 + 4, 4);
        std::memcpy(&a01, p1, 4);
        std::memcpy(&a11, p1 + 4, 4);
        const uint32_t ux = 256 - wx, uy = 256 - wy;
        // Horizontal pass with two bytes in the 16-bit lanes of a 32-bit word.
        const uint32_t t_rb = (a00 & 0x00FF00FFu) * ux + (a10 & 0x00FF00FFu) * wx;
        const uint32_t t_ga = ((a00 >> 8) & 0x00FF00FFu) * ux + ((a10 >> 8) & 0x00FF00FFu) * wx;
        const uint32_t b_rb = (a01 & 0x00FF00FFu) * ux + (a11 & 0x00FF00FFu) * wx;
        const uint32_t b_ga = ((a01 >> 8) & 0x00FF00FFu) * ux + ((a11 >> 8) & 0x00FF00FFu) * wx;
        // Vertical pass in 32-bit lanes of a 64-bit word.
        auto widen = [](uint32_t v) {
            return static_cast<uint64_t>(v & 0xFFFFu) | (static_cast<uint64_t>(v >> 16) << 32);
        };
        const uint64_t rb = widen(t_rb) * uy + widen(b_rb) * wy;
        const uint64_t ga = widen(t_ga) * uy + widen(b_ga) * wy;
        const uint32_t p = static_cast<uint32_t>((rb >> 16) & 0xFFu) |
                           static_cast<uint32_t>(((ga >> 16) & 0xFFu) << 8) |
                           static_cast<uint32_t>(((rb >> 48) & 0xFFu) << 16) |
                           static_cast<uint32_t>(((ga >> 48) & 0xFFu) << 24);
        std::memcpy(out + static_cast<ptrdiff_t>(c) * 4, &p, 4);
    }
}

}  // namespace

TEffectPerspective::TEffectPerspective() : TEffect("Perspective")
{
    NeedsFullFrame = false;
    ReadsInput = true;
}

std::unique_ptr<TEffect> TEffectPerspective::NewInstance() const
{
    return std::make_unique<TEffectPerspective>();
}

bool TEffectPerspective::SetVideoParameters(const TParameters& list, std::string_view prefix)
{
    const TParamReader read(list, prefix);
    bool all = true;
    all &= read.Float(Param::X1, X1);
    all &= read.Float(Param::Y1, Y1);
    all &= read.Float(Param::X2, X2);
    all &= read.Float(Param::Y2, Y2);
    all &= read.Float(Param::X3, X3);
    all &= read.Float(Param::Y3, Y3);
    all &= read.Float(Param::X4, X4);
    all &= read.Float(Param::Y4, Y4);
    AspectRatio = 0;
    read.Float(Param::AspectRatio, AspectRatio);
    VideoActive = all;
    return VideoActive;
}

void TEffectPerspective::ApplyVideo(TEffectSources&, TImg& picture)
{
    if (!VideoActive || !picture.Data || picture.Width <= 0 || picture.Height <= 0)
        return;
    const int32_t W = picture.Width, H = picture.Height;
    const float fw = static_cast<float>(W), fh = static_cast<float>(H);
    const float x1 = ClampTo(fw * X1, fw), y1 = ClampTo(fh * Y1, fh);
    const float x2 = ClampTo(fw * X2, fw), y2 = ClampTo(fh * Y2, fh);
    const float x3 = ClampTo(fw * X3, fw), y3 = ClampTo(fh * Y3, fh);
    const float x4 = ClampTo(fw * X4, fw), y4 = ClampTo(fh * Y4, fh);

    int32_t display_w = picture.DisplayWidth;
    const int32_t display_h = picture.DisplayHeight;
    if (AspectRatio > 0 && std::isfinite(AspectRatio))
        display_w = RoundHalfAway(static_cast<double>(display_h) * AspectRatio);

    if (ResampleQuality < 0) {
        const int32_t left = static_cast<int32_t>(Min(x1, x4));
        const int32_t top = static_cast<int32_t>(Min(y1, y2));
        const int32_t right = static_cast<int32_t>(Max(x2, x3));
        const int32_t bottom = static_cast<int32_t>(Max(y3, y4));
        // Crossed corners give no box; the picture is left as it is.
        if (right <= left || bottom <= top)
            return;
        picture.SetView(left, top, right, bottom);
        picture.SetDisplaySize(display_w, display_h);
        return;
    }

    const int32_t n = static_cast<int32_t>(Max(x2 - x1, x3 - x4));
    const int32_t m = static_cast<int32_t>(Max(y4 - y1, y3 - y2));
    if (n <= 0 || m <= 0)
        return;
    TImg straight(n, m);
    straight.SetDisplaySize(display_w, display_h);

    const TSource source{picture.Data, W, H, picture.Stride};
    const bool bilinear = ResampleQuality >= 1 && W >= 3 && H >= 3;
    const float fn = static_cast<float>(n), fm = static_cast<float>(m);
    const float left_dx = (x4 - x1) / fm, left_dy = (y4 - y1) / fm;
    const float right_dx = (x3 - x2) / fm, right_dy = (y3 - y2) / fm;
    float lx = x1, ly = y1, rx = x2, ry = y2;
    for (int32_t r = 0; r < m; ++r) {
        uint8_t* out = straight.Data + static_cast<ptrdiff_t>(r) * straight.Stride;
        const float dx = (rx - lx) / fn, dy = (ry - ly) / fn;
        if (bilinear)
            RowBilinear(source, lx, ly, dx, dy, out, n);
        else
            RowNearest(source, lx, ly, dx, dy, out, n);
        lx += left_dx;
        ly += left_dy;
        rx += right_dx;
        ry += right_dy;
    }
    straight.MoveTo(picture);
}
