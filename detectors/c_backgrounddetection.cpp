/*
 * Finds what moved between two successive working pictures and fits a rotated box to it. Setup
 * fixes the picture size, the board box and a black background, and has to run before Localize.
 * Localize turns the difference to the stored background into a mask, fits the box to that mask,
 * then stores the current picture for the next call, so each result depends on the call before.
 */
#include "detectors/c_backgrounddetection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

namespace {

// Halves go up: add 0.5 and truncate toward zero (so -1 gives 0).
int Round(float value) { return int(double(value) + 0.5); }

}  // namespace

void c_BackGroundDetection::Setup(int width, int height, const TCorners& board)
{
    width_ = width;
    height_ = height;
    const int left = Round(std::min(board[0].x, board[3].x)) - 5;
    const int right = Round(std::max(board[1].x, board[2].x)) + 5;
    const int top = Round(std::min(board[0].y, board[1].y)) - 5;
    const int bottom = Round(std::max(board[2].y, board[3].y)) + 5;
    // The far edges are inclusive, hence the + 1: left corners at x 20 and 22 with right corners
    // at 98 and 100 give left 15, right 105 and width 91.
    boardBox_ = cv::Rect(left, top, right - left + 1, bottom - top + 1);
    background_ = cv::Mat::zeros(height, width, CV_8UC3);
    mask_ = cv::Mat::zeros(height, width, CV_8UC1);
    window_ = cv::Rect(0, 0, width, height);
    box_ = cv::RotatedRect();
}

s_Position c_BackGroundDetection::Localize(cv::Mat& working, int threshold)
{
    CV_Assert(working.type() == CV_8UC3 && working.cols == width_ && working.rows == height_);
    const cv::Rect board = boardBox_ & cv::Rect(0, 0, width_, height_);
    if (!board.empty())
        working(board).setTo(cv::Scalar::all(0));

    for (int y = 0; y < height_; ++y) {
        const uint8_t* now = working.ptr<uint8_t>(y);
        const uint8_t* before = background_.ptr<uint8_t>(y);
        uint8_t* mark = mask_.ptr<uint8_t>(y);
        for (int x = 0; x < width_; ++x, now += 3, before += 3) {
            const int d = std::abs(now[0] - before[0]) + std::abs(now[1] - before[1]) +
                          std::abs(now[2] - before[2]);
            mark[x] = d > threshold ? uint8_t(d) : 0;
        }
    }
    // The board box was blacked out in both pictures, so d is 0 there already; clear it all
    // the same, whatever the threshold.
    if (!board.empty())
        mask_(board).setTo(cv::Scalar::all(0));

    // The empty kernel means OpenCV's 3 x 3 square: specks too small to hold it vanish, and the
    // dilation grows what survives back to about its size.
    cv::erode(mask_, scratch_, cv::Mat());
    cv::dilate(scratch_, mask_, cv::Mat());

    window_ = cv::Rect(0, 0, width_, height_);
    // CamShift moves the window it is given, so it gets a copy and window_ stays the whole
    // picture.
    cv::Rect window = window_;
    box_ = cv::CamShift(mask_, window,
                        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 1.0));
    working.copyTo(background_);

    s_Position found;
    found.CenterX = box_.center.x;
    found.CenterY = box_.center.y;
    found.Width = box_.size.width;
    found.Height = box_.size.height;
    found.Angle = box_.angle;
    return found;
}
