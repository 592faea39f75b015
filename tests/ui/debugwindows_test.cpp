// The detectors' debug windows: one per registered name, with its newest picture, closed with
// the detector.

#include "ui/debugwindows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <memory>

#include <opencv2/imgproc.hpp>

#include "detectors/briskdetector.h"
#include "imaging/img.h"
#include "platform/debugpictures.h"

namespace {

TEST(DebugWindows, ADetectorsPictureIsShownInAWindowOfItsOwn)
{
    TDebugWindows windows(nullptr, 1000);
    auto detector = std::make_unique<TBriskDetector>(2);
    detector->Reset();
    windows.Refresh();
    EXPECT_EQ(windows.Window("result2"), nullptr);  // nothing to show yet

    // A light face on grey, as the detector tests draw it.
    cv::Mat grey(576, 720, CV_8UC1, cv::Scalar(90));
    const cv::Point c(360, 288);
    cv::ellipse(grey, c, cv::Size(35, 45), 0, 0, 360, cv::Scalar(200), cv::FILLED, cv::LINE_AA);
    // Draws the two eyes 14 pixels to either side of the centre, at x 346 and 374.
    for (int side : {-1, 1})
        cv::ellipse(grey, cv::Point(c.x + side * 14, c.y - 8), cv::Size(7, 3), 0, 0, 360,
                    cv::Scalar(60), cv::FILLED, cv::LINE_AA);
    cv::ellipse(grey, cv::Point(c.x, c.y + 22), cv::Size(12, 3), 0, 0, 360, cv::Scalar(70),
                cv::FILLED, cv::LINE_AA);
    TImg frame(720, 576);
    // This matrix owns no pixels; it writes straight into the frame's memory, row by row at the
    // frame's stride. Its size and type must match what cvtColor produces, or OpenCV would
    // allocate a new buffer and the frame would stay unfilled.
    cv::Mat wrapped(576, 720, CV_8UC4, frame.Data, size_t(frame.Stride));
    cv::cvtColor(grey, wrapped, cv::COLOR_GRAY2BGRA);
    detector->ProcessFrame(0, frame);
    windows.Refresh();

    QLabel* window = windows.Window("result2");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "result2");
    EXPECT_EQ(window->size(), QSize(720, 576));
    QApplication::processEvents();
    const QImage shown = window->grab().toImage();
    int blue = 0;
    // The mask drops the alpha byte, so only pure blue pixels are counted.
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            blue += (shown.pixel(x, y) & 0xffffff) == 0x0000ff;
    EXPECT_GT(blue, 300);  // the face's frame
    // 0x5a is 90, the grey of the background, so the picture reaches the window with its colours
    // unchanged.
    EXPECT_EQ(shown.pixel(5, 5) & 0xffffff, 0x5a5a5au);

    // The window goes at the first refresh after its detector is destroyed, so the label pointer
    // fetched above must not be used from here on.
    detector.reset();
    windows.Refresh();
    EXPECT_EQ(windows.Window("result2"), nullptr);
}

}  // namespace
