// Ownership, geometry and copying of TImg, and the free image functions.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/img.h"

namespace {

// Pixel (x, y) of a w-wide test picture: every byte tells where it came from.
uint32_t Code(int x, int y)
{
    return uint32_t(x) | uint32_t(y) << 8 | 0xA0u << 16 | uint32_t((x * 7 + y * 3) & 0xFF) << 24;
}

void FillCoded(TImg& img)
{
    for (int y = 0; y < img.Height; ++y)
        for (int x = 0; x < img.Width; ++x) {
            const uint32_t v = Code(x, y);
            std::memcpy(img.Data + y * img.Stride + 4 * x, &v, 4);
        }
}

uint32_t Pixel(const TImg& img, int x, int y)
{
    uint32_t v;
    std::memcpy(&v, img.Data + y * img.Stride + 4 * x, 4);
    return v;
}

class QualityScope {
public:
    explicit QualityScope(int q) : saved_(ResampleQuality) { SetResampleQuality(q); }
    ~QualityScope() { SetResampleQuality(saved_); }

private:
    int saved_;
};

TEST(ImgTest, EmptyAndAllocated)
{
    TImg empty;
    EXPECT_FALSE(empty.Owned);
    EXPECT_EQ(empty.Data, nullptr);
    EXPECT_EQ(empty.Width, 0);
    EXPECT_EQ(TImg::GetBytesPerPixel(), 4);

    TImg img(5, 3);
    EXPECT_TRUE(img.Owned);
    EXPECT_EQ(img.Data, img.Buffer);
    EXPECT_EQ(img.Stride, 20);
    int w, h;
    img.GetDisplaySize(w, h);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    img.SetDisplaySize(10, 6);
    img.Release();
    EXPECT_EQ(img.Data, nullptr);
    EXPECT_EQ(img.Width, 0);
    EXPECT_EQ(img.Stride, 0);
    EXPECT_FALSE(img.Owned);
    img.GetDisplaySize(w, h);  // Release keeps the display size
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 6);
}

TEST(ImgTest, OutsideBufferSurvivesRelease)
{
    std::vector<uint8_t> outside(4 * 4 * 2, 7);
    {
        TImg img;
        img.Assign(4, 2, outside.data(), false);
        EXPECT_FALSE(img.Owned);
        EXPECT_EQ(img.Data, outside.data());
        img.Release();
        img.Assign(4, 2, outside.data(), false);
    }  // destroyed: still nothing freed
    EXPECT_EQ(outside[0], 7);  // (ASan would catch a free of the vector's memory)

    TImg copy;
    copy.Assign(4, 2, outside.data(), true);
    EXPECT_TRUE(copy.Owned);
    EXPECT_NE(copy.Data, outside.data());
    EXPECT_EQ(0, std::memcmp(copy.Data, outside.data(), outside.size()));
}

TEST(ImgTest, MoveToHandsOverOwnershipExactly)
{
    TImg source(3, 2);
    source.SetDisplaySize(6, 4);
    uint8_t* buffer = source.Buffer;
    TImg target(8, 8);
    source.MoveTo(target);
    EXPECT_EQ(source.Data, nullptr);
    EXPECT_EQ(source.Buffer, nullptr);
    EXPECT_FALSE(source.Owned);
    EXPECT_EQ(source.Width, 0);
    EXPECT_EQ(target.Buffer, buffer);
    EXPECT_TRUE(target.Owned);
    EXPECT_EQ(target.Width, 3);
    EXPECT_EQ(target.DisplayWidth, 6);

    std::vector<uint8_t> outside(16);
    TImg view;
    view.Assign(2, 2, outside.data(), false);
    view.MoveTo(target);  // the target's own buffer is freed, the outside one is not taken over
    EXPECT_FALSE(target.Owned);
    EXPECT_EQ(target.Data, outside.data());

    TImg moved(std::move(target));
    EXPECT_EQ(moved.Data, outside.data());
    EXPECT_EQ(target.Data, nullptr);
}

TEST(ImgTest, ViewAndCopyOfView)
{
    TImg img(6, 5);
    FillCoded(img);
    img.SetDisplaySize(12, 10);
    img.SetView(1, 2, 4, 5);
    EXPECT_EQ(img.Width, 3);
    EXPECT_EQ(img.Height, 3);
    EXPECT_EQ(img.Stride, 24);
    EXPECT_EQ(img.DisplayWidth, 12);  // a view keeps the display size
    EXPECT_EQ(Pixel(img, 0, 0), Code(1, 2));

    TImg copy;
    copy.CopyFrom(img);
    EXPECT_EQ(copy.Stride, 24);
    EXPECT_EQ(copy.Width, 3);
    EXPECT_EQ(copy.DisplayWidth, 12);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(Pixel(copy, x, y), Code(x + 1, y + 2));

    // Filling a view touches only the view, not the parent's pixels around it.
    img.FillWhite();
    img.Data = img.Buffer;
    img.Width = 6;
    img.Height = 5;
    EXPECT_EQ(Pixel(img, 1, 2), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(img, 3, 4), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(img, 0, 2), Code(0, 2));
    EXPECT_EQ(Pixel(img, 4, 4), Code(4, 4));
    EXPECT_EQ(Pixel(img, 1, 1), Code(1, 1));
}

TEST(ImgTest, CopyClippedZeroesTheRest)
{
    TImg source(2, 2);
    FillCoded(source);
    TImg target(4, 3);
    target.FillWhite();
    CopyClipped(target, source);
    int copied = 0, zero = 0;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            if (x < 2 && y < 2) {
                EXPECT_EQ(Pixel(target, x, y), Code(x, y));
                ++copied;
            } else {
                EXPECT_EQ(Pixel(target, x, y), 0u) << x << "," << y;
                ++zero;
            }
        }
    EXPECT_EQ(copied, 4);
    EXPECT_EQ(zero, 8);  // 4 x 3 pixels: 4 copied, the other 8 cleared
    EXPECT_EQ(Pixel(target, 3, 2), 0u);

    // The other way round: a larger source is clipped to the target.
    TImg big(5, 5);
    FillCoded(big);
    TImg small(2, 3);
    CopyClipped(small, big);
    EXPECT_EQ(Pixel(small, 1, 2), Code(1, 2));
}

TEST(ImgTest, ScaleOntoPlacesTopLeftAndClears)
{
    TImg source(4, 4);
    FillCoded(source);
    for (int quality : {0, 1}) {
        QualityScope q(quality);
        TImg target(5, 3);
        target.FillWhite();
        ScaleOnto(target, source, 2, 2);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                if (x >= 2 || y >= 2) {
                    EXPECT_EQ(Pixel(target, x, y), 0u) << quality << ": " << x << "," << y;
                }
            }
        if (quality == 0) {
            EXPECT_EQ(Pixel(target, 1, 1), Code(2, 2));
        } else {
            // the box over source (2..3) x (2..3), each byte averaged and truncated
            const uint32_t expected = 2u | 2u << 8 | 0xA0u << 16 | uint32_t((20 + 27 + 23 + 30) / 4) << 24;
            EXPECT_EQ(Pixel(target, 1, 1), expected);
        }
        // Scaled larger than the target: clipped.
        ScaleOnto(target, source, 8, 8);
        EXPECT_NE(Pixel(target, 4, 2), 0xFFFFFFFFu);
    }
}

}  // namespace
