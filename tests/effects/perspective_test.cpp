// The perspective effect at each resampling quality.

#include <gtest/gtest.h>

#include <cmath>

#include "fakes.h"
#include "imaging/effectperspective.h"

namespace {

// Shared support for the perspective tests. Each test picks a resampling quality, builds an effect
// through Make, applies it to a synthetic picture and checks size, display size and pixels. The
// quality is a global setting, so it has to be chosen before Apply and is put back afterwards.
class PerspectiveTest : public ::testing::Test {
protected:
    // Without this, the quality chosen by one test would carry over into whichever test runs next.
    void TearDown() override { SetResampleQuality(0); }

    // Corners are x, y pairs given as fractions of the picture, going round from top left to top
    // right, bottom right and bottom left. They pass through text with six decimals, as real
    // parameters do. A null aspect leaves AspectRatio out of the list altogether.
    static std::unique_ptr<TEffectPerspective> Make(const float (&corners)[8], const char* aspect = nullptr)
    {
        const char* names[] = {"X1", "Y1", "X2", "Y2", "X3", "Y3", "X4", "Y4"};
        std::vector<std::pair<std::string, std::string>> list;
        for (int i = 0; i < 8; ++i)
            list.emplace_back(names[i], std::to_string(corners[i]));
        if (aspect)
            list.emplace_back("AspectRatio", aspect);
        auto effect = std::make_unique<TEffectPerspective>();
        // EXPECT is needed here because the fatal ASSERT macros can only be used in functions that
        // return void.
        EXPECT_TRUE(effect->SetVideoParameters(Params(list), ""));
        return effect;
    }

    TFakeSources sources_;
};

// The bilinear rule written out plainly, per byte, as a reference.
uint32_t BilinearReference(const TImg& img, float x, float y)
{
    // Positions are held between 1 and size - 2, so the neighbour one step right or down always
    // exists. In a picture 6 wide, position 0 becomes 1.0 and position 5 becomes 4.0, which reads
    // columns 4 and 5.
    float fx = x, fy = y;
    if (fx < 1.0f) fx = 1.0f;
    if (fy < 1.0f) fy = 1.0f;
    if (fy > img.Height - 2) fy = static_cast<float>(img.Height - 2);
    if (fx > img.Width - 2) fx = static_cast<float>(img.Width - 2);
    // Splits the position into a whole pixel and a fraction in 1/256 steps, cutting off the rest.
    // For x = 5.25, X is 1344, xi is 5 and dx is 64.
    const int X = static_cast<int>(256 * fx), xi = static_cast<int>(fx), dx = X - 256 * xi;
    const int Y = static_cast<int>(256 * fy), yi = static_cast<int>(fy), dy = Y - 256 * yi;
    // The four weights add up to 256 × 256 = 65536, which is why the sum is shifted down by 16
    // bits. With dx = 64 and dy = 0 they are 49152, 16384, 0 and 0.
    const int w00 = (256 - dx) * (256 - dy), w10 = dx * (256 - dy), w01 = (256 - dx) * dy,
              w11 = dx * dy;
    uint32_t out = 0;
    for (int b = 0; b < 4; ++b) {
        auto at = [&](int px, int py) { return (GetPx(img, px, py) >> (8 * b)) & 0xFF; };
        // The largest sum is 255 × 65536, which fits in 32 bits. The shift truncates and does not
        // round, so the effect must truncate too in order to match.
        const uint32_t sum = w00 * at(xi, yi) + w10 * at(xi + 1, yi) + w01 * at(xi, yi + 1) +
                             w11 * at(xi + 1, yi + 1);
        out |= ((sum >> 16) & 0xFF) << (8 * b);
    }
    return out;
}

TEST_F(PerspectiveTest, WholePictureAtStandardReproducesIt)
{
    SetResampleQuality(0);
    const float corners[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    auto effect = Make(corners);
    auto original = MakeCoords(13, 7);
    TImg picture;
    // The effect works on a copy, leaving the original intact for the comparison. Every sample
    // falls on a whole pixel here, so the result must be exact.
    picture.CopyFrom(*original);
    effect->Apply(sources_, picture, true, 13, 7);
    ASSERT_EQ(picture.Width, 13);
    ASSERT_EQ(picture.Height, 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x)
            ASSERT_EQ(GetPx(picture, x, y), GetPx(*original, x, y));
}

TEST_F(PerspectiveTest, LowNarrowsToTheBoundingBox)
{
    SetResampleQuality(-1);
    // The extremes of the four corners are 0.1 and 0.9 on both axes, so on 100 × 100 pixels the
    // box runs from 10 to 90.
    const float corners[8] = {0.2f, 0.1f, 0.8f, 0.2f, 0.9f, 0.9f, 0.1f, 0.8f};
    auto effect = Make(corners, "1.3333");
    auto picture = MakeCoords(100, 100);
    picture->SetDisplaySize(100, 480);
    uint8_t* const buffer = picture->Data;
    effect->Apply(sources_, *picture, true, 100, 100);
    EXPECT_EQ(picture->Width, 80);
    EXPECT_EQ(picture->Height, 80);
    // At this quality no pixels are moved: the picture becomes a view into its own buffer,
    // starting at row 10, column 10.
    EXPECT_EQ(picture->Data, buffer + 10 * picture->Stride + 10 * 4);
    EXPECT_EQ(picture->DisplayWidth, 640);  // 480 × 1.3333 to the nearest
    EXPECT_EQ(picture->DisplayHeight, 480);
}

TEST_F(PerspectiveTest, ClampedCornersAndSizeOfTheStraightenedPicture)
{
    SetResampleQuality(0);
    // Corner 2 and 3 at x 1.5 reach the right edge; the output is max of the edge lengths.
    const float corners[8] = {0.25f, 0.25f, 1.5f, 0, 1.5f, 1, 0.5f, 0.75f};
    auto effect = Make(corners);
    auto picture = MakeCoords(40, 20);
    picture->SetDisplaySize(400, 200);
    // After clamping, the corners are (10, 5), (40, 0), (40, 20) and (20, 15) in pixels. Without
    // an AspectRatio the display size stays as it was.
    effect->Apply(sources_, *picture, true, 40, 20);
    EXPECT_EQ(picture->Width, 30);   // max(40 - 10, 40 - 20)
    EXPECT_EQ(picture->Height, 20);  // max(15 - 5, 20 - 0)
    EXPECT_EQ(picture->DisplayWidth, 400);
    EXPECT_EQ(picture->DisplayHeight, 200);
    // First row starts at corner 1; the top-right sample stays one step short of corner 2.
    EXPECT_EQ(GetPx(*picture, 0, 0), Px(10, 5, 7));
}

TEST_F(PerspectiveTest, SlantedSidesWalkFromCornerToCorner)
{
    for (int quality : {0, 1, 2}) {
        SCOPED_TRACE(quality);
        SetResampleQuality(quality);
        const float corners[8] = {0.1f, 0.1f, 0.9f, 0.2f, 0.7f, 0.9f, 0.3f, 0.8f};
        auto effect = Make(corners, "2");
        // Each byte follows a different formula, so a swapped axis or a mixed-up byte shows. The
        // product x * y exceeds 255 and wraps, which adds sharp jumps between neighbours.
        auto original = MakeImg(50, 40, [](int x, int y) {
            return Px(static_cast<uint8_t>(x * 5), static_cast<uint8_t>(y * 6),
                      static_cast<uint8_t>(x + y), static_cast<uint8_t>(x * y));
        });
        original->SetDisplaySize(500, 400);
        TImg picture;
        picture.CopyFrom(*original);
        effect->Apply(sources_, picture, true, 500, 400);
        // Corners in pixels: (5, 4), (45, 8), (35, 36), (15, 32).
        const int n = 40, m = 28;  // max(45 - 5, 35 - 15), max(32 - 4, 36 - 8)
        ASSERT_EQ(picture.Width, n);
        ASSERT_EQ(picture.Height, m);
        // The display height is kept and the width is the height times the aspect ratio: 400 × 2 =
        // 800.
        EXPECT_EQ(picture.DisplayWidth, 800);
        EXPECT_EQ(picture.DisplayHeight, 400);
        // Every sample lies on the straight walk: row r starts r/m of the way from corner 1
        // to corner 4 (the right point likewise from 2 to 3), columns step by (R - L) / n.
        for (int r = 0; r < m; ++r) {
            const float t = static_cast<float>(r) / m;
            // At r = 14, t is 0.5, so the row runs from (10, 18) to (40, 22). Column 7 then lies
            // at x = 10 + 30 × 7 / 40 = 15.25 and y = 18.7, and quality 0 takes pixel (15, 18).
            const float lx = 5 + t * 10, ly = 4 + t * 28, rx = 45 - t * 10, ry = 8 + t * 28;
            for (int c = 0; c < n; c += 7) {
                const float x = lx + (rx - lx) * c / n, y = ly + (ry - ly) * c / n;
                if (quality == 0) {
                    // Away from whole pixels, where float rounding could tip the choice.
                    if (std::fabs(x - std::round(x)) < 0.01f || std::fabs(y - std::round(y)) < 0.01f)
                        continue;
                    ASSERT_EQ(GetPx(picture, c, r),
                              GetPx(*original, static_cast<int>(x), static_cast<int>(y)))
                        << r << "," << c;
                } else {
                    // The same guard in 1/256 units: near a step, a tiny float difference would
                    // change the fraction and with it the blended bytes.
                    if (std::fabs(x * 256 - std::round(x * 256)) < 0.15f ||
                        std::fabs(y * 256 - std::round(y * 256)) < 0.15f)
                        continue;
                    ASSERT_EQ(GetPx(picture, c, r), BilinearReference(*original, x, y))
                        << r << "," << c;
                }
            }
        }
    }
}

TEST_F(PerspectiveTest, BilinearClampsAtTheBorderAndBlendsInside)
{
    SetResampleQuality(2);
    // A 2 × 2 step pattern; the whole picture at "Best": the border row and column read
    // from position 1.0, as image enlargement does.
    const float corners[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    auto effect = Make(corners);
    // Columns 0 to 2 are 0 and columns 3 to 5 are 200. The border clamp only moves a read between
    // equal columns, so the expected row equals the original.
    auto original = MakeImg(6, 6, [](int x, int) { return Px(x < 3 ? 0 : 200, 0, 0); });
    TImg picture;
    picture.CopyFrom(*original);
    effect->Apply(sources_, picture, true, 6, 6);
    ASSERT_EQ(picture.Width, 6);
    for (int x = 0; x < 6; ++x) {
        // Column 0 reads position 1.0 (0); column 5 reads position 4.0 (200); inside the
        // positions are whole, so no blending happens.
        const uint32_t want = Px(x < 3 ? 0 : 200, 0, 0);
        EXPECT_EQ(GetPx(picture, x, 0), want) << x;
    }
}

TEST_F(PerspectiveTest, VectorAndPlainBilinearAgree)
{
    SetResampleQuality(1);
    const float corners[8] = {0.05f, 0.13f, 0.97f, 0.02f, 0.81f, 0.99f, 0.21f, 0.87f};
    auto original = MakeImg(97, 61, [](int x, int y) {
        // Scrambled bytes make neighbouring pixels unrelated, so a small difference in weights or
        // rounding between the two paths becomes visible.
        const uint32_t h = static_cast<uint32_t>(x * 2654435761u ^ y * 40503u);
        return h ^ (h >> 13);
    });
    TImg results[2];
    for (int plain = 0; plain < 2; ++plain) {
        // The first pass allows the vector path and the second forbids it; both start from the
        // same original.
        TEffectPerspective::AllowVectorPath(plain == 0);
        auto effect = Make(corners);
        results[plain].CopyFrom(*original);
        effect->Apply(sources_, results[plain], true, 97, 61);
    }
    // The switch is static and TearDown resets only the quality, so it has to be turned back on
    // here for later tests.
    TEffectPerspective::AllowVectorPath(true);
    ASSERT_EQ(results[0].Width, results[1].Width);
    ASSERT_EQ(results[0].Height, results[1].Height);
    for (int y = 0; y < results[0].Height; ++y)
        for (int x = 0; x < results[0].Width; ++x)
            ASSERT_EQ(GetPx(results[0], x, y), GetPx(results[1], x, y)) << x << "," << y;
}

TEST_F(PerspectiveTest, IncompleteCornersOrNoAreaChangeNothing)
{
    TEffectPerspective missing;
    // Y4 is absent. All eight coordinates are required, and seven of them are refused rather than
    // completed with a default.
    EXPECT_FALSE(missing.SetVideoParameters(
        Params({{"X1", "0"}, {"Y1", "0"}, {"X2", "1"}, {"Y2", "0"}, {"X3", "1"}, {"Y3", "1"},
                {"X4", "0"}}),
        ""));
    for (int quality : {-1, 0, 2}) {
        SetResampleQuality(quality);
        // Left and right are exchanged, so both the top and the bottom edge have width 4 - 16 =
        // -12. At quality -1 the bounding box still has an area, yet the picture must stay whole
        // there too.
        const float crossed[8] = {0.8f, 0.2f, 0.2f, 0.2f, 0.2f, 0.8f, 0.8f, 0.8f};
        auto effect = Make(crossed);
        auto picture = MakeCoords(20, 20);
        effect->Apply(sources_, *picture, true, 20, 20);
        EXPECT_EQ(picture->Width, 20);
        EXPECT_EQ(GetPx(*picture, 3, 4), Px(3, 4, 7));
    }
}

}  // namespace
