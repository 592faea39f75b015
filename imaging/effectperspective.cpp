/*
 * Straightens a four-cornered region of the picture into a rectangle, or just cuts out its
 * bounding box when ResampleQuality is negative. SetVideoParameters reads the corners as
 * fractions; ApplyVideo scales them to pixels, walks down the left and right edges together, and
 * has a row function sample the line between them into a new image. That image replaces the
 * picture at the end. The bilinear row function is chosen once per process by processor support,
 * and a file-wide switch can force the scalar one.
 */
#include "imaging/effectperspective.h"

#include <cmath>
#include <cstring>

#include "imaging/img.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// NaN gives 0. The limit itself is allowed, so a corner may lie at x = width, one past the last
// column; the row functions deal with such points.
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

// A non-owning description of the pixels being read; stride is in bytes. It is usable only while
// the picture keeps its buffer.
struct TSource {
    const uint8_t* data;
    int32_t width, height, stride;
};

// One output row: the sample point starts at (x, y) and moves by (dx, dy) per column.
void RowNearest(const TSource& s, float x, float y, float dx, float dy, uint8_t* out, int32_t n)
{
    for (int32_t c = 0; c < n; ++c, x += dx, y += dy) {
        // The cast truncates toward zero, so a point slightly below 0 still reads column or row 0.
        // Points outside the picture write a pixel with all four bytes zero.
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
// whose products sum to 65536, the result in bits 16..23. 256 × position is exact in float,
// so its integer part shifted by 8 is the position's integer part. The sum is formed as two
// horizontal passes (each below 2^16 per byte) and one vertical, which is the same integer.
struct TBilinearStep {
    const uint8_t* p0;  // the top-left pixel of the four
    uint32_t wx, wy;    // 0..255
};

// Returns the top-left pixel of a 2 × 2 group and the weights of its right and lower neighbours.
// For x = 2.75, X is 704: column 704 >> 8 = 2 and weight 704 & 255 = 192, so column 3 counts 192 /
// 256.
inline TBilinearStep BilinearAt(const TSource& s, float x, float y, float max_x, float max_y)
{
    if (x < 1.0f)
        x = 1.0f;
    if (y < 1.0f)
        y = 1.0f;
    // The upper limit of size - 2 keeps the neighbour at + 1 inside the picture, since both row
    // functions read it even when its weight is 0.
    if (y > max_y)
        y = max_y;
    if (x > max_x)
        x = max_x;
    const int32_t X = static_cast<int32_t>(256.0f * x), Y = static_cast<int32_t>(256.0f * y);
    return {s.data + static_cast<ptrdiff_t>(Y >> 8) * s.stride + static_cast<ptrdiff_t>(X >> 8) * 4,
            static_cast<uint32_t>(X & 255), static_cast<uint32_t>(Y & 255)};
}

void RowBilinearScalar(const TSource& s, float x, float y, float dx, float dy, uint8_t* out,
                       int32_t n)
{
    const float max_x = static_cast<float>(s.width - 2), max_y = static_cast<float>(s.height - 2);
    for (int32_t c = 0; c < n; ++c, x += dx, y += dy) {
        const TBilinearStep at = BilinearAt(s, x, y, max_x, max_y);
        const uint8_t* p1 = at.p0 + s.stride;
        uint32_t a00, a10, a01, a11;
        std::memcpy(&a00, at.p0, 4);
        std::memcpy(&a10, at.p0 + 4, 4);
        std::memcpy(&a01, p1, 4);
        std::memcpy(&a11, p1 + 4, 4);
        // The weights of a pair add up to 256, so a horizontal sum is at most 255 * 256 = 65280
        // and cannot carry into the lane above it.
        const uint32_t wx = at.wx, wy = at.wy, ux = 256 - wx, uy = 256 - wy;
        // Horizontal pass with two bytes in the 16-bit lanes of a 32-bit word.
        const uint32_t t_rb = (a00 & 0x00FF00FFu) * ux + (a10 & 0x00FF00FFu) * wx;
        // Shifting before the mask brings bytes 1 and 3 into the same lanes that bytes 0 and 2 use
        // above.
        const uint32_t t_ga = ((a00 >> 8) & 0x00FF00FFu) * ux + ((a10 >> 8) & 0x00FF00FFu) * wx;
        const uint32_t b_rb = (a01 & 0x00FF00FFu) * ux + (a11 & 0x00FF00FFu) * wx;
        const uint32_t b_ga = ((a01 >> 8) & 0x00FF00FFu) * ux + ((a11 >> 8) & 0x00FF00FFu) * wx;
        // Vertical pass in 32-bit lanes of a 64-bit word.
        auto widen = [](uint32_t v) {
            // The vertical products reach 65280 * 256, which needs 24 bits, so the two 16-bit sums
            // are moved 32 bits apart first.
            return static_cast<uint64_t>(v & 0xFFFFu) | (static_cast<uint64_t>(v >> 16) << 32);
        };
        const uint64_t rb = widen(t_rb) * uy + widen(b_rb) * wy;
        const uint64_t ga = widen(t_ga) * uy + widen(b_ga) * wy;
        // Each result byte is its sum divided by 65536, rounded down. With 100 and 200 above, 0
        // and 0 below, wx = 128 and wy = 64, the top sum is 38400, the total 38400 * 192 =
        // 7372800, and the byte 112.
        const uint32_t p = static_cast<uint32_t>((rb >> 16) & 0xFFu) |
                           static_cast<uint32_t>(((ga >> 16) & 0xFFu) << 8) |
                           static_cast<uint32_t>(((rb >> 48) & 0xFFu) << 16) |
                           static_cast<uint32_t>(((ga >> 48) & 0xFFu) << 24);
        std::memcpy(out + static_cast<ptrdiff_t>(c) * 4, &p, 4);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The same sum with SSE4.1: each row's pixel pair interleaved by byte and multiplied with
// (256 - wx, wx) in one madd, then the two rows weighted in 32-bit lanes.
__attribute__((target("sse4.1"))) void RowBilinearSse41(const TSource& s, float x, float y,
                                                        float dx, float dy, uint8_t* out,
                                                        int32_t n)
{
    const float max_x = static_cast<float>(s.width - 2), max_y = static_cast<float>(s.height - 2);
    const __m128i zero = _mm_setzero_si128();
    for (int32_t c = 0; c < n; ++c, x += dx, y += dy) {
        const TBilinearStep at = BilinearAt(s, x, y, max_x, max_y);
        // Loads exactly 8 bytes, the left and right pixel, so nothing beyond the clamped 2 × 2
        // group is read.
        const __m128i top = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at.p0));
        const __m128i bottom = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at.p0 + s.stride));
        // Bytes b00 b10 g00 g10 r00 r10 a00 a10 as 16-bit lanes.
        const __m128i t = _mm_unpacklo_epi8(_mm_unpacklo_epi8(top, _mm_srli_si128(top, 4)), zero);
        const __m128i b =
            _mm_unpacklo_epi8(_mm_unpacklo_epi8(bottom, _mm_srli_si128(bottom, 4)), zero);
        // The low half of each 32-bit lane weights the left pixel's byte and the high half the
        // right one's, matching the interleaved order. Both weights fit the signed 16-bit input of
        // madd.
        const __m128i wx = _mm_set1_epi32(static_cast<int>((at.wx << 16) | (256 - at.wx)));
        const __m128i sum_t = _mm_madd_epi16(t, wx);
        const __m128i sum_b = _mm_madd_epi16(b, wx);
        const __m128i sum = _mm_add_epi32(_mm_mullo_epi32(sum_t, _mm_set1_epi32(static_cast<int>(256 - at.wy))),
                                          _mm_mullo_epi32(sum_b, _mm_set1_epi32(static_cast<int>(at.wy))));
        const __m128i bytes = _mm_srli_epi32(sum, 16);  // each below 256
        // Two narrowing steps, 32 to 16 to 8 bits, leave the pixel in the low four bytes. The
        // values are below 256, so the saturation never changes them.
        const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(bytes, zero), zero);
        const uint32_t p = static_cast<uint32_t>(_mm_cvtsi128_si32(packed));
        std::memcpy(out + static_cast<ptrdiff_t>(c) * 4, &p, 4);
    }
}
#endif

using TRowFunction = void (*)(const TSource&, float, float, float, float, uint8_t*, int32_t);

// The check must happen at run time: the SSE4.1 function is compiled for that instruction set
// whatever the rest of the build targets, and would fault on a processor without it.
TRowFunction BestBilinearRow()
{
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("sse4.1"))
        return RowBilinearSse41;
#endif
    return RowBilinearScalar;
}

// Shared by all instances and read on each resampling call. It is a plain bool, so change it while
// no other thread is in ApplyVideo.
bool vector_path_allowed = true;

}  // namespace

// Takes effect from the next ApplyVideo. For a given sample point both paths compute the same
// integer sum.
void TEffectPerspective::AllowVectorPath(bool allowed) { vector_path_allowed = allowed; }

TEffectPerspective::TEffectPerspective() : TEffect("Perspective")
{
    // The corners are fractions of the picture's own size, so it need not be scaled to the output
    // first.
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
    // Combined with &= rather than &&, so every corner value is read even after one was absent.
    bool all = true;
    all &= read.Float(Param::X1, X1);
    all &= read.Float(Param::Y1, Y1);
    all &= read.Float(Param::X2, X2);
    all &= read.Float(Param::Y2, Y2);
    all &= read.Float(Param::X3, X3);
    all &= read.Float(Param::Y3, Y3);
    all &= read.Float(Param::X4, X4);
    all &= read.Float(Param::Y4, Y4);
    // Optional, and not counted in all; 0 keeps the picture's display width.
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
    // Judging by their use below, corners 1 to 4 run top left, top right, bottom right, bottom
    // left.
    const float x1 = ClampTo(fw * X1, fw), y1 = ClampTo(fh * Y1, fh);
    const float x2 = ClampTo(fw * X2, fw), y2 = ClampTo(fh * Y2, fh);
    const float x3 = ClampTo(fw * X3, fw), y3 = ClampTo(fh * Y3, fh);
    const float x4 = ClampTo(fw * X4, fw), y4 = ClampTo(fh * Y4, fh);

    int32_t display_w = picture.DisplayWidth;
    const int32_t display_h = picture.DisplayHeight;
    // The display height stays and the width follows it: height 576 with ratio 1.5 gives 864.
    if (AspectRatio > 0 && std::isfinite(AspectRatio))
        display_w = RoundHalfAway(static_cast<double>(display_h) * AspectRatio);

    // No resampling here: the view is the upright box around the four corners, so slanted edges
    // stay slanted.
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

    // The output takes the larger horizontal extent of the top and bottom edges, and likewise the
    // larger vertical extent of the sides. A top edge from 10 to 110 and a bottom edge from 0 to
    // 150 give n = 150.
    const int32_t n = static_cast<int32_t>(Max(x2 - x1, x3 - x4));
    const int32_t m = static_cast<int32_t>(Max(y4 - y1, y3 - y2));
    if (n <= 0 || m <= 0)
        return;
    // A separate image is needed because rows sample the picture at arbitrary places; writing in
    // place would overwrite pixels still to be read.
    TImg straight(n, m);
    straight.SetDisplaySize(display_w, display_h);

    const TSource source{picture.Data, W, H, picture.Stride};
    // Bilinear needs a 3 × 3 picture (positions clamp to 1 .. size - 2); smaller ones are
    // sampled nearest.
    const bool bilinear = ResampleQuality >= 1 && W >= 3 && H >= 3;
    // A function-local static, so the processor is queried on the first call that gets here and
    // the answer is kept.
    static const TRowFunction best_row = BestBilinearRow();
    const TRowFunction bilinear_row = vector_path_allowed ? best_row : RowBilinearScalar;
    const float fn = static_cast<float>(n), fm = static_cast<float>(m);
    // Steps divide by the row count, not by one less, so the last row stops one step short of the
    // lower corners. For the full picture the step is 1 and rows 0 .. H - 1 map to themselves.
    const float left_dx = (x4 - x1) / fm, left_dy = (y4 - y1) / fm;
    const float right_dx = (x3 - x2) / fm, right_dy = (y3 - y2) / fm;
    float lx = x1, ly = y1, rx = x2, ry = y2;
    for (int32_t r = 0; r < m; ++r) {
        uint8_t* out = straight.Data + static_cast<ptrdiff_t>(r) * straight.Stride;
        // Points are spaced evenly between the two edges, with no division by depth, so the
        // mapping is linear along each row.
        const float dx = (rx - lx) / fn, dy = (ry - ly) / fn;
        if (bilinear)
            bilinear_row(source, lx, ly, dx, dy, out, n);
        else
            RowNearest(source, lx, ly, dx, dy, out, n);
        lx += left_dx;
        ly += left_dy;
        rx += right_dx;
        ry += right_dy;
    }
    // Must follow the last row, because source still points into the picture's old pixels until
    // then.
    straight.MoveTo(picture);
}
