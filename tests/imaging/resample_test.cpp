// ResampleFrom against a plain per-pixel model of the resampling rules, plus the cases whose
// results can be read off by hand.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "imaging/img.h"

namespace {

// Holds a global setting for one scope. The earlier value comes back in the destructor, so it is
// restored even when a failed ASSERT leaves the test early, and later tests are not resampled at
// the wrong quality.
class QualityScope {
public:
    explicit QualityScope(int q) : saved_(ResampleQuality) { SetResampleQuality(q); }
    ~QualityScope() { SetResampleQuality(saved_); }

private:
    int saved_;
};

// Goes by Stride, not by Width, so it also works on a view whose rows lie inside a wider parent.
// Nothing checks x and y; the caller keeps them inside the image.
const uint8_t* At(const TImg& img, int x, int y)
{
    return img.Data + y * img.Stride + 4 * x;
}

// The rules written out one destination pixel at a time, slow and obvious.
void Model(TImg& dst, const TImg& src, int quality)
{
    const int W = dst.Width, H = dst.Height, w = src.Width, h = src.Height;
    // Equal sizes are a plain copy at any quality, even where bilinear would otherwise clamp
    // positions. Rows are copied one at a time because the two strides may differ.
    if (w == W && h == H) {
        for (int y = 0; y < H; ++y)
            std::memcpy(dst.Data + y * dst.Stride, At(src, 0, y), 4 * W);
        return;
    }
    // Steps are 16.16 fixed point, cut off rather than rounded: 720 to 360 gives 131072 (2.0), 64
    // to 45 gives 93206 (about 1.42). The comparison is byte for byte, so the float arithmetic
    // here has to cut off at the same value as the code under test.
    const int stepX = int(65536.0f * (float(w) / float(W)));
    const int stepY = int(65536.0f * (float(h) / float(H)));
    int yAcc = 0;
    for (int i = 0; i < H; ++i, yAcc += stepY) {
        int xAcc = 0;
        for (int j = 0; j < W; ++j, xAcc += stepX) {
            uint8_t* d = dst.Data + i * dst.Stride + 4 * j;
            // Nearest pixel serves quality below 1, and also enlarging in both directions from a
            // source under two pixels wide or high, such as 1 x 1 to 4 x 4, where bilinear would
            // have no second pixel to blend with.
            if (quality < 1 || ((stepX < 65536 && stepY < 65536) && (w < 2 || h < 2))) {
                const int sy = yAcc >> 16, sx = xAcc >> 16;
                // A position outside the source writes nothing, so the destination keeps the bytes
                // it held before.
                if (sy >= 0 && sy < h && sx >= 0 && sx < w)
                    std::memcpy(d, At(src, sx, sy), 4);
            } else if (stepX < 65536 && stepY < 65536) {
                float fx = float(xAcc) / 65536.0f, fy = float(yAcc) / 65536.0f;
                // The upper limit has to come last. For a source 2 wide it is 0, and it must win
                // over the lower limit of 1, or xi + 1 would be column 2, outside the row. For 3 x
                // 3 both limits are 1, so every destination pixel is source pixel (1, 1).
                if (fx < 1.0f) fx = 1.0f;
                if (fy < 1.0f) fy = 1.0f;
                if (fy > float(h - 2)) fy = float(h - 2);
                if (fx > float(w - 2)) fx = float(w - 2);
                // Eight bits of fraction are kept: fx = 1.5 gives X = 384, xi = 1, dx = 128. The
                // four weights add up to 65536, which the shift by 16 below divides out again,
                // cutting off the remainder.
                const int X = int(256.0f * fx), xi = int(fx), dx = X - 256 * xi;
                const int Y = int(256.0f * fy), yi = int(fy), dy = Y - 256 * yi;
                const int w00 = (256 - dx) * (256 - dy), w10 = dx * (256 - dy);
                const int w01 = (256 - dx) * dy, w11 = dx * dy;
                for (int c = 0; c < 4; ++c) {
                    const int v = w00 * At(src, xi, yi)[c] + w10 * At(src, xi + 1, yi)[c] +
                                  w01 * At(src, xi, yi + 1)[c] + w11 * At(src, xi + 1, yi + 1)[c];
                    d[c] = uint8_t((v >> 16) & 0xFF);
                }
            } else {
                const long x0 = long(j) * stepX, x1 = long(j + 1) * stepX;
                const long y0 = long(i) * stepY, y1 = long(i + 1) * stepY;
                // Doubles hold these whole-number sums exactly. In the 9 x 700 to 3 x 2 case a box
                // has 350 rows, and 350 times 255 is already 89250, more than 16 bits can hold.
                double sum[4] = {0, 0, 0, 0};
                int count = 0;
                // The second condition takes at least one sample when a step is below 1.0. For 40
                // to 80 columns stepX is 32768, so destination columns 0 and 1 both read source
                // column 0. With an uneven step neighbouring boxes can share a column: 64 to 45
                // reads columns 0 and 1, then 1 and 2.
                for (long y = y0; y < y1 || y == y0; y += 65536)
                    for (long x = x0; x < x1 || x == x0; x += 65536) {
                        const long sx = x >> 16, sy = y >> 16;
                        if (sx < w && sy < h) {
                            for (int c = 0; c < 4; ++c)
                                sum[c] += At(src, int(sx), int(sy))[c];
                            // Only samples inside the source are counted, so a box that reaches
                            // over the edge is still a true mean of what it read.
                            ++count;
                        }
                    }
                for (int c = 0; c < 4; ++c)
                    d[c] = uint8_t(sum[c] / count);
            }
        }
    }
}

void FillRandom(TImg& img, unsigned seed)
{
    std::mt19937 random(seed);
    for (int y = 0; y < img.Height; ++y)
        for (int x = 0; x < img.Width * 4; ++x)
            img.Data[y * img.Stride + x] = uint8_t(random());
}

struct Case {
    int sw, sh, dw, dh;
};

TEST(ResampleTest, AgreesWithThePerPixelRules)
{
    const Case cases[] = {
        {720, 576, 360, 288},  // halving: box of 2 x 2
        {720, 576, 1024, 768}, // enlarging: bilinear
        {64, 48, 45, 31},      // uneven reduction
        {37, 23, 100, 71},     // uneven enlargement
        {40, 30, 80, 20},      // wider but lower: box with repeated columns
        {30, 40, 20, 80},
        {3, 3, 7, 7},          // the smallest source bilinear is meant for
        {2, 5, 9, 11},         // narrower: bilinear clamps below 1.0
        {1, 1, 4, 4},
        {300, 4, 7, 2},        // long boxes
        {5, 5, 5, 5},          // same size
        {561, 472, 720, 576},  // a straightened board brought to the frame
        {561, 472, 504, 403},  // and put into an inset
        {720, 576, 201, 230},
        {17, 9, 33, 19},       // odd widths leave partial vector blocks
        {9, 700, 3, 2},        // boxes of more than 257 rows
    };
    for (const Case& c : cases)
        for (int quality : {-1, 0, 1, 2}) {
            QualityScope q(quality);
            // The view leaves two columns free on the left, one on the right and a row above and
            // below. They hold random bytes too, so a read outside the view would very likely show
            // as a difference.
            TImg src(c.sw + 3, c.sh + 2);  // read through a view: stride larger than the row
            FillRandom(src, unsigned(c.sw * 31 + c.dh));
            src.SetView(2, 1, 2 + c.sw, 1 + c.sh);
            TImg got(c.dw, c.dh), want(c.dw, c.dh);
            // Both images start with the same filler, so pixels that neither side writes compare
            // equal, and a pixel written by only one side stands out.
            std::memset(got.Data, 0x5A, size_t(got.Stride) * got.Height);
            std::memset(want.Data, 0x5A, size_t(want.Stride) * want.Height);
            got.ResampleFrom(src);
            Model(want, src, quality);
            ASSERT_EQ(0, std::memcmp(got.Data, want.Data, size_t(got.Stride) * got.Height))
                << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " quality " << quality;
        }
}

TEST(ResampleTest, NearestFourToTwoTakesEvenPixels)
{
    QualityScope q(0);
    TImg src(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Each pixel carries its own column and row, so the result tells which source pixel
            // was taken. The step is 2.0, hence positions 0 and 2.
            uint8_t* p = src.Data + y * src.Stride + 4 * x;
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = p[3] = 0;
        }
    TImg dst(2, 2);
    dst.ResampleFrom(src);
    const int expected[4][2] = {{0, 0}, {2, 0}, {0, 2}, {2, 2}};
    for (int k = 0; k < 4; ++k) {
        const uint8_t* p = dst.Data + (k / 2) * dst.Stride + 4 * (k % 2);
        EXPECT_EQ(p[0], expected[k][0]);
        EXPECT_EQ(p[1], expected[k][1]);
    }
}

TEST(ResampleTest, BilinearStartsAtSourcePositionOne)
{
    QualityScope q(1);
    TImg src(6, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            uint8_t* p = src.Data + y * src.Stride + 4 * x;
            p[0] = uint8_t(40 * x);
            p[1] = p[2] = p[3] = 9;
        }
    TImg dst(12, 12);
    dst.ResampleFrom(src);
    for (int y = 0; y < 12; ++y) {
        // The step is 0.5, so columns 0 to 2 stand at 0, 0.5 and 1.0, all raised to 1.0, where the
        // source holds 40. Column 3 blends 40 and 80 evenly to 60; column 11 would be at 5.5 and
        // is held at 4, giving 160.
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(dst.Data[y * dst.Stride + 4 * x], 40) << x << "," << y;
        EXPECT_EQ(dst.Data[y * dst.Stride + 4 * 3], 60);  // position 1.5
        EXPECT_EQ(dst.Data[y * dst.Stride + 4 * 11], 160);  // clamped at w - 2
        EXPECT_EQ(dst.Data[y * dst.Stride + 1], 9);
    }
}

TEST(ResampleTest, SameSizeFromViewCopiesOnlyTheView)
{
    TImg parent(5, 4);
    // Each byte equals its own offset, 0 to 79, so a copy from the wrong place cannot match by
    // chance.
    for (int k = 0; k < 5 * 4 * 4; ++k)
        parent.Data[k] = uint8_t(k);
    TImg view;
    view.Assign(5, 4, parent.Stride, parent.Data, false);
    view.SetView(1, 1, 4, 3);
    TImg dst(3, 2);
    std::memset(dst.Data, 0, 3 * 2 * 4);
    dst.ResampleFrom(view);
    // Parent rows are 20 bytes and the view starts at row 1, column 1, which is byte 24. A copied
    // row is 12 bytes.
    for (int y = 0; y < 2; ++y)
        EXPECT_EQ(0, std::memcmp(dst.Data + y * 12, parent.Data + (y + 1) * 20 + 4, 12));
}

}  // namespace
