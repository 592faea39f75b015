/*
 * Decides whether the board shows a new slide by counting differing grey pixels in a grid of
 * cells. Setup fixes the sizes and blackens the reference; DetectSlideChange then fills the
 * counters and makes its picture the next reference, and Report prints those counters.
 */
#include "detectors/extractpresentation.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include <opencv2/imgproc.hpp>

void ExtractPresentation::Setup(int width, int height)
{
    // Ten pixels give cells of 2, so the divisions by the cell size never divide by zero.
    CV_Assert(width >= 10 && height >= 10);
    width_ = width;
    height_ = height;
    cellWidth_ = width / 5;
    cellHeight_ = height / 5;
    current_.create(height / 2, width / 2, CV_8UC1);
    previous_ = cv::Mat::zeros(height / 2, width / 2, CV_8UC1);
    counts_.fill(0);
    changes_ = 0;
}

bool ExtractPresentation::DetectSlideChange(const cv::Mat& board, double threshold)
{
    CV_Assert(board.type() == CV_8UC3 && board.cols == width_ && board.rows == height_);
    cv::cvtColor(board, grey_, cv::COLOR_BGR2GRAY);
    cv::pyrDown(grey_, current_, current_.size());

    counts_.fill(0);
    for (int y = 0; y < current_.rows; ++y) {
        const uint8_t* now = current_.ptr<uint8_t>(y);
        const uint8_t* before = previous_.ptr<uint8_t>(y);
        // For a 640 x 480 board the cells are 128 x 96: pixel (300, 100) of the half-size picture
        // falls in row 1, column 2, counter 7.
        int* row = counts_.data() + 5 * (y / cellHeight_);
        for (int x = 0; x < current_.cols; ++x)
            if (std::abs(int(now[x]) - int(before[x])) > threshold)
                ++row[x / cellWidth_];
    }
    // With cells of 128 x 96 this is 36.864, so 37 differing pixels mark a cell as changed.
    const double needed = 0.003 * cellWidth_ * cellHeight_;
    changes_ = 0;
    for (int count : counts_)
        if (count > needed)
            ++changes_;
    // A deep copy; plain assignment would share the buffer that the next call overwrites.
    current_.copyTo(previous_);
    return changes_ >= kChangedCellsNeeded;
}

std::string ExtractPresentation::Report() const
{
    std::string text;
    char number[32];
    for (int row = 0; row < 5; ++row) {
        text += "\n";
        for (int column = 0; column < 5; ++column) {
            std::snprintf(number, sizeof number, "%d  ", counts_[5 * row + column]);
            text += number;
        }
    }
    std::snprintf(number, sizeof number, "%d\n", changes_);
    return text + "\nNumber of changes in image " + number;
}
