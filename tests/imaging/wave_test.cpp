// TWave ownership and its silent-chunk form.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/wave.h"

namespace {

TEST(WaveTest, AssignCopiesOrPoints)
{
    std::vector<uint8_t> samples = {1, 2, 3, 4, 5, 6, 7, 8};
    TWave pointing(2, 48000, 8, samples.data(), false);
    EXPECT_FALSE(pointing.Owned);
    EXPECT_EQ(pointing.Data, samples.data());
    // Two frames from 8 bytes: two channels of two bytes each.
    EXPECT_EQ(pointing.SampleFrames(), 2);

    TWave copy;
    copy.CopyFrom(pointing);
    EXPECT_TRUE(copy.Owned);
    EXPECT_NE(copy.Data, samples.data());
    EXPECT_EQ(0, std::memcmp(copy.Data, samples.data(), 8));
    EXPECT_EQ(copy.Channels, 2);
    EXPECT_EQ(copy.SampleRate, 48000);

    // After Release the format is cleared too, while the caller's samples stay as they were.
    pointing.Release();  // frees nothing
    EXPECT_EQ(samples[0], 1);
    EXPECT_EQ(pointing.Channels, 0);

    // With no bytes to own there is no buffer either, even though ownership is asked for.
    TWave empty(1, 8000, 0, nullptr, true);
    EXPECT_EQ(empty.Size, 0);
    EXPECT_EQ(empty.Data, nullptr);
}

TEST(WaveTest, ReleaseDataKeepsTheFormat)
{
    uint8_t samples[4] = {0};
    TWave wave(2, 44100, 4, samples, true);
    // Unlike Release, this drops only the samples; channels and rate stay.
    wave.ReleaseData();
    EXPECT_EQ(wave.Data, nullptr);
    EXPECT_EQ(wave.Size, 0);
    EXPECT_FALSE(wave.Owned);
    EXPECT_EQ(wave.Channels, 2);
    EXPECT_EQ(wave.SampleRate, 44100);

    // Moving takes the format along and resets the source, which is why wave is read again
    // afterwards.
    TWave moved(std::move(wave));
    EXPECT_EQ(moved.Channels, 2);
    EXPECT_EQ(wave.Channels, 0);
}

}  // namespace
