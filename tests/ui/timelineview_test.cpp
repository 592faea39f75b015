// The timeline under the result list paints the engine's strip and follows the list.

#include "ui/timelineview.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

// Masking off the alpha byte on both sides lets a grabbed pixel compare equal to Rgb().
QRgb At(QWidget& view, int x, int y) { return view.grab().toImage().pixel(x, y) & 0xffffff; }

QRgb Rgb(TTimeline::TColour c) { return qRgb(c.Red, c.Green, c.Blue) & 0xffffff; }

TEST(TimelineView, PaintsTheDecisionsAsTheListGrows)
{
    std::deque<std::string> results = {"event_output(0, [(camera, 1)])."};
    TTimelineView view;
    view.resize(400, 36);
    view.SetResultList(&results);
    // An end time of 4000 across 400 pixels makes 10 a pixel, so x = 300 shows time 3000 and x =
    // 100 shows 1000.
    view.SetEndTime(4000);
    EXPECT_EQ(At(view, 300, 2), Rgb(TTimeline::CameraColour("1")));

    // The newest decision goes to the front, and Refresh() follows the change.
    results.push_front("event_output(2000, [(camera, 3)]).");
    view.Refresh();
    EXPECT_EQ(At(view, 100, 2), Rgb(TTimeline::CameraColour("1")));
    EXPECT_EQ(At(view, 300, 2), Rgb(TTimeline::CameraColour("3")));
    view.SetTime(1000);
    EXPECT_EQ(At(view, 100, 2), Rgb(TTimeline::kCursor));

    view.SetResultList(nullptr);
    EXPECT_EQ(At(view, 300, 2), Rgb(TTimeline::kNoCamera));
}

}  // namespace
