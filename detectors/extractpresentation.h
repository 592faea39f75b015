#pragma once
// The slide comparer of the presentation detector: each rectified board picture is turned
// into a half-size grey picture and compared, cell by cell, with the one of the previous call.
//
// The cells are a fifth of the full board picture each way (cw = width / 5, ch = height / 5),
// laid over the half-size picture, so only the cells with both indexes 0 to 2 receive counts:
// two whole rows and columns of cells and a partial third. A cell has changed when more than
// 0.3 % of a cell's pixels differ by more than the threshold; the board has changed when more
// than 5 cells have. Before the first call the previous picture is black.

#include <array>
#include <string>

#include <opencv2/core.hpp>

class ExtractPresentation {
public:
    static constexpr int kCells = 25;
    static constexpr int kChangedCellsNeeded = 6;

    // For board pictures of width x height (both at least 10 pixels); the previous picture
    // becomes black.
    void Setup(int width, int height);

    // Compares board (8 bits, 3 channels, blue-green-red, of the size given to Setup) with the
    // previous picture, which it then replaces. True when the board changed.
    bool DetectSlideChange(const cv::Mat& board, double threshold);

    // Of the last comparison: the 25 cell counters (row by row) and the number of changed cells.
    const std::array<int, kCells>& Counts() const { return counts_; }
    int Changes() const { return changes_; }
    // The counters as five lines, each begun by a line feed, each count followed by two
    // blanks, a line feed, then "Number of changes in image N".
    std::string Report() const;

    const cv::Mat& Current() const { return current_; }

private:
    int width_ = 0, height_ = 0;
    int cellWidth_ = 1, cellHeight_ = 1;
    cv::Mat grey_, current_, previous_;
    std::array<int, kCells> counts_{};
    int changes_ = 0;
};
