#include "imaging/warp.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MONTAVO_WARP_X86 1
#endif

namespace {

// Points are handled in chunks of this many columns, so that the positions live on the stack.
constexpr int32_t kChunk = 256;

bool vector_paths_allowed = true;

// ---- Gathering -------------------------------------------------------------------------

inline void Store(uint8_t* out, int32_t c, uint32_t p, int channels)
{
    std::memcpy(out + static_cast<ptrdiff_t>(c) * channels, &p, channels == 4 ? 4 : 3);
}

// x256 and y256: 256 × the clamped positions, so the pixel is (x256 >> 8, y256 >> 8) and the
// weights are the low bytes. The sum is formed as two horizontal passes (each below 2^16 per
// byte) and one vertical, which is the same integer as the four products.
void GatherBilinearPlain(const TWarpSource& s, const int32_t* x256, const int32_t* y256,
                         uint8_t* out, int32_t n, int channels)
{
    for (int32_t c = 0; c < n; ++c) {
        const uint8_t* p0 = s.data + static_cast<ptrdiff_t>(y256[c] >> 8) * s.stride +
                            static_cast<ptrdiff_t>(x256[c] >> 8) * 4;
        const uint8_t* p1 = p0 + s.stride;
        uint32_t a00, a10, a01, a11;
        std::memcpy(&a00, p0, 4);
        std::memcpy(&a10, p0 + 4, 4);
        std::memcpy(&a01, p1, 4);
        std::memcpy(&a11, p1 + 4, 4);
        const uint32_t wx = static_cast<uint32_t>(x256[c] & 255), wy = static_cast<uint32_t>(y256[c] & 255);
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
        Store(out, c, p, channels);
    }
}

#ifdef MONTAVO_WARP_X86
// The same sum with SSE4.1: each row's pixel pair interleaved by byte and multiplied with
// (256 - wx, wx) in one madd, then the two rows weighted in 32-bit lanes.
__attribute__((target("sse4.1"))) void GatherBilinearSse41(const TWarpSource& s,
                                                           const int32_t* x256,
                                                           const int32_t* y256, uint8_t* out,
                                                           int32_t n, int channels)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i k256 = _mm_set1_epi32(256);
    for (int32_t c = 0; c < n; ++c) {
        const uint8_t* p0 = s.data + static_cast<ptrdiff_t>(y256[c] >> 8) * s.stride +
                            static_cast<ptrdiff_t>(x256[c] >> 8) * 4;
        const __m128i top = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0));
        const __m128i bottom = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0 + s.stride));
        // Bytes b00 b10 g00 g10 r00 r10 a00 a10 as 16-bit lanes.
        const __m128i t = _mm_unpacklo_epi8(_mm_unpacklo_epi8(top, _mm_srli_si128(top, 4)), zero);
        const __m128i b =
            _mm_unpacklo_epi8(_mm_unpacklo_epi8(bottom, _mm_srli_si128(bottom, 4)), zero);
        const uint32_t fx = static_cast<uint32_t>(x256[c] & 255);
        const __m128i wx = _mm_set1_epi32(static_cast<int>((fx << 16) | (256 - fx)));
        const __m128i wy = _mm_set1_epi32(y256[c] & 255);
        const __m128i sum_t = _mm_madd_epi16(t, wx);
        const __m128i sum_b = _mm_madd_epi16(b, wx);
        const __m128i sum = _mm_add_epi32(_mm_mullo_epi32(sum_t, _mm_sub_epi32(k256, wy)),
                                          _mm_mullo_epi32(sum_b, wy));
        const __m128i bytes = _mm_srli_epi32(sum, 16);  // each below 256
        const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(bytes, zero), zero);
        Store(out, c, static_cast<uint32_t>(_mm_cvtsi128_si32(packed)), channels);
    }
}
#endif

using TGather = void (*)(const TWarpSource&, const int32_t*, const int32_t*, uint8_t*, int32_t, int);

TGather Gather()
{
#ifdef MONTAVO_WARP_X86
    static const bool sse41 = __builtin_cpu_supports("sse4.1");
    if (sse41 && vector_paths_allowed)
        return GatherBilinearSse41;
#endif
    return GatherBilinearPlain;
}

// xi, yi: whole pixels; anything outside the picture (including the marker INT32_MIN) is
// black.
void GatherNearest(const TWarpSource& s, const int32_t* xi, const int32_t* yi, uint8_t* out,
                   int32_t n)
{
    for (int32_t c = 0; c < n; ++c) {
        uint32_t p = 0;
        if (xi[c] >= 0 && xi[c] < s.width && yi[c] >= 0 && yi[c] < s.height)
            std::memcpy(&p, s.data + static_cast<ptrdiff_t>(yi[c]) * s.stride +
                                static_cast<ptrdiff_t>(xi[c]) * 4,
                        4);
        std::memcpy(out + static_cast<ptrdiff_t>(c) * 4, &p, 4);
    }
}

// ---- Projecting ------------------------------------------------------------------------

enum class TMode { Bilinear, Nearest };

// The whole part of a position, INT32_MIN when it is out of the integer range or not a
// number (as the processor's truncating conversion gives).
inline int32_t Whole(double v)
{
    return v > -2147483648.0 && v < 2147483648.0 ? static_cast<int32_t>(v) : INT32_MIN;
}

struct TRowMap {
    double x0, y0, w0;  // the row's terms that do not depend on u
    double mx, my, mw;  // their steps per column
    double max_x, max_y;
};

// Columns u0 .. u0 + n - 1 of one row into positions: 256 × the clamped point for bilinear,
// the nearest whole pixel for nearest (pixel centres lie on whole positions, as the map's
// corners do). True when w was 0 somewhere.
template <TMode mode>
bool ProjectPlain(const TRowMap& r, int32_t u0, int32_t n, int32_t* xs, int32_t* ys)
{
    bool w_zero = false;
    for (int32_t c = 0; c < n; ++c) {
        const double u = u0 + c;
        const double w = r.mw * u + r.w0;
        w_zero |= w == 0.0;
        const double inverse = 1.0 / w;
        const double x = (r.mx * u + r.x0) * inverse, y = (r.my * u + r.y0) * inverse;
        if constexpr (mode == TMode::Bilinear) {
            // The comparisons also keep NaN away from the conversions.
            const double cx = x >= 1.0 ? (x < r.max_x ? x : r.max_x) : 1.0;
            const double cy = y >= 1.0 ? (y < r.max_y ? y : r.max_y) : 1.0;
            xs[c] = static_cast<int32_t>(256.0 * cx);
            ys[c] = static_cast<int32_t>(256.0 * cy);
        } else {
            xs[c] = Whole(std::floor(x + 0.5));
            ys[c] = Whole(std::floor(y + 0.5));
        }
    }
    return w_zero;
}

#ifdef MONTAVO_WARP_X86
// The same arithmetic four columns at a time (no fused multiply-add, so the bits agree).
template <TMode mode>
__attribute__((target("avx2"))) bool ProjectAvx2(const TRowMap& r, int32_t u0, int32_t n,
                                                 int32_t* xs, int32_t* ys)
{
    const __m256d mx = _mm256_set1_pd(r.mx), my = _mm256_set1_pd(r.my), mw = _mm256_set1_pd(r.mw);
    const __m256d x0 = _mm256_set1_pd(r.x0), y0 = _mm256_set1_pd(r.y0), w0 = _mm256_set1_pd(r.w0);
    const __m256d one = _mm256_set1_pd(1.0), k256 = _mm256_set1_pd(256.0);
    const __m256d max_x = _mm256_set1_pd(r.max_x), max_y = _mm256_set1_pd(r.max_y);
    const __m256d low = _mm256_set1_pd(-2147483648.0), high = _mm256_set1_pd(2147483648.0);
    const __m256d step = _mm256_set1_pd(4.0), zero = _mm256_setzero_pd(), half = _mm256_set1_pd(0.5);
    __m256d u = _mm256_add_pd(_mm256_set1_pd(u0), _mm256_set_pd(3.0, 2.0, 1.0, 0.0));
    __m256d w_zero = zero;
    int32_t c = 0;
    for (; c + 4 <= n; c += 4, u = _mm256_add_pd(u, step)) {
        const __m256d w = _mm256_add_pd(_mm256_mul_pd(mw, u), w0);
        w_zero = _mm256_or_pd(w_zero, _mm256_cmp_pd(w, zero, _CMP_EQ_OQ));
        const __m256d inverse = _mm256_div_pd(one, w);
        const __m256d xp = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(mx, u), x0), inverse);
        const __m256d yp = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(my, u), y0), inverse);
        __m128i ix, iy;
        if constexpr (mode == TMode::Bilinear) {
            // max gives its second operand for NaN, so NaN becomes 1 as in the plain path.
            const __m256d cx = _mm256_min_pd(_mm256_max_pd(xp, one), max_x);
            const __m256d cy = _mm256_min_pd(_mm256_max_pd(yp, one), max_y);
            ix = _mm256_cvttpd_epi32(_mm256_mul_pd(k256, cx));
            iy = _mm256_cvttpd_epi32(_mm256_mul_pd(k256, cy));
        } else {
            // Out of range and NaN convert to INT32_MIN, as Whole gives.
            const __m256d x = _mm256_floor_pd(_mm256_add_pd(xp, half));
            const __m256d y = _mm256_floor_pd(_mm256_add_pd(yp, half));
            const __m256d in_x = _mm256_and_pd(_mm256_cmp_pd(x, low, _CMP_GT_OQ), _mm256_cmp_pd(x, high, _CMP_LT_OQ));
            const __m256d in_y = _mm256_and_pd(_mm256_cmp_pd(y, low, _CMP_GT_OQ), _mm256_cmp_pd(y, high, _CMP_LT_OQ));
            ix = _mm256_cvttpd_epi32(_mm256_blendv_pd(high, x, in_x));
            iy = _mm256_cvttpd_epi32(_mm256_blendv_pd(high, y, in_y));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(xs + c), ix);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ys + c), iy);
    }
    const bool tail_zero = ProjectPlain<mode>(r, u0 + c, n - c, xs + c, ys + c);
    return tail_zero || _mm256_movemask_pd(w_zero) != 0;
}
#endif

template <TMode mode>
bool Project(const TRowMap& r, int32_t u0, int32_t n, int32_t* xs, int32_t* ys)
{
#ifdef MONTAVO_WARP_X86
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && vector_paths_allowed)
        return ProjectAvx2<mode>(r, u0, n, xs, ys);
#endif
    return ProjectPlain<mode>(r, u0, n, xs, ys);
}

template <TMode mode>
void Warp(const TWarpSource& s, const TProjective& m, uint8_t* target, ptrdiff_t stride,
          int32_t columns, int32_t rows, int channels)
{
    const TGather gather = Gather();
    int32_t xs[kChunk], ys[kChunk];
    // The position where w is 0 repeats the previous pixel's, across rows too; before the
    // first pixel that is the point (0, 0).
    int32_t last_x, last_y;
    ProjectPlain<mode>(TRowMap{0, 0, 1, 0, 0, 0, s.width - 2.0, s.height - 2.0}, 0, 1, &last_x,
                       &last_y);
    for (int32_t v = 0; v < rows; ++v) {
        const TRowMap r{m[1] * v + m[2], m[4] * v + m[5], m[7] * v + m[8], m[0], m[3], m[6],
                        s.width - 2.0,   s.height - 2.0};
        uint8_t* out = target + static_cast<ptrdiff_t>(v) * stride;
        for (int32_t u0 = 0; u0 < columns; u0 += kChunk) {
            const int32_t n = columns - u0 < kChunk ? columns - u0 : kChunk;
            if (Project<mode>(r, u0, n, xs, ys)) {
                for (int32_t c = 0; c < n; ++c)
                    if (r.mw * static_cast<double>(u0 + c) + r.w0 == 0.0) {
                        xs[c] = last_x;
                        ys[c] = last_y;
                    } else {
                        last_x = xs[c];
                        last_y = ys[c];
                    }
            } else {
                last_x = xs[n - 1];
                last_y = ys[n - 1];
            }
            if constexpr (mode == TMode::Bilinear)
                gather(s, xs, ys, out + static_cast<ptrdiff_t>(u0) * channels, n, channels);
            else
                GatherNearest(s, xs, ys, out + static_cast<ptrdiff_t>(u0) * 4, n);
        }
    }
}

}  // namespace

bool RectangleToQuadrilateral(double width, double height, const double (&x)[4],
                              const double (&y)[4], TProjective& map)
{
    if (!(width > 0) || !(height > 0))
        return false;
    // The unit square onto the corners (s along the top edge, t down the left), then s = u /
    // width, t = v / height.
    const double dx3 = x[0] - x[1] + x[2] - x[3], dy3 = y[0] - y[1] + y[2] - y[3];
    double a, b, d, e, g = 0, h = 0;
    if (dx3 == 0 && dy3 == 0) {
        a = x[1] - x[0];
        b = x[2] - x[1];
        d = y[1] - y[0];
        e = y[2] - y[1];
    } else {
        const double dx1 = x[1] - x[2], dx2 = x[3] - x[2], dy1 = y[1] - y[2], dy2 = y[3] - y[2];
        const double den = dx1 * dy2 - dx2 * dy1;
        if (den == 0)
            return false;
        g = (dx3 * dy2 - dx2 * dy3) / den;
        h = (dx1 * dy3 - dx3 * dy1) / den;
        a = x[1] - x[0] + g * x[1];
        b = x[3] - x[0] + h * x[3];
        d = y[1] - y[0] + g * y[1];
        e = y[3] - y[0] + h * y[3];
    }
    // w above 0 at every corner keeps the whole rectangle on one side of the horizon; a
    // crossed or hollow quadrilateral has no such map. So does one of no area.
    if (!(1 + g > 0 && 1 + h > 0 && 1 + g + h > 0) || !(a * e - b * d != 0))
        return false;
    map = {a / width, b / height, x[0], d / width, e / height, y[0], g / width, h / height, 1.0};
    for (double v : map)
        if (!std::isfinite(v))
            return false;
    return true;
}

void WarpBilinear(const TWarpSource& source, const TProjective& map, uint8_t* target,
                  ptrdiff_t target_stride, int32_t columns, int32_t rows, int channels)
{
    Warp<TMode::Bilinear>(source, map, target, target_stride, columns, rows, channels);
}

void WarpNearest(const TWarpSource& source, const TProjective& map, uint8_t* target,
                 ptrdiff_t target_stride, int32_t columns, int32_t rows)
{
    Warp<TMode::Nearest>(source, map, target, target_stride, columns, rows, 4);
}

void SampleRowBilinear(const TWarpSource& s, const float* x, const float* y, uint8_t* out,
                       int32_t columns)
{
    const TGather gather = Gather();
    const float max_x = static_cast<float>(s.width - 2), max_y = static_cast<float>(s.height - 2);
    int32_t xs[kChunk], ys[kChunk];
    for (int32_t u0 = 0; u0 < columns; u0 += kChunk) {
        const int32_t n = columns - u0 < kChunk ? columns - u0 : kChunk;
        for (int32_t c = 0; c < n; ++c) {
            float fx = x[u0 + c], fy = y[u0 + c];
            fx = fx >= 1.0f ? (fx < max_x ? fx : max_x) : 1.0f;
            fy = fy >= 1.0f ? (fy < max_y ? fy : max_y) : 1.0f;
            // 256 × a float is exact, so the whole part shifted by 8 is the position's.
            xs[c] = static_cast<int32_t>(256.0f * fx);
            ys[c] = static_cast<int32_t>(256.0f * fy);
        }
        gather(s, xs, ys, out + static_cast<ptrdiff_t>(u0) * 4, n, 4);
    }
}

void SampleRowNearest(const TWarpSource& s, const float* x, const float* y, uint8_t* out,
                      int32_t columns)
{
    int32_t xs[kChunk], ys[kChunk];
    for (int32_t u0 = 0; u0 < columns; u0 += kChunk) {
        const int32_t n = columns - u0 < kChunk ? columns - u0 : kChunk;
        for (int32_t c = 0; c < n; ++c) {
            xs[c] = Whole(x[u0 + c]);
            ys[c] = Whole(y[u0 + c]);
        }
        GatherNearest(s, xs, ys, out + static_cast<ptrdiff_t>(u0) * 4, n);
    }
}

void AllowWarpVectorPaths(bool allowed) { vector_paths_allowed = allowed; }
