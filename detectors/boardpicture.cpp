/*
 * Draws pixel rulers and the board's outline with its numbered corners straight into a picture.
 * Both public functions wrap the picture's memory in a cv::Mat without copying, so whatever the
 * helpers paint is in the picture at once. An empty picture is left alone.
 */
#include "detectors/boardpicture.h"

#include <string>

#include <opencv2/imgproc.hpp>

#include "imaging/img.h"

namespace {

// Blue, green, red, opaque.
const cv::Scalar kLine(0, 255, 255, 0), kMark(0, 0, 255, 0), kText(255, 255, 255, 0), kShadow(0, 0, 0, 0);

// White text on a dark box, readable on any picture; at is the text's bottom left.
void Label(cv::Mat& pixels, const std::string& text, cv::Point at, double size, int thickness)
{
    int baseline = 0;
    const cv::Size extent = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, size, thickness, &baseline);
    // The box is drawn first, or it would cover the text. For a 20 by 10 text with baseline 4 at
    // (50, 100) it starts at (48, 88) and measures 24 by 17, which leaves room for descenders.
    cv::rectangle(pixels, cv::Rect(at.x - 2, at.y - extent.height - 2, extent.width + 4, extent.height + baseline + 3),
                  kShadow, cv::FILLED);
    cv::putText(pixels, text, at, cv::FONT_HERSHEY_SIMPLEX, size, kText, thickness, cv::LINE_AA);
}

void Rulers(cv::Mat& pixels)
{
    for (int x = 0; x < pixels.cols; x += 10) {
        // Longest at hundreds, medium at fifties: 200 gives 12, 150 gives 8 and 130 gives 4.
        const int length = x % 100 == 0 ? 12 : x % 50 == 0 ? 8 : 4;
        cv::line(pixels, {x, 0}, {x, length}, kText);
        cv::line(pixels, {x, pixels.rows - 1}, {x, pixels.rows - 1 - length}, kText);
        if (x % 100 == 0 && x > 0)
            Label(pixels, std::to_string(x), {x + 2, 24}, 0.4, 1);
    }
    for (int y = 0; y < pixels.rows; y += 10) {
        const int length = y % 100 == 0 ? 12 : y % 50 == 0 ? 8 : 4;
        cv::line(pixels, {0, y}, {length, y}, kText);
        cv::line(pixels, {pixels.cols - 1, y}, {pixels.cols - 1 - length, y}, kText);
        if (y % 100 == 0 && y > 0)
            Label(pixels, std::to_string(y), {14, y + 4}, 0.4, 1);
    }
}

}  // namespace

void DrawPixelRulers(TImg& picture)
{
    if (picture.IsEmpty())
        return;
    cv::Mat pixels(picture.Height, picture.Width, CV_8UC4, picture.Data, size_t(picture.Stride));
    Rulers(pixels);
}

void DrawBoardCorners(TImg& picture, const std::array<int, 8>& corners)
{
    if (picture.IsEmpty())
        return;
    cv::Mat pixels(picture.Height, picture.Width, CV_8UC4, picture.Data, size_t(picture.Stride));
    Rulers(pixels);
    cv::Point points[4];
    for (int k = 0; k < 4; ++k)
        points[k] = cv::Point(corners[2 * k], corners[2 * k + 1]);
    // The remainder joins the fourth corner to the first and closes the outline.
    for (int k = 0; k < 4; ++k)
        cv::line(pixels, points[k], points[(k + 1) % 4], kLine, 2, cv::LINE_AA);
    // The centre of the corners, so that each number stands inside the board beside its corner.
    cv::Point2f centre(0, 0);
    for (const cv::Point& p : points)
        centre += cv::Point2f(float(p.x), float(p.y)) * 0.25f;
    for (int k = 0; k < 4; ++k) {
        cv::circle(pixels, points[k], 6, kMark, 2, cv::LINE_AA);
        cv::Point2f inward = centre - cv::Point2f(float(points[k].x), float(points[k].y));
        // At least 1, so that a corner lying on the centre does not divide by zero.
        const float length = std::max(1.0f, float(cv::norm(inward)));
        // Moves the number 40 pixels towards the centre, or half the way if that is shorter. From
        // corner (100, 100) with centre (400, 500) the distance is 500, the shift (24, 32), and
        // the text starts at (116, 141).
        inward *= std::min(40.0f, length / 2) / length;
        const cv::Point at(int(points[k].x + inward.x) - 8, int(points[k].y + inward.y) + 9);
        Label(pixels, std::to_string(k + 1), at, 0.8, 2);
        Label(pixels, std::to_string(points[k].x) + ", " + std::to_string(points[k].y), {at.x + 22, at.y}, 0.45, 1);
    }
}
