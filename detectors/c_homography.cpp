/*
 * Finds the perspective mapping between four corner pairs and uses its inverse to pull a
 * straightened board picture out of a camera frame. Compute rejects degenerate corners before
 * OpenCV sees them, then checks the result and keeps both directions in single precision.
 * ExtractBoard reads just the inverse, so a successful Compute has to come first.
 */
#include "detectors/c_homography.h"

#include <cmath>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "imaging/warp.h"

namespace {

// Twice the signed area of the triangle a, b, c.
double Cross(const cv::Point2f& a, const cv::Point2f& b, const cv::Point2f& c)
{
    return double(b.x - a.x) * (c.y - a.y) - double(b.y - a.y) * (c.x - a.x);
}

// Four points of which no three lie on one line (within a hundredth of a pixel squared):
// anything less leaves the homography undetermined.
bool InGeneralPosition(const c_Homography::TCorners& p)
{
    for (const cv::Point2f& q : p)
        if (!std::isfinite(q.x) || !std::isfinite(q.y))
            return false;
    // Each pass leaves one corner out and tests the other three: skip = 1 gives t = {0, 2, 3}. Two
    // equal corners fail as well, since a triple holding both has area zero.
    for (int skip = 0; skip < 4; ++skip) {
        int t[3], n = 0;
        for (int i = 0; i < 4; ++i)
            if (i != skip)
                t[n++] = i;
        if (std::fabs(Cross(p[t[0]], p[t[1]], p[t[2]])) < 1e-2)
            return false;
    }
    return true;
}

}  // namespace

bool c_Homography::Compute(const TCorners& source, const TCorners& target)
{
    valid_ = false;
    matrix_ = inverse_ = cv::Matx33f::zeros();
    if (!InGeneralPosition(source) || !InGeneralPosition(target))
        return false;
    const std::vector<cv::Point2f> from(source.begin(), source.end());
    const std::vector<cv::Point2f> to(target.begin(), target.end());
    const cv::Mat h = cv::findHomography(from, to, 0);
    if (h.empty())
        return false;
    cv::Mat single, inverse;
    h.convertTo(single, CV_32F);
    // With DECOMP_LU, cv::invert returns 0 for a singular matrix.
    if (cv::invert(single, inverse, cv::DECOMP_LU) == 0.0)
        return false;
    matrix_ = cv::Matx33f(single);
    inverse_ = cv::Matx33f(inverse);
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(matrix_.val[i]) || !std::isfinite(inverse_.val[i]))
            return false;
    valid_ = true;
    return true;
}

void ExtractBoard(const cv::Mat& frame, const c_Homography& homography, cv::Mat& board)
{
    CV_Assert(frame.type() == CV_8UC4 && board.type() == CV_8UC3);
    if (frame.cols < 3 || frame.rows < 3) {
        board.setTo(cv::Scalar::all(0));
        return;
    }
    // Going from board pixels back into the frame gives every board pixel a value, with no holes.
    const cv::Matx33f& m = homography.Inverse();
    TProjective map;
    for (int i = 0; i < 9; ++i)
        map[size_t(i)] = m.val[i];
    WarpBilinear(TWarpSource{frame.data, frame.cols, frame.rows, ptrdiff_t(frame.step[0])}, map,
                 board.data, ptrdiff_t(board.step[0]), board.cols, board.rows, 3);
}
