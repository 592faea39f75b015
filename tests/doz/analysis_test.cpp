// The image-analysis pieces of the position detector on synthetic pictures.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <opencv2/imgproc.hpp>

#include "detectors/c_backgrounddetection.h"
#include "detectors/c_homography.h"
#include "detectors/extractpresentation.h"

namespace {

using TCorners = c_Homography::TCorners;

TCorners Rectangle(float width, float height)
{
    return {cv::Point2f(0, 0), cv::Point2f(width, 0), cv::Point2f(width, height), cv::Point2f(0, height)};
}

cv::Point2f Apply(const cv::Matx33f& m, cv::Point2f p)
{
    const cv::Vec3f q = m * cv::Vec3f(p.x, p.y, 1.0f);
    return {q[0] / q[2], q[1] / q[2]};
}

TEST(Homography, MapsEachCornerOntoItsTargetAndInverts) {
    const TCorners seen = {cv::Point2f(102, 40), cv::Point2f(530, 62), cv::Point2f(520, 330),
                           cv::Point2f(96, 300)};
    const TCorners board = Rectangle(640, 480);
    c_Homography h;
    ASSERT_TRUE(h.Compute(seen, board));
    for (int i = 0; i < 4; ++i) {
        const cv::Point2f there = Apply(h.Matrix(), seen[i]);
        EXPECT_NEAR(there.x, board[i].x, 0.01) << i;
        EXPECT_NEAR(there.y, board[i].y, 0.01) << i;
        const cv::Point2f back = Apply(h.Inverse(), board[i]);
        EXPECT_NEAR(back.x, seen[i].x, 0.01) << i;
        EXPECT_NEAR(back.y, seen[i].y, 0.01) << i;
    }
}

TEST(Homography, CornersThatDetermineNoneAreRefused) {
    const float nan = std::nanf("");
    const struct {
        const char* what;
        TCorners seen;
    } cases[] = {
        {"the default corners, -1 each", {cv::Point2f(-1, -1), cv::Point2f(-1, -1), cv::Point2f(-1, -1), cv::Point2f(-1, -1)}},
        {"two corners in one place", {cv::Point2f(0, 0), cv::Point2f(0, 0), cv::Point2f(100, 80), cv::Point2f(0, 80)}},
        {"three corners on one line", {cv::Point2f(0, 0), cv::Point2f(50, 0), cv::Point2f(100, 0), cv::Point2f(0, 80)}},
        {"a corner that is not a number", {cv::Point2f(0, 0), cv::Point2f(nan, 0), cv::Point2f(100, 80), cv::Point2f(0, 80)}},
    };
    for (const auto& c : cases) {
        c_Homography h;
        EXPECT_FALSE(h.Compute(c.seen, Rectangle(640, 480))) << c.what;
        EXPECT_FALSE(h.IsValid()) << c.what;
        EXPECT_EQ(h.Inverse(), cv::Matx33f::zeros()) << c.what;
    }
}

TEST(ExtractBoard, InterpolatesInEighthBitFixedPoint) {
    // A shift by (10.25, 20.5): every board pixel falls a quarter of a pixel right of and half
    // a pixel below a frame pixel. Blue rises by 4 a column, green by 4 a row, so the weights
    // (192, 64) and (128, 128) give exactly 4x + 1 and 4y + 2.
    cv::Mat frame(48, 48, CV_8UC4);
    for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x)
            frame.at<cv::Vec4b>(y, x) = cv::Vec4b(uint8_t(4 * x), uint8_t(4 * y), 200, 77);
    const int bw = 20, bh = 16;
    TCorners seen = Rectangle(bw, bh);
    for (cv::Point2f& p : seen)
        p += cv::Point2f(10.25f, 20.5f);
    c_Homography h;
    ASSERT_TRUE(h.Compute(seen, Rectangle(bw, bh)));
    cv::Mat board(bh, bw, CV_8UC3);
    ExtractBoard(frame, h, board);
    int wrong = 0;
    for (int v = 0; v < bh; ++v)
        for (int u = 0; u < bw; ++u) {
            const cv::Vec3b p = board.at<cv::Vec3b>(v, u);
            if (p != cv::Vec3b(uint8_t(4 * (u + 10) + 1), uint8_t(4 * (v + 20) + 2), 200))
                ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}

TEST(ExtractBoard, PointsOutsideTheFrameTakeTheFramesInnerBorder) {
    cv::Mat frame(30, 40, CV_8UC4);
    for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x)
            frame.at<cv::Vec4b>(y, x) = cv::Vec4b(uint8_t(x), uint8_t(y), 0, 0);
    // The whole board lies left of and above the frame.
    TCorners seen = {cv::Point2f(-100, -90), cv::Point2f(-60, -90), cv::Point2f(-60, -50), cv::Point2f(-100, -50)};
    c_Homography h;
    ASSERT_TRUE(h.Compute(seen, Rectangle(8, 8)));
    cv::Mat board(8, 8, CV_8UC3);
    ExtractBoard(frame, h, board);
    // x and y are held at 1: blue 1, green 1, red 0 everywhere.
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u)
            ASSERT_EQ(board.at<cv::Vec3b>(v, u), cv::Vec3b(1, 1, 0)) << u << ", " << v;
    // ... and right of and below it: x is held at W - 2, y at H - 2.
    seen = {cv::Point2f(100, 90), cv::Point2f(160, 90), cv::Point2f(160, 150), cv::Point2f(100, 150)};
    ASSERT_TRUE(h.Compute(seen, Rectangle(8, 8)));
    ExtractBoard(frame, h, board);
    EXPECT_EQ(board.at<cv::Vec3b>(3, 3), cv::Vec3b(38, 28, 0));
}

TEST(ExtractBoard, AgreesWithOpenCVsBilinearWarp) {
    // A textured frame seen at an angle; inside the frame the two rectifications may differ
    // only by OpenCV's rounding against our truncation and its finer weights.
    cv::Mat frame(576, 720, CV_8UC4);
    for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x)
            frame.at<cv::Vec4b>(y, x) = cv::Vec4b(uint8_t(128 + 100 * std::sin(x * 0.05)),
                                                  uint8_t(128 + 100 * std::cos(y * 0.07)),
                                                  uint8_t((x + y) / 6), 0);
    const TCorners seen = {cv::Point2f(150, 60), cv::Point2f(590, 95), cv::Point2f(575, 420), cv::Point2f(140, 470)};
    c_Homography h;
    ASSERT_TRUE(h.Compute(seen, Rectangle(640, 480)));
    cv::Mat board(480, 640, CV_8UC3), frame3, reference;
    ExtractBoard(frame, h, board);
    cv::cvtColor(frame, frame3, cv::COLOR_BGRA2BGR);
    cv::warpPerspective(frame3, reference, cv::Mat(h.Matrix()), board.size(), cv::INTER_LINEAR);
    cv::Mat difference;
    cv::absdiff(board, reference, difference);
    double worst = 0;
    cv::minMaxLoc(difference.reshape(1), nullptr, &worst);
    EXPECT_LE(worst, 2.0);
    EXPECT_LT(cv::mean(difference)[0], 0.7);
}

// A 640 x 480 board of grey 128 with the given cells of the comparer (row, column, both 0 to
// 2 as they lie over the half-size picture) painted grey 128 + delta, 16 pixels in from the
// cell edges so that the pyramid's blur stays inside the cell.
cv::Mat Board(std::initializer_list<std::pair<int, int>> cells, int delta)
{
    cv::Mat board(480, 640, CV_8UC3, cv::Scalar::all(128));
    const int cw = 2 * 128, ch = 2 * 96;  // a cell in board pixels
    for (auto [row, column] : cells) {
        const int x0 = column * cw + 16, x1 = std::min((column + 1) * cw, 640) - 16;
        const int y0 = row * ch + 16, y1 = std::min((row + 1) * ch, 480) - 16;
        board(cv::Rect(x0, y0, x1 - x0, y1 - y0)).setTo(cv::Scalar::all(128 + delta));
    }
    return board;
}

TEST(DetectSlideChange, SixChangedCellsAreASlideChangeFiveAreNot) {
    const struct {
        std::initializer_list<std::pair<int, int>> cells;
        int changes;
    } cases[] = {
        {{}, 0},
        {{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}}, 5},
        {{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {2, 2}}, 6},
        {{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}, 9},
    };
    for (const auto& c : cases) {
        ExtractPresentation comparer;
        comparer.Setup(640, 480);
        EXPECT_TRUE(comparer.DetectSlideChange(Board({}, 0), 10.0)) << "the first board against black";
        EXPECT_EQ(comparer.Changes(), 9);
        const bool changed = comparer.DetectSlideChange(Board(c.cells, 60), 10.0);
        EXPECT_EQ(comparer.Changes(), c.changes);
        EXPECT_EQ(changed, c.changes >= 6) << c.changes << " cells";
        // The board just compared is the previous one now.
        EXPECT_FALSE(comparer.DetectSlideChange(Board(c.cells, 60), 10.0));
        EXPECT_EQ(comparer.Changes(), 0);
    }
}

TEST(DetectSlideChange, CountsOnlyDifferencesAboveTheThresholdInTheUpperLeftCells) {
    ExtractPresentation comparer;
    comparer.Setup(640, 480);
    comparer.DetectSlideChange(Board({}, 0), 10.0);
    const auto all = {std::pair(0, 0), std::pair(0, 1), std::pair(0, 2), std::pair(1, 0), std::pair(1, 1),
                      std::pair(1, 2), std::pair(2, 0), std::pair(2, 1), std::pair(2, 2)};
    EXPECT_FALSE(comparer.DetectSlideChange(Board(all, 10), 10.0)) << "a difference of exactly 10";
    EXPECT_EQ(comparer.Changes(), 0);
    EXPECT_TRUE(comparer.DetectSlideChange(Board({}, 0), 9.5)) << "... is above 9.5";

    // The whole board changes: cell (0, 0) holds 128 x 96 half-size pixels, the third column
    // and row of cells only what is left of the 320 x 240 half-size picture.
    comparer.DetectSlideChange(cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(20)), 10.0);
    EXPECT_EQ(comparer.Counts()[0], 128 * 96);
    EXPECT_EQ(comparer.Counts()[6], 128 * 96);
    EXPECT_EQ(comparer.Counts()[2], 64 * 96);
    EXPECT_EQ(comparer.Counts()[12], 64 * 48);
    for (int cell = 0; cell < 25; ++cell) {
        if (cell / 5 > 2 || cell % 5 > 2) {
            EXPECT_EQ(comparer.Counts()[cell], 0) << cell;
        }
    }
}

TEST(DetectSlideChange, ReportsTheCountsAsFiveRows) {
    ExtractPresentation comparer;
    comparer.Setup(20, 10);  // cells of 4 x 2; the half-size picture is 10 x 5
    cv::Mat board(10, 20, CV_8UC3, cv::Scalar::all(255));
    comparer.DetectSlideChange(board, 10.0);
    EXPECT_EQ(comparer.Report(),
              "\n8  8  4  0  0  "
              "\n8  8  4  0  0  "
              "\n4  4  2  0  0  "
              "\n0  0  0  0  0  "
              "\n0  0  0  0  0  "
              "\nNumber of changes in image 9\n");
}

// A working picture of plain colour with a rectangle of another in it.
cv::Mat Picture(cv::Size size, cv::Scalar background, cv::Rect person = {}, cv::Scalar colour = {})
{
    cv::Mat picture(size, CV_8UC3, background);
    if (!person.empty())
        picture(person).setTo(colour);
    return picture;
}

TEST(Localize, BlacksOutTheBoardBoxWithFivePixelsEachWay) {
    c_BackGroundDetection finder;
    finder.Setup(400, 300, {cv::Point2f(100, 50), cv::Point2f(300, 60), cv::Point2f(310.4f, 200),
                            cv::Point2f(89.5f, 210)});
    EXPECT_EQ(finder.BoardBox(), cv::Rect(85, 45, 315 - 85 + 1, 215 - 45 + 1));
    cv::Mat picture = Picture({400, 300}, cv::Scalar::all(90));
    finder.Localize(picture, 50);
    EXPECT_EQ(cv::countNonZero(picture(cv::Rect(85, 45, 231, 171)).reshape(1)), 0);
    EXPECT_EQ(picture.at<cv::Vec3b>(100, 84), cv::Vec3b(90, 90, 90));
    EXPECT_EQ(picture.at<cv::Vec3b>(100, 316), cv::Vec3b(90, 90, 90));
    EXPECT_EQ(picture.at<cv::Vec3b>(44, 100), cv::Vec3b(90, 90, 90));
    EXPECT_EQ(picture.at<cv::Vec3b>(216, 100), cv::Vec3b(90, 90, 90));
    EXPECT_EQ(finder.Background().at<cv::Vec3b>(100, 100), cv::Vec3b(0, 0, 0)) << "kept blacked out";

    // The default corners (-1 each) black out the top-left 6 x 6 pixels.
    finder.Setup(400, 300, {cv::Point2f(-1, -1), cv::Point2f(-1, -1), cv::Point2f(-1, -1), cv::Point2f(-1, -1)});
    picture = Picture({400, 300}, cv::Scalar::all(90));
    finder.Localize(picture, 50);
    EXPECT_EQ(cv::countNonZero(picture.reshape(1) == 0), 6 * 6 * 3);
}

TEST(Localize, MarksColourDifferencesAboveTheThresholdByTheirLowEightBits) {
    c_BackGroundDetection finder;
    finder.Setup(200, 100, {cv::Point2f(-1, -1), cv::Point2f(-1, -1), cv::Point2f(-1, -1), cv::Point2f(-1, -1)});
    cv::Mat picture = Picture({200, 100}, cv::Scalar::all(0));
    // Summed differences against the black background: 51, 50, 255, 256, 300.
    picture(cv::Rect(10, 10, 20, 20)).setTo(cv::Scalar(17, 17, 17));
    picture(cv::Rect(40, 10, 20, 20)).setTo(cv::Scalar(20, 20, 10));
    picture(cv::Rect(70, 10, 20, 20)).setTo(cv::Scalar(85, 85, 85));
    picture(cv::Rect(100, 10, 20, 20)).setTo(cv::Scalar(86, 85, 85));
    picture(cv::Rect(130, 10, 20, 20)).setTo(cv::Scalar(100, 100, 100));
    finder.Localize(picture, 50);
    const cv::Mat& mask = finder.Mask();
    EXPECT_EQ(mask.at<uint8_t>(20, 20), 51);
    EXPECT_EQ(mask.at<uint8_t>(20, 50), 0);
    EXPECT_EQ(mask.at<uint8_t>(20, 80), 255);
    EXPECT_EQ(mask.at<uint8_t>(20, 110), 0);
    EXPECT_EQ(mask.at<uint8_t>(20, 140), 44);
    // One pixel that moved alone is eroded away.
    finder.Localize(picture, 50);
    picture.at<cv::Vec3b>(60, 60) = cv::Vec3b(255, 255, 255);
    finder.Localize(picture, 50);
    EXPECT_EQ(cv::countNonZero(finder.Mask()), 0);
}

TEST(Localize, FindsWhatMovedAndNothingWhenNothingDid) {
    c_BackGroundDetection finder;
    const cv::Size size(600, 480);
    finder.Setup(size.width, size.height, {cv::Point2f(400, 40), cv::Point2f(580, 40), cv::Point2f(580, 200),
                                           cv::Point2f(400, 200)});
    const cv::Scalar wall(200, 190, 180);
    cv::Mat picture = Picture(size, wall);
    finder.Localize(picture, 50);  // against the black start: the whole picture moved
    picture = Picture(size, wall);
    EXPECT_EQ(finder.Localize(picture, 50).Size(), 0);

    // A person appears at (100, 150), 60 x 160 pixels.
    picture = Picture(size, wall, cv::Rect(100, 150, 60, 160), cv::Scalar(40, 30, 120));
    const s_Position p = finder.Localize(picture, 50);
    EXPECT_NEAR(p.CenterX, 130, 2);
    EXPECT_NEAR(p.CenterY, 230, 2);
    // CamShift's box is four standard deviations of the mark each way: 2 / sqrt(3) of a
    // uniform rectangle's sides.
    EXPECT_NEAR(std::max(p.Width, p.Height), 160 * 1.1547, 6);
    EXPECT_NEAR(std::min(p.Width, p.Height), 60 * 1.1547, 4);

    // A person inside the board box is not seen.
    picture = Picture(size, wall, cv::Rect(450, 60, 60, 100), cv::Scalar(40, 30, 120));
    finder.Localize(picture, 50);  // the first person leaves
    picture = Picture(size, wall, cv::Rect(450, 60, 60, 100), cv::Scalar(40, 30, 120));
    picture(cv::Rect(450, 60, 60, 100)).setTo(cv::Scalar(0, 250, 0));
    EXPECT_EQ(finder.Localize(picture, 50).Size(), 0);
}

}  // namespace
