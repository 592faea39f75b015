// The perspective effect at each resampling quality.

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "fakes.h"
#include "imaging/effectperspective.h"
#include "imaging/warp.h"

namespace {

class PerspectiveTest : public ::testing::Test {
protected:
    // Without this, the quality chosen by one test would carry over into whichever test runs next.
    void TearDown() override { SetResampleQuality(0); }

    // edge_walk: -1 leaves "EdgeWalk" out.
    static std::unique_ptr<TEffectPerspective> Make(const float (&corners)[8], const char* aspect = nullptr,
                                                    int edge_walk = -1)
    {
        const char* names[] = {"X1", "Y1", "X2", "Y2", "X3", "Y3", "X4", "Y4"};
        std::vector<std::pair<std::string, std::string>> list;
        for (int i = 0; i < 8; ++i)
            list.emplace_back(names[i], std::to_string(corners[i]));
        if (aspect)
            list.emplace_back("AspectRatio", aspect);
        if (edge_walk >= 0)
            list.emplace_back("EdgeWalk", std::to_string(edge_walk));
        auto effect = std::make_unique<TEffectPerspective>();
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

// Corner cases that hold for the perspective map and the edge walk alike.
constexpr int kBothWays[] = {-1, 1};

TEST_F(PerspectiveTest, WholePictureAtStandardReproducesIt)
{
    SetResampleQuality(0);
    for (int edge_walk : kBothWays) {
        SCOPED_TRACE(edge_walk);
        const float corners[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        auto effect = Make(corners, nullptr, edge_walk);
        auto original = MakeCoords(13, 7);
        TImg picture;
        picture.CopyFrom(*original);
        effect->Apply(sources_, picture, true, 13, 7);
        ASSERT_EQ(picture.Width, 13);
        ASSERT_EQ(picture.Height, 7);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x)
                ASSERT_EQ(GetPx(picture, x, y), GetPx(*original, x, y));
    }
}

TEST_F(PerspectiveTest, LowNarrowsToTheBoundingBox)
{
    SetResampleQuality(-1);
    const float corners[8] = {0.2f, 0.1f, 0.8f, 0.2f, 0.9f, 0.9f, 0.1f, 0.8f};
    auto effect = Make(corners, "1.3333");
    // Where the board's aspect is the display's, the picture is only narrowed.
    auto picture = MakeCoords(100, 100);
    picture->SetDisplaySize(640, 480);
    uint8_t* const buffer = picture->Data;
    effect->Apply(sources_, *picture, true, 100, 100);
    EXPECT_EQ(picture->Width, 80);
    EXPECT_EQ(picture->Height, 80);
    EXPECT_EQ(picture->Data, buffer + 10 * picture->Stride + 10 * 4);
    EXPECT_EQ(picture->DisplayWidth, 640);  // 480 × 1.3333 to the nearest
    EXPECT_EQ(picture->DisplayHeight, 480);
    // In a wider display the box is copied between black bands: 640 of 720 shown.
    picture = MakeCoords(100, 100);
    picture->SetDisplaySize(720, 480);
    effect->Apply(sources_, *picture, true, 100, 100);
    ASSERT_EQ(picture->Width, 90);
    ASSERT_EQ(picture->Height, 80);
    EXPECT_EQ(picture->DisplayWidth, 720);
    EXPECT_EQ(picture->DisplayHeight, 480);
    EXPECT_EQ(GetPx(*picture, 4, 40), 0u);
    EXPECT_EQ(GetPx(*picture, 5, 0), Px(10, 10, 7));
    EXPECT_EQ(GetPx(*picture, 84, 79), Px(89, 89, 7));
    EXPECT_EQ(GetPx(*picture, 85, 0), 0u);
}

TEST_F(PerspectiveTest, ABoardIsFittedWholeInsideTheOutput)
{
    // A white board on grey at an angle, straightened with the board's aspect and brought to
    // the output as the editor does: the white lies centred, at the board's aspect, reaches
    // two opposite edges of the output and is cut at none.
    struct TCase {
        const char* aspect;
        int width, height;
    } cases[] = {
        {"1.3333", 720, 576}, {"1.3333", 1280, 720}, {"1.3333", 640, 480}, {"1.7778", 720, 576},
        {"1.7778", 640, 480}, {"1.7778", 1280, 720}, {"1", 720, 576},     {"1", 1280, 720},
        {"1.25", 720, 576},   {"0.75", 640, 480},    {"2.4", 1280, 720},
    };
    const float corners[8] = {0.2f, 0.1f, 0.85f, 0.2f, 0.8f, 0.8f, 0.15f, 0.9f};
    for (int quality : {-1, 0, 1})
        for (const TCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.aspect << " in " << c.width << "x" << c.height << " at " << quality);
            SetResampleQuality(quality);
            const cv::Point2f at[4] = {{0.2f * c.width, 0.1f * c.height}, {0.85f * c.width, 0.2f * c.height},
                                       {0.8f * c.width, 0.8f * c.height}, {0.15f * c.width, 0.9f * c.height}};
            cv::Mat camera(c.height, c.width, CV_8UC4, cv::Scalar(90, 90, 90, 0));
            std::vector<cv::Point> quad(at, at + 4);
            cv::fillConvexPoly(camera, quad, cv::Scalar(255, 255, 255, 0));
            TImg picture;
            picture.Assign(c.width, c.height, int(camera.step[0]), camera.data, true);
            Make(corners, c.aspect)->Apply(sources_, picture, true, c.width, c.height);
            MakeFullFrame(picture, c.width, c.height);
            ASSERT_EQ(picture.Width, c.width);
            ASSERT_EQ(picture.Height, c.height);
            // The bounds of the board: the pixels brighter than the grey (a nearest or
            // bilinear edge may blend).
            int left = c.width, right = -1, top = c.height, bottom = -1;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    if ((GetPx(picture, x, y) & 0xFF) > 170) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
            const int w = right - left + 1, h = bottom - top + 1;
            const double aspect = std::stod(c.aspect);
            EXPECT_NEAR(double(w) / h, aspect, 0.03 * aspect);
            EXPECT_TRUE(std::abs(w - c.width) <= 2 || std::abs(h - c.height) <= 2) << w << "x" << h;
            EXPECT_NEAR(left, c.width - 1 - right, 3);
            EXPECT_NEAR(top, c.height - 1 - bottom, 3);
            // Outside the board the output is black.
            if (left > 3) {
                EXPECT_EQ(GetPx(picture, left / 2, c.height / 2), 0u);
            }
            if (top > 3) {
                EXPECT_EQ(GetPx(picture, c.width / 2, top / 2), 0u);
            }
        }
}

TEST_F(PerspectiveTest, ClampedCornersAndSizeOfTheStraightenedPicture)
{
    SetResampleQuality(0);
    for (int edge_walk : kBothWays) {
        SCOPED_TRACE(edge_walk);
        // Corner 2 and 3 at x 1.5 reach the right edge; the output is max of the edge lengths.
        const float corners[8] = {0.25f, 0.25f, 1.5f, 0, 1.5f, 1, 0.5f, 0.75f};
        auto effect = Make(corners, nullptr, edge_walk);
        auto picture = MakeCoords(40, 20);
        picture->SetDisplaySize(400, 200);
        effect->Apply(sources_, *picture, true, 40, 20);
        EXPECT_EQ(picture->Width, 30);   // max(40 - 10, 40 - 20)
        EXPECT_EQ(picture->Height, 20);  // max(15 - 5, 20 - 0)
        EXPECT_EQ(picture->DisplayWidth, 400);
        EXPECT_EQ(picture->DisplayHeight, 200);
        // The first row starts at corner 1.
        EXPECT_EQ(GetPx(*picture, 0, 0), Px(10, 5, 7));
    }
}

TEST_F(PerspectiveTest, SlantedSidesWalkFromCornerToCorner)
{
    for (int quality : {0, 1, 2}) {
        SCOPED_TRACE(quality);
        SetResampleQuality(quality);
        const float corners[8] = {0.1f, 0.1f, 0.9f, 0.2f, 0.7f, 0.9f, 0.3f, 0.8f};
        auto effect = Make(corners, "2", 1);
        auto original = MakeImg(50, 40, [](int x, int y) {
            return Px(static_cast<uint8_t>(x * 5), static_cast<uint8_t>(y * 6),
                      static_cast<uint8_t>(x + y), static_cast<uint8_t>(x * y));
        });
        original->SetDisplaySize(800, 400);
        TImg picture;
        picture.CopyFrom(*original);
        effect->Apply(sources_, picture, true, 800, 400);
        // Corners in pixels: (5, 4), (45, 8), (35, 36), (15, 32).
        const int n = 40, m = 28;  // max(45 - 5, 35 - 15), max(32 - 4, 36 - 8)
        ASSERT_EQ(picture.Width, n);
        ASSERT_EQ(picture.Height, m);
        EXPECT_EQ(picture.DisplayWidth, 800);
        EXPECT_EQ(picture.DisplayHeight, 400);
        // Every sample lies on the straight walk: row r starts r/m of the way from corner 1
        // to corner 4 (the right point likewise from 2 to 3), columns step by (R - L) / n.
        for (int r = 0; r < m; ++r) {
            const float t = static_cast<float>(r) / m;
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
    for (int edge_walk : kBothWays) {
        SCOPED_TRACE(edge_walk);
        // A 2 × 2 step pattern; the whole picture at "Best": the border row and column read
        // from position 1.0, as image enlargement does.
        const float corners[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        auto effect = Make(corners, nullptr, edge_walk);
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
}

TEST_F(PerspectiveTest, VectorAndPlainPathsAgree)
{
    const float corners[8] = {0.05f, 0.13f, 0.97f, 0.02f, 0.81f, 0.99f, 0.21f, 0.87f};
    auto original = MakeImg(97, 61, [](int x, int y) {
        const uint32_t h = static_cast<uint32_t>(x * 2654435761u ^ y * 40503u);
        return h ^ (h >> 13);
    });
    for (int quality : {0, 1})
        for (int edge_walk : kBothWays) {
            SCOPED_TRACE(testing::Message() << quality << " " << edge_walk);
            SetResampleQuality(quality);
            TImg results[2];
            for (int plain = 0; plain < 2; ++plain) {
                AllowWarpVectorPaths(plain == 0);
                auto effect = Make(corners, nullptr, edge_walk);
                results[plain].CopyFrom(*original);
                effect->Apply(sources_, results[plain], true, 97, 61);
            }
            AllowWarpVectorPaths(true);
            ASSERT_EQ(results[0].Width, results[1].Width);
            ASSERT_EQ(results[0].Height, results[1].Height);
            for (int y = 0; y < results[0].Height; ++y)
                for (int x = 0; x < results[0].Width; ++x)
                    ASSERT_EQ(GetPx(results[0], x, y), GetPx(results[1], x, y)) << x << "," << y;
        }
}

TEST_F(PerspectiveTest, EachPixelComesFromItsPointOfThePerspective)
{
    // A board narrower and shorter on the right; at "Standard" every output pixel is the
    // source pixel nearest to the point where the map that takes the output's corners onto
    // the board's puts it.
    SetResampleQuality(0);
    const float corners[8] = {0.1f, 0.1f, 0.9f, 0.3f, 0.85f, 0.7f, 0.05f, 0.95f};
    auto original = MakeCoords(200, 150);
    auto effect = Make(corners);
    TImg picture;
    picture.CopyFrom(*original);
    effect->Apply(sources_, picture, true, 200, 150);
    const int n = 160, m = 127;  // max(180 - 20, 170 - 10), max(142.5 - 15, 105 - 45)
    ASSERT_EQ(picture.Width, n);
    ASSERT_EQ(picture.Height, m);
    const cv::Point2f rect[4] = {{0, 0}, {float(n), 0}, {float(n), float(m)}, {0, float(m)}};
    const cv::Point2f board[4] = {{20, 15}, {180, 45}, {170, 105}, {10, 142.5f}};
    const cv::Matx33d map(cv::getPerspectiveTransform(rect, board));
    int checked = 0;
    for (int v = 0; v < m; v += 3)
        for (int u = 0; u < n; u += 3) {
            const cv::Vec3d p = map * cv::Vec3d(u, v, 1);
            const double x = p[0] / p[2], y = p[1] / p[2];
            // Away from halves, where the nearest pixel changes.
            const double fx = x - std::floor(x), fy = y - std::floor(y);
            if (std::fabs(fx - 0.5) < 1e-3 || std::fabs(fy - 0.5) < 1e-3)
                continue;
            ASSERT_EQ(GetPx(picture, u, v), Px(uint8_t(std::lround(x)), uint8_t(std::lround(y)), 7))
                << u << "," << v;
            ++checked;
        }
    EXPECT_GT(checked, 2000);
}

// A slide of text lines, boxes and a thin grid, drawn here.
cv::Mat DrawSlide(int w, int h)
{
    cv::Mat slide(h, w, CV_8UC3, cv::Scalar(250, 248, 240));
    cv::rectangle(slide, cv::Rect(0, 0, w, h / 8), cv::Scalar(120, 60, 20), cv::FILLED);
    cv::putText(slide, "Perspective of boards", {w / 20, h / 11}, cv::FONT_HERSHEY_SIMPLEX, 1.0,
                cv::Scalar(255, 255, 255), 2, cv::LINE_AA);
    for (int line = 0; line < 7; ++line)
        cv::putText(slide, "- point " + std::to_string(line + 1) + ": edges, corners and text",
                    {w / 16, h / 4 + line * h / 11}, cv::FONT_HERSHEY_SIMPLEX, 0.7,
                    cv::Scalar(30, 30, 30), 1, cv::LINE_AA);
    cv::rectangle(slide, cv::Rect(w * 3 / 4, h / 4, w / 6, h / 5), cv::Scalar(40, 160, 220), cv::FILLED);
    for (int x = w * 3 / 4; x < w * 11 / 12; x += 6)
        cv::line(slide, {x, h / 2}, {x, h * 3 / 4}, cv::Scalar(0, 0, 0), 1);
    cv::putText(slide, "2 / 5", {w - w / 8, h - h / 20}, cv::FONT_HERSHEY_SIMPLEX, 0.6,
                cv::Scalar(80, 80, 80), 1, cv::LINE_AA);
    return slide;
}

TEST_F(PerspectiveTest, StraightensABoardSeenFromOneSideAsOpenCVDoes)
{
    // The slide projected into a 720 x 576 camera picture: the near (left) edge 450 pixels
    // tall, the far edge 300.
    const int kW = 720, kH = 576;
    const cv::Mat slide = DrawSlide(640, 480);
    const cv::Point2f slide_corners[4] = {{0, 0}, {640, 0}, {640, 480}, {0, 480}};
    const cv::Point2f seen[4] = {{70, 60}, {650, 140}, {650, 440}, {70, 510}};
    cv::Mat camera(kH, kW, CV_8UC3, cv::Scalar(150, 160, 170));
    cv::warpPerspective(slide, camera, cv::getPerspectiveTransform(slide_corners, seen), camera.size(),
                        cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    cv::Mat camera4;
    cv::cvtColor(camera, camera4, cv::COLOR_BGR2BGRA);

    const float corners[8] = {seen[0].x / kW, seen[0].y / kH, seen[1].x / kW, seen[1].y / kH,
                              seen[2].x / kW, seen[2].y / kH, seen[3].x / kW, seen[3].y / kH};
    // Each straightened picture is scaled to the slide's size and measured against it.
    auto against_slide = [&](const cv::Mat& straight) {
        cv::Mat scaled;
        cv::resize(straight, scaled, slide.size(), 0, 0, cv::INTER_LINEAR);
        return cv::PSNR(scaled, slide);
    };
    auto effect_db = [&](int quality, int edge_walk, cv::Size& size) {
        SetResampleQuality(quality);
        TImg picture;
        picture.Assign(kW, kH, int(camera4.step[0]), camera4.data, true);
        Make(corners, nullptr, edge_walk)->Apply(sources_, picture, true, kW, kH);
        size = cv::Size(picture.Width, picture.Height);
        cv::Mat bgr;
        cv::cvtColor(cv::Mat(picture.Height, picture.Width, CV_8UC4, picture.Data, size_t(picture.Stride)), bgr,
                     cv::COLOR_BGRA2BGR);
        return against_slide(bgr);
    };
    cv::Size size;
    for (int quality : {0, 1}) {
        const double walk_db = effect_db(quality, 1, size);
        const double ours = effect_db(quality, -1, size);
        const cv::Point2f rect[4] = {{0, 0}, {float(size.width), 0}, {float(size.width), float(size.height)},
                                     {0, float(size.height)}};
        cv::Mat theirs;
        cv::warpPerspective(camera, theirs, cv::getPerspectiveTransform(seen, rect), size, cv::INTER_LINEAR);
        const double peer = against_slide(theirs);
        std::printf("quality %d: perspective %.2f dB, cv::warpPerspective %.2f dB, edge walk %.2f dB\n",
                    quality, ours, peer, walk_db);
        EXPECT_GT(ours, peer - 1.0) << quality;
        // The walk leaves the far side squeezed; the measure tells the two apart.
        EXPECT_LT(walk_db, peer - 3.0);
    }
}

TEST_F(PerspectiveTest, ACrossedQuadrilateralIsWalkedAlongItsEdges)
{
    // Corners 3 and 4 swapped: no perspective gives this bow tie, which is still walked.
    SetResampleQuality(1);
    const float bow_tie[8] = {0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.9f, 0.9f, 0.9f};
    auto original = MakeCoords(40, 30);
    TImg results[2];
    for (int k = 0; k < 2; ++k) {
        results[k].CopyFrom(*original);
        Make(bow_tie, nullptr, k == 0 ? -1 : 1)->Apply(sources_, results[k], true, 40, 30);
    }
    ASSERT_EQ(results[0].Width, 32);
    ASSERT_EQ(results[1].Width, 32);
    for (int y = 0; y < results[0].Height; ++y)
        for (int x = 0; x < results[0].Width; ++x)
            ASSERT_EQ(GetPx(results[0], x, y), GetPx(results[1], x, y)) << x << "," << y;
}

TEST_F(PerspectiveTest, IncompleteCornersOrNoAreaChangeNothing)
{
    TEffectPerspective missing;
    EXPECT_FALSE(missing.SetVideoParameters(
        Params({{"X1", "0"}, {"Y1", "0"}, {"X2", "1"}, {"Y2", "0"}, {"X3", "1"}, {"Y3", "1"},
                {"X4", "0"}}),
        ""));
    for (int edge_walk : kBothWays)
        for (int quality : {-1, 0, 2}) {
            SetResampleQuality(quality);
            const float crossed[8] = {0.8f, 0.2f, 0.2f, 0.2f, 0.2f, 0.8f, 0.8f, 0.8f};
            auto effect = Make(crossed, nullptr, edge_walk);
            auto picture = MakeCoords(20, 20);
            effect->Apply(sources_, *picture, true, 20, 20);
            EXPECT_EQ(picture->Width, 20);
            EXPECT_EQ(GetPx(*picture, 3, 4), Px(3, 4, 7));
        }
}

}  // namespace
