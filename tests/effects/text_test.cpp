// The text effect: which lines are read, and where ink lands for each alignment.

#include <gtest/gtest.h>

#include "fakes.h"
#include "imaging/effecttext.h"

namespace {

struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // x1, y1 exclusive
    bool empty() const { return x1 < 0; }
};

// Bounding box of every pixel that differs from the background.
Box Ink(const TImg& img, uint32_t background)
{
    Box b;
    for (int y = 0; y < img.Height; ++y)
        for (int x = 0; x < img.Width; ++x)
            if (GetPx(img, x, y) != background) {
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x + 1);
                b.y1 = std::max(b.y1, y + 1);
            }
    return b;
}

constexpr uint32_t kGrey = 0x00404040u;

std::unique_ptr<TImg> Draw(const std::vector<std::pair<std::string, std::string>>& list,
                           int w = 200, int h = 100)
{
    TEffectText text;
    EXPECT_TRUE(text.SetVideoParameters(Params(list), ""));
    auto picture = MakeImg(w, h, [](int, int) { return kGrey; });
    TFakeSources sources;
    text.Apply(sources, *picture, true, w, h);
    return picture;
}

TEST(Text, LinesAreReadUntilTheFirstMissingNumber)
{
    TEffectText text;
    EXPECT_FALSE(text.SetVideoParameters(Params({{"Text2", "b"}}), ""));
    ASSERT_TRUE(text.SetVideoParameters(
        Params({{"TitleText1", "a"}, {"TitleText3", "c"}, {"TitleSize1", "20"},
                {"TitleColor1", "0000FF"}, {"TitleName1", "Liberation Serif"},
                {"TitlePositionX1", "0,25"}, {"TitleHorizontal1", "-1"}, {"TitleVertical1", "1"}}),
        "Title"));
    ASSERT_EQ(text.Lines().size(), 1u);
    const TEffectText::TLine& line = text.Lines()[0];
    EXPECT_EQ(line.Text, "a");
    EXPECT_EQ(line.Size, 20);
    EXPECT_EQ(line.Color, 0xFFu);
    EXPECT_EQ(line.FontName, "Liberation Serif");
    EXPECT_FLOAT_EQ(line.PositionX, 0.25f);
    EXPECT_FLOAT_EQ(line.PositionY, 0.5f);
    EXPECT_EQ(line.Horizontal, -1);
    EXPECT_EQ(line.Vertical, 1);

    // An empty text is a line (so line 2 is read) that draws nothing.
    ASSERT_TRUE(text.SetVideoParameters(Params({{"Text1", ""}, {"Text2", "x"}}), ""));
    ASSERT_EQ(text.Lines().size(), 2u);
    EXPECT_EQ(text.Lines()[1].FontName, "Arial");
    EXPECT_EQ(text.Lines()[1].Size, 12);
    EXPECT_EQ(text.Lines()[1].Color, 0xFFFFFFu);
    EXPECT_TRUE(Ink(*Draw({{"Text1", ""}}), kGrey).empty());
}

TEST(Text, ArialResolvesAndSizesArePointsAt96Dpi)
{
    int32_t w12 = 0, h12 = 0, w24 = 0, h24 = 0;
    ASSERT_TRUE(TEffectText::MeasureText("Hello", "Arial", 12, w12, h12));
    ASSERT_TRUE(TEffectText::MeasureText("Hello", "Arial", 24, w24, h24));
    // 12 points at 96 dpi is a 16-pixel em: a line is a little taller than that.
    EXPECT_GE(h12, 16);
    EXPECT_LE(h12, 22);
    EXPECT_NEAR(w24, 2 * w12, 3);
    EXPECT_NEAR(h24, 2 * h12, 2);
    int32_t w2 = 0, h2 = 0;
    ASSERT_TRUE(TEffectText::MeasureText("Hello\nHello", "Arial", 12, w2, h2));
    EXPECT_EQ(w2, w12);
    EXPECT_EQ(h2, 2 * h12);
}

TEST(Text, InkLandsWhereTheAlignmentSays)
{
    const int W = 200, H = 100;
    int32_t tw = 0, th = 0;
    ASSERT_TRUE(TEffectText::MeasureText("Mm", "Arial", 20, tw, th));
    const struct {
        const char *px, *py, *h, *v;
        int left, top;  // the text box's top-left corner
    } cases[] = {
        {"0.5", "0.5", "0", "0", W / 2 - tw / 2, H / 2 - th / 2},
        {"1.0", "0.2", "1", "-1", W - tw, 20},
        {"0.1", "1.0", "-1", "1", 20, H - th},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.px) + "," + c.py);
        auto picture = Draw({{"Text1", "Mm"}, {"Size1", "20"}, {"PositionX1", c.px},
                             {"PositionY1", c.py}, {"Horizontal1", c.h}, {"Vertical1", c.v}},
                            W, H);
        const Box ink = Ink(*picture, kGrey);
        ASSERT_FALSE(ink.empty());
        // Ink lies within the box and fills most of it across (side bearings are small).
        EXPECT_GE(ink.x0, c.left);
        EXPECT_LE(ink.x1, c.left + tw);
        EXPECT_GE(ink.y0, c.top);
        EXPECT_LE(ink.y1, c.top + th);
        EXPECT_LE(ink.x0 - c.left, 4);
        EXPECT_LE(c.left + tw - ink.x1, 4);
        EXPECT_GE(ink.y1 - ink.y0, th / 2);
    }
}

TEST(Text, DefaultLineIsWhiteAndCentred)
{
    auto picture = Draw({{"Text1", "Hi"}});
    const Box ink = Ink(*picture, kGrey);
    ASSERT_FALSE(ink.empty());
    EXPECT_NEAR((ink.x0 + ink.x1) / 2.0, 100, 3);
    EXPECT_NEAR((ink.y0 + ink.y1) / 2.0, 50, 5);
    // Full-coverage pixels take the colour; inked pixels are opaque.
    bool white = false;
    for (int y = ink.y0; y < ink.y1; ++y)
        for (int x = ink.x0; x < ink.x1; ++x)
            white |= GetPx(*picture, x, y) == 0x00FFFFFFu;
    EXPECT_TRUE(white);
}

TEST(Text, ColourBytesAndSeveralLines)
{
    // "0000FF" is red: only byte 2 (red) rises above the grey background.
    auto red = Draw({{"Text1", "Hi"}, {"Color1", "0000FF"}, {"Size1", "20"}});
    bool full = false;
    for (int y = 0; y < red->Height; ++y)
        for (int x = 0; x < red->Width; ++x) {
            const uint32_t p = GetPx(*red, x, y);
            ASSERT_LE(p & 0xFF, 0x40u);
            ASSERT_LE((p >> 8) & 0xFF, 0x40u);
            full |= p == 0x00FF0000u;
        }
    EXPECT_TRUE(full);

    // Two lines are drawn as one block centred as a whole.
    int32_t tw = 0, th = 0;
    ASSERT_TRUE(TEffectText::MeasureText("AB\nAB", "Arial", 12, tw, th));
    auto two = Draw({{"Text1", "AB\nAB"}});
    const Box ink = Ink(*two, kGrey);
    ASSERT_FALSE(ink.empty());
    EXPECT_GE(ink.y0, 50 - th / 2);
    EXPECT_LE(ink.y1, 50 - th / 2 + th);
    EXPECT_GT(ink.y1 - ink.y0, th / 2 + 4);  // more than one line of capitals
    // A gap of background rows separates the two lines.
    bool gap = false;
    for (int y = ink.y0; y < ink.y1 && !gap; ++y) {
        bool row_empty = true;
        for (int x = 0; x < two->Width; ++x)
            row_empty &= GetPx(*two, x, y) == kGrey;
        gap = row_empty;
    }
    EXPECT_TRUE(gap);
}

TEST(Text, TextBeyondThePictureIsClipped)
{
    // Starts at column 36 of 40 and one row above the picture: drawn in part, nothing outside.
    auto picture = Draw({{"Text1", "Wide text far out"}, {"PositionX1", "0.9"},
                         {"PositionY1", "-0.04"}, {"Horizontal1", "-1"}, {"Vertical1", "-1"},
                         {"Size1", "30"}},
                        40, 25);
    const Box ink = Ink(*picture, kGrey);
    ASSERT_FALSE(ink.empty());
    EXPECT_GE(ink.x0, 36);
}

}  // namespace
