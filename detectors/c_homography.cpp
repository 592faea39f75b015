/*
 * Computes the mapping between two sets of four corners and uses its inverse to cut a straightened
 * board picture out of a camera frame. Compute rejects corners that determine no mapping, then
 * keeps the matrix and its inverse in single precision. ExtractBoard walks the board pixels, asks
 * the inverse where each one lies in the frame and blends the four frame pixels around that point.
 * It does not look at IsValid: an all-zero inverse fills the board with the colour of frame pixel
 * (1, 1).
 */
#include "detectors/c_homography.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/calib3d.hpp>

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
    // This test has to come first: a NaN area compares false with the limit below and would pass
    // as a good triangle.
    for (const cv::Point2f& q : p)
        if (!std::isfinite(q.x) || !std::isfinite(q.y))
            return false;
    // Each round leaves out one corner and tests the other three, so skip 0 tests 1, 2 and 3. Two
    // coinciding corners share a triangle of area 0 and fail as well.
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
    // Cleared before the first test, so a failed call cannot leave an earlier result marked valid.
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
    // The inverse is taken from the matrix already rounded to single precision, so the stored pair
    // belongs together. With DECOMP_LU a return value of 0 means the matrix is singular.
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
    const int W = frame.cols, H = frame.rows;
    if (W < 3 || H < 3) {
        board.setTo(cv::Scalar::all(0));
        return;
    }
    const cv::Matx33f& m = homography.Inverse();
    // The limit is two below the size because the blend also reads column i + 1 and row j + 1: at
    // W = 640 the largest i is 638 and its neighbour 639 is the last column.
    const double maxX = W - 2, maxY = H - 2;
    const int columns = board.cols;
    // Per row: the mapped points first (a loop the compiler vectorises), then the pixels.
    std::vector<double> xs(columns), ys(columns), ws(columns);
    std::vector<int> x256(columns), y256(columns);
    // Kept across rows, so a row that starts with w = 0 takes over the last point of the row
    // above.
    double lastX = 0.0, lastY = 0.0;
    for (int v = 0; v < board.rows; ++v) {
        // The row's terms that do not depend on u.
        const double w0 = double(m(2, 1)) * v + m(2, 2);
        const double x0 = double(m(0, 1)) * v + m(0, 2);
        const double y0 = double(m(1, 1)) * v + m(1, 2);
        bool wZero = false;
        for (int u = 0; u < columns; ++u) {
            const double w = double(m(2, 0)) * u + w0;
            ws[u] = w;
            wZero |= w == 0.0;
            const double inverse = 1.0 / w;
            xs[u] = (double(m(0, 0)) * u + x0) * inverse;
            ys[u] = (double(m(1, 0)) * u + y0) * inverse;
        }
        if (wZero) {
            // Where w is 0 the previous pixel's point stands in.
            for (int u = 0; u < columns; ++u) {
                if (ws[u] == 0.0) {
                    xs[u] = lastX;
                    ys[u] = lastY;
                }
                lastX = xs[u];
                lastY = ys[u];
            }
        } else {
            lastX = xs[columns - 1];
            lastY = ys[columns - 1];
        }
        for (int u = 0; u < columns; ++u) {
            // The comparisons also keep NaN away from the integer conversions.
            const double cx = xs[u] >= 1.0 ? std::min(xs[u], maxX) : 1.0;
            const double cy = ys[u] >= 1.0 ? std::min(ys[u], maxY) : 1.0;
            // Positions carry 8 fraction bits: 10.75 becomes 2752, which splits below into pixel
            // 10 (2752 >> 8) and fraction 192 (2752 & 255).
            x256[u] = int(256.0 * cx);
            y256[u] = int(256.0 * cy);
        }
        uint8_t* out = board.ptr<uint8_t>(v);
        for (int u = 0; u < columns; ++u, out += 3) {
            const int i = x256[u] >> 8, j = y256[u] >> 8;
            const int fx = x256[u] & 255, fy = y256[u] & 255;
            // The four weights add up to 65536, which the shift by 16 divides out again. With fx =
            // 192 and fy = 64 they are 12288, 36864, 4096 and 12288.
            const int w00 = (256 - fx) * (256 - fy), w10 = fx * (256 - fy);
            const int w01 = (256 - fx) * fy, w11 = fx * fy;
            const uint8_t* p0 = frame.ptr<uint8_t>(j) + 4 * i;
            const uint8_t* p1 = p0 + frame.step[0];
            out[0] = uint8_t((w00 * p0[0] + w10 * p0[4] + w01 * p1[0] + w11 * p1[4]) >> 16);
            out[1] = uint8_t((w00 * p0[1] + w10 * p0[5] + w01 * p1[1] + w11 * p1[5]) >> 16);
            out[2] = uint8_t((w00 * p0[2] + w10 * p0[6] + w01 * p1[2] + w11 * p1[6]) >> 16);
        }
    }
}
