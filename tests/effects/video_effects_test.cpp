// Zoom, crop, fade, mix, picture in picture, mirror and stack on tiny synthetic pictures.

#include <gtest/gtest.h>

#include "imaging/videostack.h"
#include "fakes.h"
#include "imaging/effectbasic.h"
#include "imaging/effectcrop.h"
#include "imaging/effectfade.h"
#include "imaging/effecthmirror.h"
#include "imaging/effectmix.h"
#include "imaging/effectpip.h"
#include "imaging/effectstack.h"
#include "imaging/effectzoom.h"

namespace {

// A rectangle in picture pixels whose x1 and y1 are exclusive, so the width is x1 - x0.
// Coordinates may be negative or lie past the picture's edge.
struct Window {
    int x0, y0, x1, y1;
};

TEST(Zoom, WindowsInsideAndBeyondThePicture)
{
    // The window is the picture size divided by the ratio, placed around the centre. For ratio 2
    // and centre 0.1 on 640 pixels it is 320 wide around column 64, so it runs from -96 to 224.
    // That row also writes its number with a decimal comma. The halves in the last row, 7.5 and
    // 22.5, are cut to 7 and 22.
    const struct {
        const char* ratio;
        const char* cx;
        const char* cy;
        int w, h;           // picture
        bool view;          // a view into the picture (else a new picture)
        Window window;      // in picture coordinates
    } cases[] = {
        {"2", "0.5", "0.5", 640, 480, true, {160, 120, 480, 360}},
        {"2", "0,1", "0.5", 640, 480, false, {-96, 120, 224, 360}},
        {"0.5", "0.5", "0.5", 640, 480, false, {-320, -240, 960, 720}},
        {"4", "0", "0", 40, 40, false, {-5, -5, 5, 5}},
        {"2", "0.75", "0.75", 40, 40, true, {20, 20, 40, 40}},  // reaches the edge exactly
        {"1", "0.5", "0.5", 40, 30, true, {0, 0, 40, 30}},      // the whole picture
        {"2", "1000", "0.5", 40, 30, false, {39990, 7, 40010, 22}},  // wholly outside: white
    };
    TFakeSources sources;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ratio) + " " + c.cx + " " + c.cy);
        TEffectZoom zoom;
        ASSERT_TRUE(zoom.SetVideoParameters(
            Params({{"Ratio", c.ratio}, {"CenterX", c.cx}, {"CenterY", c.cy}}), ""));
        auto picture = MakeCoords(c.w, c.h);
        // The display size is independent of the pixel size and must come through unchanged,
        // whether the zoom makes a view or a new picture.
        picture->SetDisplaySize(800, 600);
        // Remembered so that a view, which points into this buffer, can be recognised after the
        // effect has run.
        uint8_t* const buffer = picture->Data;
        zoom.Apply(sources, *picture, true, 800, 600);
        const int ww = c.window.x1 - c.window.x0, wh = c.window.y1 - c.window.y0;
        ASSERT_EQ(picture->Width, ww);
        ASSERT_EQ(picture->Height, wh);
        EXPECT_EQ(picture->DisplayWidth, 800);
        EXPECT_EQ(picture->DisplayHeight, 600);
        if (c.view) {
            // The start address alone fixes which pixels a view shows, so no pixel comparison
            // follows. The formula counts on rows of exactly w * 4 bytes.
            EXPECT_EQ(picture->Data, buffer + c.window.y0 * c.w * 4 + c.window.x0 * 4);
            continue;
        }
        // Inside the old picture: its pixels; outside: white and fully transparent.
        for (int y = 0; y < wh; ++y) {
            for (int x = 0; x < ww; ++x) {
                // Maps a result pixel back to the old picture. With x0 = -96, result column 96 is
                // the first to show picture column 0.
                const int sx = x + c.window.x0, sy = y + c.window.y0;
                const bool inside = sx >= 0 && sx < c.w && sy >= 0 && sy < c.h;
                const uint32_t want = inside ? Px(static_cast<uint8_t>(sx),
                                                  static_cast<uint8_t>(sy), 7)
                                             : 0xFFFFFFFFu;
                ASSERT_EQ(GetPx(*picture, x, y), want) << x << "," << y;
            }
        }
    }
}

TEST(Zoom, RefusesMissingParametersAndRatiosNotAboveZero)
{
    // A ratio so small that the window would be enormous leaves the picture alone.
    TEffectZoom tiny;
    // The ratio is above zero, so the parameters are accepted and it is Apply that declines. The
    // window would be 400000 × 300000 pixels.
    ASSERT_TRUE(tiny.SetVideoParameters(
        Params({{"Ratio", "0.0001"}, {"CenterX", "0.5"}, {"CenterY", "0.5"}}), ""));
    auto picture = MakeCoords(40, 30);
    TFakeSources sources;
    tiny.Apply(sources, *picture, true, 40, 30);
    EXPECT_EQ(picture->Width, 40);
    EXPECT_EQ(picture->Height, 30);

    // A ratio of zero or less has no usable window, and all three parameters are required. Each
    // row breaks just one of these rules.
    const std::vector<std::pair<std::string, std::string>> cases[] = {
        {{"Ratio", "0"}, {"CenterX", "0.5"}, {"CenterY", "0.5"}},
        {{"Ratio", "-2"}, {"CenterX", "0.5"}, {"CenterY", "0.5"}},
        {{"CenterX", "0.5"}, {"CenterY", "0.5"}},
        {{"Ratio", "2"}, {"CenterY", "0.5"}},
    };
    for (const auto& c : cases) {
        TEffectZoom zoom;
        EXPECT_FALSE(zoom.SetVideoParameters(Params(c), ""));
        // A refused effect must also stay inactive, so the flag is checked along with the return
        // value.
        EXPECT_FALSE(zoom.VideoActive);
    }
}

TEST(Crop, EdgesAreOrderedAndClamped)
{
    // Edges are fractions of the picture and the view is in pixels: 0.25 to 0.75 of 100 columns
    // gives 25 to 75. Swapped pairs are put in order, and values outside 0 to 1 are pulled back,
    // so -3 becomes row 0 and 1.5 becomes column 100.
    const struct {
        const char *left, *top, *right, *bottom;
        Window view;
        int display_w, display_h;
    } cases[] = {
        {"0.25", "0.5", "0.75", "1", {25, 20, 75, 40}, 100, 60},
        {"0.75", "1", "0.25", "0.5", {25, 20, 75, 40}, 100, 60},  // swapped
        {"0.25", "-3", "1.5", "0.5", {25, 0, 100, 20}, 150, 60},  // clamped
    };
    TFakeSources sources;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " " + c.right);
        TEffectCrop crop;
        ASSERT_TRUE(crop.SetVideoParameters(
            Params({{"Left", c.left}, {"Top", c.top}, {"Right", c.right}, {"Bottom", c.bottom}}),
            ""));
        auto picture = MakeCoords(100, 40);
        picture->SetDisplaySize(200, 120);
        uint8_t* const buffer = picture->Data;
        crop.Apply(sources, *picture, true, 200, 120);
        EXPECT_EQ(picture->Width, c.view.x1 - c.view.x0);
        EXPECT_EQ(picture->Height, c.view.y1 - c.view.y0);
        // Cropping only moves the start and limits of the view; the pixels stay in the same
        // buffer.
        EXPECT_EQ(picture->Data, buffer + c.view.y0 * picture->Stride + c.view.x0 * 4);
        // The display size shrinks in proportion to the pixels. Keeping 75 of 100 columns turns a
        // display width of 200 into 150, so the picture content keeps its shape.
        EXPECT_EQ(picture->DisplayWidth, c.display_w);
        EXPECT_EQ(picture->DisplayHeight, c.display_h);
    }

    // The whole picture changes nothing; a missing edge refuses the effect.
    TEffectCrop whole;
    ASSERT_TRUE(whole.SetVideoParameters(
        Params({{"Left", "0"}, {"Top", "0"}, {"Right", "1"}, {"Bottom", "1"}}), ""));
    auto picture = MakeCoords(10, 10);
    picture->SetDisplaySize(20, 20);
    whole.Apply(sources, *picture, true, 20, 20);
    EXPECT_EQ(picture->Width, 10);
    EXPECT_EQ(picture->DisplayWidth, 20);
    TEffectCrop partial;
    // Bottom is left out. There is no default for a missing edge.
    EXPECT_FALSE(partial.SetVideoParameters(Params({{"Left", "0"}, {"Top", "0"}, {"Right", "1"}}), ""));
}

TEST(Fade, ArithmeticPerColourByteKeepsTransparency)
{
    // The fourth byte is a value that none of the colours contain, so a fade that touched
    // transparency would be noticed.
    const uint32_t original = Px(10, 100, 200, 77);
    // The percentage becomes a weight c = 256 × percent / 100, and each colour byte becomes ((256
    // - c) × pixel + c × colour) >> 8. For 25 percent towards black, 192 × 10 >> 8 = 7. Using 256
    // as the full weight makes 0 and 100 percent exact.
    const struct {
        const char* percent;
        const char* color;
        uint32_t want;
    } cases[] = {
        // c = 128: ((128 × pixel + 128 × 255) >> 8) = (pixel + 255) / 2.
        {"50", "FFFFFF", Px(132, 177, 227, 77)},
        {"0", "FFFFFF", original},
        {"-5", "FFFFFF", original},
        {"100", "FF0000", Px(255, 0, 0, 77)},   // byte 2 of the colour is blue
        {"250", "0000FF", Px(0, 0, 255, 77)},   // clamped to 100; byte 0 is red
        {"25", "000000", Px(7, 75, 150, 77)},   // c = 64: 192 × pixel >> 8
    };
    TFakeSources sources;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.percent) + " " + c.color);
        TEffectFade fade;
        ASSERT_TRUE(fade.SetVideoParameters(Params({{"Percent", c.percent}, {"Color", c.color}}), ""));
        auto picture = MakeImg(3, 2, [&](int, int) { return original; });
        fade.Apply(sources, *picture, true, 3, 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(GetPx(*picture, x, y), c.want);
    }
    TEffectFade missing;
    // Percent alone is not enough; a missing colour refuses the effect and is not taken as black.
    EXPECT_FALSE(missing.SetVideoParameters(Params({{"Percent", "50"}}), ""));
}

TEST(Mix, ArithmeticWithTheOtherCameraScaledToThePicture)
{
    TFakeSources sources;
    // Camera 4 at half the picture's size: resampling fills the whole picture.
    sources.images[4] = MakeImg(2, 1, [](int, int) { return Px(200, 0, 100, 255); });
    const uint32_t original = Px(100, 50, 0, 9);
    // Each colour byte is weighted as in the fade, with the other camera in place of the colour:
    // at 50 percent blue is (128 × 100 + 128 × 200) >> 8 = 150. Against black at 75 percent only
    // the picture's share remains: 64 × 50 >> 8 = 12, with the fraction cut off.
    const struct {
        const char* percent;
        const char* camera;
        uint32_t want;
    } cases[] = {
        {"50", "4", Px(150, 25, 50, 9)},   // c = 128
        {"100", "4", Px(200, 0, 100, 9)},  // the picture's byte 3 stays
        {"0", "4", original},
        {"75", "8", Px(25, 12, 0, 9)},     // no camera 8: mixed with black, c = 192
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.percent) + " " + c.camera);
        TEffectMix mix;
        ASSERT_TRUE(mix.SetVideoParameters(Params({{"Percent", c.percent}, {"Camera", c.camera}}), ""));
        // The picture is 4 × 2 while the camera is 2 × 1, so checking each pixel also shows that
        // the scaled frame covers the whole area.
        auto picture = MakeImg(4, 2, [&](int, int) { return original; });
        mix.Apply(sources, *picture, true, 4, 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(GetPx(*picture, x, y), c.want) << x << "," << y;
    }
    TEffectMix missing;
    // A mix without a camera number is refused when the parameters are read, unlike a number that
    // leads to no picture, which is mixed as black.
    EXPECT_FALSE(missing.SetVideoParameters(Params({{"Percent", "50"}}), ""));
}

TEST(PIP, RatioFormsAndRefusals)
{
    // A usable Ratio sets both axes. When it is absent or out of range, RatioX and RatioY are
    // tried and both must be present. Zero and 1.5 are outside the range, while 1 is still
    // accepted, as the blending test shows.
    const struct {
        std::vector<std::pair<std::string, std::string>> list;
        bool accepted;
        float rx, ry;
    } cases[] = {
        {{{"Camera", "1"}, {"CenterX", "0.5"}, {"CenterY", "0.5"}, {"Ratio", "0.25"}}, true, 0.25f, 0.25f},
        {{{"Camera", "1"}, {"CenterX", "0.5"}, {"CenterY", "0.5"}, {"RatioX", "0.5"}, {"RatioY", "0.2"}}, true, 0.5f, 0.2f},
        // A ratio out of range gives way to RatioX/RatioY.
        {{{"Camera", "1"}, {"CenterX", "0.5"}, {"CenterY", "0.5"}, {"Ratio", "2"}, {"RatioX", "0.5"}, {"RatioY", "0.2"}}, true, 0.5f, 0.2f},
        {{{"Camera", "1"}, {"CenterX", "0.5"}, {"CenterY", "0.5"}, {"Ratio", "1.5"}}, false, 0, 0},
        {{{"Camera", "1"}, {"CenterX", "0.5"}, {"CenterY", "0.5"}, {"Ratio", "0"}}, false, 0, 0},
        {{{"Camera", "1"}, {"CenterX", "0.5"}, {"CenterY", "0.5"}, {"RatioX", "0.5"}}, false, 0, 0},
        {{{"CenterX", "0.5"}, {"CenterY", "0.5"}, {"Ratio", "0.5"}}, false, 0, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        TEffectPIP pip;
        EXPECT_EQ(pip.SetVideoParameters(Params(cases[i].list), ""), cases[i].accepted);
        // The ratio fields are compared only after acceptance; a refusal makes no promise about
        // what they hold.
        if (cases[i].accepted) {
            EXPECT_FLOAT_EQ(pip.RatioX, cases[i].rx);
            EXPECT_FLOAT_EQ(pip.RatioY, cases[i].ry);
        }
    }
}

TEST(PIP, InsetIsClippedToThePicture)
{
    TFakeSources sources;
    // Camera 3: 8 × 8 with distinct pixels; at ratio 0.25 of a 32 × 32 picture it is not scaled.
    sources.images[3] = MakeImg(8, 8, [](int x, int y) {
        return Px(static_cast<uint8_t>(100 + x), static_cast<uint8_t>(100 + y), 1, 0);
    });
    // The inset's corner is the centre minus half its size: 0.5 × 32 - 4 = 12, and 0 × 32 - 4 =
    // -4. For 1.2 the result 34.4 is cut to 34, past the last column.
    const struct {
        const char *cx, *cy;
        int left, top;  // where the inset's top-left lands (may be outside)
    } cases[] = {
        {"0.5", "0.5", 12, 12},
        {"1.0", "1.0", 28, 28},    // only the inset's top-left quarter shows
        {"0", "0.25", -4, 4},      // left half cut off
        {"1.2", "0.5", 34, 12},    // left >= W: nothing drawn
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cx) + "," + c.cy);
        TEffectPIP pip;
        ASSERT_TRUE(pip.SetVideoParameters(
            Params({{"Camera", "3"}, {"CenterX", c.cx}, {"CenterY", c.cy}, {"Ratio", "0.25"}}), ""));
        auto picture = MakeImg(32, 32, [](int, int) { return Px(5, 5, 5, 0); });
        pip.Apply(sources, *picture, true, 32, 32);
        // The whole picture is scanned, not just the inset, so a write that spilled over an edge
        // into the neighbouring row would be caught.
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                // Position inside the inset. When the inset starts at -4, picture column 0 shows
                // inset column 4, so clipping must skip source columns and not shift them.
                const int ix = x - c.left, iy = y - c.top;
                const bool in = ix >= 0 && ix < 8 && iy >= 0 && iy < 8;
                const uint32_t want = in ? Px(static_cast<uint8_t>(100 + ix),
                                              static_cast<uint8_t>(100 + iy), 1, 0)
                                         : Px(5, 5, 5, 0);
                ASSERT_EQ(GetPx(*picture, x, y), want) << x << "," << y;
            }
        }
    }
}

TEST(PIP, TransparentInsetBlendsByItsOwnTransparency)
{
    TFakeSources sources;
    // The inset's fourth byte t is the picture's share out of 255. With t = 51, blue is (51 × 10 +
    // 204 × 200) / 255 = 162, green 84 and red 6.
    const struct {
        uint8_t t;
        uint32_t want;
    } cases[] = {
        {255, Px(10, 20, 30, 0)},   // fully transparent inset: the picture's colours, opaque
        {0, Px(200, 100, 0, 0)},    // opaque inset: the inset
        {51, Px(162, 84, 6, 0)},    // (51 × p + 204 × q) / 255
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.t));
        sources.images[1] = MakeImg(2, 2, [&](int, int) { return Px(200, 100, 0, c.t); });
        TEffectPIP pip;
        ASSERT_TRUE(pip.SetVideoParameters(Params({{"Camera", "1"}, {"CenterX", "0.5"},
                                                   {"CenterY", "0.5"}, {"Ratio", "1"},
                                                   {"Transparent", "1"}}),
                                           ""));
        // The picture's own fourth byte is 99 and every expected result has 0 there, so blending
        // must write that byte as well as the colours.
        auto picture = MakeImg(2, 2, [](int, int) { return Px(10, 20, 30, 99); });
        pip.Apply(sources, *picture, true, 2, 2);
        EXPECT_EQ(GetPx(*picture, 1, 1), c.want);
    }
    // Not transparent: all four bytes of the inset are copied.
    sources.images[1] = MakeImg(2, 2, [](int, int) { return Px(200, 100, 0, 255); });
    TEffectPIP opaque;
    // Transparent is left out, which selects plain copying. The inset's 255 in byte 3 would hide
    // it completely if it were blended.
    ASSERT_TRUE(opaque.SetVideoParameters(
        Params({{"Camera", "1"}, {"CenterX", "0.5"}, {"CenterY", "0.5"}, {"Ratio", "1"}}), ""));
    auto picture = MakeImg(2, 2, [](int, int) { return Px(10, 20, 30, 0); });
    opaque.Apply(sources, *picture, true, 2, 2);
    EXPECT_EQ(GetPx(*picture, 0, 0), Px(200, 100, 0, 255));
}

TEST(HMirror, SwapsColumnsAndKeepsTheMiddleOfOddWidths)
{
    TFakeSources sources;
    // Width 1 has nothing to swap, width 4 swaps all its columns, and width 5 leaves column 2 in
    // place.
    for (int w : {1, 4, 5}) {
        SCOPED_TRACE(w);
        auto picture = MakeCoords(w, 3);
        TEffectHMirror mirror;
        // The mirror has no required parameters, so an empty list must still switch it on.
        ASSERT_TRUE(mirror.SetVideoParameters({}, ""));
        mirror.Apply(sources, *picture, true, w, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(GetPx(*picture, x, y),
                          Px(static_cast<uint8_t>(w - 1 - x), static_cast<uint8_t>(y), 7));
    }
}

TEST(Stack, KeepsACopyOrTakesThePicture)
{
    TVideoStack stack;
    // The current stack is shared static state; it is saved here and put back at the end, before
    // the local stack is destroyed.
    TVideoStack* previous = TVideoStack::Current();
    TVideoStack::SetCurrent(&stack);
    TFakeSources sources;

    TEffectStack keep;
    ASSERT_TRUE(keep.SetVideoParameters(Params({{"Camera", "1000001"}}), ""));
    auto picture = MakeCoords(8, 6);
    // Narrows the 8 × 6 picture to a 4 × 4 view starting at column 2, row 1. The layer must hold
    // only this part, so its first pixel is the one from (2, 1).
    picture->SetView(2, 1, 6, 5);
    picture->SetDisplaySize(16, 12);
    keep.Apply(sources, *picture, true, 16, 12);
    const TImg* layer = stack.Find(1000001);
    ASSERT_NE(layer, nullptr);
    // With the input kept, later effects go on changing the picture, so the layer needs pixels of
    // its own.
    EXPECT_NE(layer->Data, picture->Data);
    EXPECT_EQ(layer->Width, 4);
    EXPECT_EQ(layer->Height, 4);
    EXPECT_EQ(layer->DisplayWidth, 16);
    EXPECT_EQ(GetPx(*layer, 0, 0), Px(2, 1, 7));
    EXPECT_EQ(picture->Width, 4);  // still valid

    // Taken before the call because a move clears the picture's pointer. Finding the same address
    // in the layer shows that no pixels were copied.
    uint8_t* const data = picture->Data;
    keep.Apply(sources, *picture, false, 16, 12);
    EXPECT_EQ(stack.Find(1000001)->Data, data);  // moved, replacing the earlier layer
    EXPECT_EQ(picture->Data, nullptr);
    EXPECT_EQ(stack.Count(), 1u);

    TEffectStack missing;
    // The layer number is read from Camera. An entry called Layer is not recognised, so the
    // required value is missing.
    EXPECT_FALSE(missing.SetVideoParameters(Params({{"Layer", "3"}}), ""));

    // No current stack: nothing happens.
    TVideoStack::SetCurrent(nullptr);
    auto other = MakeCoords(2, 2);
    keep.Apply(sources, *other, false, 2, 2);
    // The call allows the picture to be taken, but without a stack there is nowhere to put it, so
    // the caller keeps its pixels.
    EXPECT_NE(other->Data, nullptr);
    TVideoStack::SetCurrent(previous);
}

}  // namespace
