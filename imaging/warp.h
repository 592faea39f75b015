#pragma once
// Sampling a 4-byte picture at arbitrary points, one target row at a time, and the
// projective warp built on it (a board seen at an angle straightened into a rectangle).
//
// The points of a row are first turned into whole-pixel or fixed-point positions, then
// gathered. Bilinear: positions clamped to 1 .. size - 2, X = trunc(256 x), weights
// (256 - fx)(256 - fy), fx (256 - fy), (256 - fx) fy, fx fy whose weighted sum of each byte
// is shifted right by 16. Nearest: the pixel (floor(x + 0.5), floor(y + 0.5)) for the
// projective warp, (trunc x, trunc y) for rows of given points; black (0) outside.

#include <array>
#include <cstddef>
#include <cstdint>

struct TWarpSource {
    const uint8_t* data;
    int32_t width, height;
    ptrdiff_t stride;
};

// Target pixel (u, v) lies at x = (m0 u + m1 v + m2) / w, y = (m3 u + m4 v + m5) / w with
// w = m6 u + m7 v + m8 in the source.
using TProjective = std::array<double, 9>;

// The map from the rectangle (0, 0), (width, 0), (width, height), (0, height) onto the
// quadrilateral with corners (x[k], y[k]) in the same order. A parallelogram gives an affine
// map with no rounding beyond its own coefficients, so whole-pixel samples stay whole.
// False when the corners admit no map (three on a line, or crossed).
bool RectangleToQuadrilateral(double width, double height, const double (&x)[4],
                              const double (&y)[4], TProjective& map);

// Fills columns x rows target pixels of channels (3 or 4) bytes each from source through
// map, bilinearly. Where w is 0 the previous pixel's point is used again. The source must be
// at least 3 x 3.
void WarpBilinear(const TWarpSource& source, const TProjective& map, uint8_t* target,
                  ptrdiff_t target_stride, int32_t columns, int32_t rows, int channels);
// The same with the nearest pixel, 4 bytes a pixel.
void WarpNearest(const TWarpSource& source, const TProjective& map, uint8_t* target,
                 ptrdiff_t target_stride, int32_t columns, int32_t rows);

// One row of points given by the caller (x[c], y[c]), c < columns, 4 bytes a pixel out.
void SampleRowBilinear(const TWarpSource& source, const float* x, const float* y, uint8_t* out,
                       int32_t columns);
void SampleRowNearest(const TWarpSource& source, const float* x, const float* y, uint8_t* out,
                      int32_t columns);

// The bilinear gather and the point mapping run with SSE4.1 and AVX2 where the processor has
// them; false forces the plain paths (both give the same bytes; the tests compare them).
void AllowWarpVectorPaths(bool allowed);
