#pragma once
// The plane-to-plane mapping between the presentation board as the camera sees it and the
// rectified board picture, and the rectification itself.

#include <array>

#include <opencv2/core.hpp>

class c_Homography {
public:
    using TCorners = std::array<cv::Point2f, 4>;

    // The homography that maps source[i] onto target[i] (OpenCV's least-squares search over
    // the four pairs) and its inverse. False, with both matrices zero, when the corners admit
    // none: two of them coincide, three lie on one line, or a corner is not finite.
    bool Compute(const TCorners& source, const TCorners& target);
    bool IsValid() const { return valid_; }

    const cv::Matx33f& Matrix() const { return matrix_; }
    const cv::Matx33f& Inverse() const { return inverse_; }

private:
    bool valid_ = false;
    cv::Matx33f matrix_ = cv::Matx33f::zeros();
    cv::Matx33f inverse_ = cv::Matx33f::zeros();
};

// Fills board (8 bits, 3 channels, already of the rectified size) from frame (8 bits, 4
// channels, blue-green-red-fourth byte): every board pixel (u, v) is mapped through the
// inverse homography, clamped to the frame less a one-pixel margin and interpolated
// bilinearly in 8-bit fixed point from the first three channels. Where the mapping's w is 0
// the previous pixel's frame point is used again. A frame smaller than 3 x 3 pixels gives a
// black board.
void ExtractBoard(const cv::Mat& frame, const c_Homography& homography, cv::Mat& board);
