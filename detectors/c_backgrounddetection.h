#pragma once
// The person finder of the position detector: what moved since the previous working picture,
// outside the presentation board, and the box CamShift fits to it.

#include <array>

#include <opencv2/core.hpp>

#include "detectors/s_position.h"

class c_BackGroundDetection {
public:
    using TCorners = std::array<cv::Point2f, 4>;  // 1 top left, 2 top right, 3 bottom right, 4 bottom left

    // For working pictures of width x height, with the board corners in working coordinates.
    // The background becomes black and the search window the whole picture.
    void Setup(int width, int height, const TCorners& board);

    // Blacks out the board box (the corners' bounding box widened by 5 pixels each way) in
    // working (8 bits, 3 channels), marks every other pixel whose summed colour difference to
    // the background exceeds threshold with that difference's low eight bits, erodes and
    // dilates the mark once, runs CamShift on it from the whole picture (at most 10
    // iterations, or a move below one pixel) and keeps working, board blacked out, as the
    // next background. Nothing marked gives a box of size 0.
    s_Position Localize(cv::Mat& working, int threshold);

    // The board box, inclusive, in working coordinates, before clipping to the picture.
    cv::Rect BoardBox() const { return boardBox_; }
    const cv::Mat& Background() const { return background_; }
    const cv::Mat& Mask() const { return mask_; }
    const cv::RotatedRect& LastBox() const { return box_; }

private:
    int width_ = 0, height_ = 0;
    cv::Rect boardBox_;  // x, y, width, height with the far edge inclusive at x + width - 1
    cv::Rect window_;
    cv::Mat background_, mask_, scratch_;
    cv::RotatedRect box_;
};
