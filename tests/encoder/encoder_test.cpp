// The encoder hands pictures and sound to threads of its own: what a caller puts is copied
// at the call, the file holds every frame in order, and a failure on an encoding thread
// reaches the caller.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <random>
#include <vector>

#include "imaging/img.h"
#include "media/avfile.h"
#include "media/encoder.h"
#include "media/fffile.h"
#include "tests/support/cli_run.h"

namespace {

void Fill(TImg& picture, std::uint8_t blue, std::uint8_t green, std::uint8_t red)
{
    for (int y = 0; y < picture.Height; ++y)
        for (int x = 0; x < picture.Width; ++x) {
            std::uint8_t* pixel = picture.Data + std::ptrdiff_t(y) * picture.Stride + x * 4;
            pixel[0] = blue;
            pixel[1] = green;
            pixel[2] = red;
            pixel[3] = 0;
        }
}

TEST(Encoder, EveryPictureIsTakenAsItWasWhenPut)
{
    const std::string path = (clirun::TestFolder() / "colours.mp4").string();
    TEncoder::TSettings settings;
    settings.Width = 64;
    settings.Height = 48;
    settings.Channels = 1;
    settings.SampleRate = 48000;
    TEncoder encoder;
    encoder.Open(path, settings);
    TImg picture(64, 48);
    std::vector<std::int16_t> sound(1920);
    for (int frame = 0; frame < 40; ++frame) {
        Fill(picture, std::uint8_t(frame * 6), 128, std::uint8_t(255 - frame * 6));
        encoder.PutVideo(picture);
        Fill(picture, 0, 0, 0);  // the caller's buffer is its own again at once
        for (std::size_t i = 0; i < sound.size(); ++i)
            sound[i] = std::int16_t(8000 * ((i / 48) % 2 ? 1 : -1));
        encoder.PutAudio(reinterpret_cast<const std::uint8_t*>(sound.data()), std::int32_t(sound.size()));
        std::fill(sound.begin(), sound.end(), std::int16_t(0));
    }
    EXPECT_EQ(encoder.VideoFrames(), 40);
    EXPECT_EQ(encoder.AudioSampleFrames(), 40 * 1920);
    encoder.Close();

    TFFFile file;
    file.Open(path, TAVFile::ModeRead, TAVFile::StreamVideo | TAVFile::StreamAudio, true);
    ASSERT_EQ(file.GetVideoLength(), 40);
    for (int frame = 0; frame < 40; ++frame) {
        const std::uint8_t* pixels = file.GetFrameAt(frame);
        const std::uint8_t* middle = pixels + (24 * 64 + 32) * 4;
        EXPECT_NEAR(middle[0], frame * 6, 6) << "frame " << frame;
        EXPECT_NEAR(middle[2], 255 - frame * 6, 6) << "frame " << frame;
    }
    EXPECT_NEAR(file.GetAudioLength(), 40 * 1920, 1024);
}

TEST(Encoder, AWriteThatFailsOnTheEncodingThreadReachesTheCaller)
{
    const std::string path = (clirun::TestFolder() / "full.mp4").string();
    // Files of this process may grow to 64 KiB only; past it writes fail instead of the
    // signal ending the process.
    struct rlimit before {};
    ::getrlimit(RLIMIT_FSIZE, &before);
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    std::string message;
    {
        TEncoder::TSettings settings;
        settings.Width = 320;
        settings.Height = 240;
        TEncoder encoder;
        TImg picture(320, 240);
        std::mt19937 random(1);
        try {
            encoder.Open(path, settings);
            // Noise does not compress: the file passes the limit within a few frames.
            for (int frame = 0; frame < 400; ++frame) {
                for (int i = 0; i < 320 * 240 * 4; ++i)
                    picture.Data[i] = std::uint8_t(random());
                encoder.PutVideo(picture);
            }
            encoder.Close();
        } catch (const TAVFile::AVFileError& error) {
            message = error.what();
        }
        EXPECT_NO_THROW(encoder.Close()) << "closing again is harmless";
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, previous);
    EXPECT_NE(message.find(path + ": could not write"), std::string::npos) << message;
}

}  // namespace
