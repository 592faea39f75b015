/*
 * Checks that showing a 64x48 frame puts its size into the window's caption.
 */
#include "ui/unitvideodemo.h"

#include <gtest/gtest.h>

#include "imaging/img.h"

TEST(FormVideoDemo, CaptionNamesTheFrameSize)
{
    TFormVideoDemo window;
    TImg frame(64, 48);
    window.ShowFrame(frame);
    EXPECT_EQ(window.windowTitle().toStdString(), "Output - 64x48");
}
