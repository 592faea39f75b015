// The encoder hands pictures and sound to threads of its own: what a caller puts is copied
// at the call, the file holds every frame in order, and a failure on an encoding thread
// reaches the caller.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "imaging/img.h"
#include "media/avfile.h"
#include "media/decodedpicture.h"
#include "media/encoder.h"
#include "media/fffile.h"

extern "C" {
#include <libavutil/frame.h>
}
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

// The settings of the small files these tests write: 64x48, with one channel of sound at
// 48 kHz when sound.
TEncoder::TSettings Small(bool sound = false)
{
    TEncoder::TSettings settings;
    settings.Width = 64;
    settings.Height = 48;
    if (sound) {
        settings.Channels = 1;
        settings.SampleRate = 48000;
    }
    return settings;
}

// A square wave of 8000 that changes its sign every half_period samples.
void Square(std::vector<std::int16_t>& sound, std::size_t half_period)
{
    for (std::size_t i = 0; i < sound.size(); ++i)
        sound[i] = std::int16_t(8000 * ((i / half_period) % 2 ? 1 : -1));
}

void PutSound(TEncoder& encoder, const std::vector<std::int16_t>& sound)
{
    encoder.PutAudio(reinterpret_cast<const std::uint8_t*>(sound.data()), std::int32_t(sound.size()));
}

TEST(Encoder, EveryPictureIsTakenAsItWasWhenPut)
{
    const std::string path = (clirun::TestFolder() / "colours.mp4").string();
    TEncoder encoder;
    encoder.Open(path, Small(true));
    TImg picture(64, 48);
    std::vector<std::int16_t> sound(1920);
    for (int frame = 0; frame < 40; ++frame) {
        Fill(picture, std::uint8_t(frame * 6), 128, std::uint8_t(255 - frame * 6));
        encoder.PutVideo(picture);
        Fill(picture, 0, 0, 0);  // the caller's buffer is its own again at once
        Square(sound, 48);
        PutSound(encoder, sound);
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

// Pictures handed over with their buffers are converted where they are, on the encoding
// thread, between pictures that are copied: the file is the one copies alone give. A view
// (rows with a gap) is copied either way.
TEST(Encoder, PicturesHandedOverGiveTheFileCopiesGive)
{
    auto encode = [](const std::string& name, bool hand_over) {
        const std::string path = (clirun::TestFolder() / name).string();
        TEncoder encoder;
        encoder.Open(path, Small());
        for (int frame = 0; frame < 30; ++frame) {
            auto picture = std::make_unique<TImg>(frame % 5 == 4 ? 80 : 64, 48);
            Fill(*picture, std::uint8_t(frame * 8), std::uint8_t(255 - frame * 8), 64);
            if (frame % 5 == 4)
                picture->SetView(8, 0, 72, 48);
            if (hand_over && frame % 3 != 2)
                encoder.PutVideo(std::move(picture));
            else
                encoder.PutVideo(*picture);
        }
        EXPECT_EQ(encoder.VideoFrames(), 30);
        encoder.Close();
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    const std::string copied = encode("copied.mp4", false);
    ASSERT_FALSE(copied.empty());
    EXPECT_TRUE(encode("handed-over.mp4", true) == copied);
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

// A decoded picture goes to the encoder as it is only where converting it would have kept its
// colours: 4:2:0 of the open size, limited range, the conversion's matrix.
TEST(Encoder, TakesADecodedPictureOnlyInItsOwnFormatSizeAndColours)
{
    struct TCase {
        const char* what;
        AVPixelFormat format;
        int width, height;
        AVColorRange range;
        AVColorSpace space;
        bool taken;
    };
    const TCase cases[] = {
        {"4:2:0, unspecified colours", AV_PIX_FMT_YUV420P, 64, 48, AVCOL_RANGE_UNSPECIFIED,
         AVCOL_SPC_UNSPECIFIED, true},
        {"4:2:0, limited range, BT.601", AV_PIX_FMT_YUV420P, 64, 48, AVCOL_RANGE_MPEG,
         AVCOL_SPC_SMPTE170M, true},
        {"full range", AV_PIX_FMT_YUV420P, 64, 48, AVCOL_RANGE_JPEG, AVCOL_SPC_UNSPECIFIED, false},
        {"BT.709", AV_PIX_FMT_YUV420P, 64, 48, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, false},
        {"4:4:4", AV_PIX_FMT_YUV444P, 64, 48, AVCOL_RANGE_MPEG, AVCOL_SPC_UNSPECIFIED, false},
        {"another size", AV_PIX_FMT_YUV420P, 32, 48, AVCOL_RANGE_MPEG, AVCOL_SPC_UNSPECIFIED, false},
    };
    const TEncoder::TSettings settings = Small();
    TEncoder encoder;
    TImg picture;
    picture.Width = 64;
    picture.Height = 48;
    EXPECT_FALSE(encoder.TakesDecoded(picture)) << "not open";
    encoder.Open((clirun::TestFolder() / "decoded.mp4").string(), settings);
    EXPECT_FALSE(encoder.TakesDecoded(picture)) << "no decoded picture";
    for (const TCase& c : cases) {
        AVFrame* frame = av_frame_alloc();
        frame->format = c.format;
        frame->width = c.width;
        frame->height = c.height;
        frame->color_range = c.range;
        frame->colorspace = c.space;
        ASSERT_GE(av_frame_get_buffer(frame, 0), 0);
        const int chroma_rows = c.format == AV_PIX_FMT_YUV420P ? (c.height + 1) / 2 : c.height;
        for (int plane = 0; plane < 3; ++plane)
            std::memset(frame->data[plane], 128,
                        std::size_t(frame->linesize[plane]) * std::size_t(plane ? chroma_rows : c.height));
        picture.Decoded = ShareDecodedPicture(frame);
        av_frame_free(&frame);
        EXPECT_EQ(encoder.TakesDecoded(picture), c.taken) << c.what;
        if (c.taken) {
            EXPECT_NO_THROW(encoder.PutVideo(picture)) << c.what << ": taken without pixels";
        }
    }
    picture.Decoded.reset();
    EXPECT_EQ(encoder.VideoFrames(), 2);
    encoder.Close();
    TFFFile file;
    file.Open((clirun::TestFolder() / "decoded.mp4").string(), TAVFile::ModeRead,
              TAVFile::StreamVideo, true);
    EXPECT_EQ(file.GetVideoLength(), 2);
}

// Written in fragments while open, the file a clean end leaves is the one an ordinary write
// makes: the same packets, its index in front, nothing left beside it.
TEST(Encoder, AFragmentedWriteEndsAsTheOrdinaryFile)
{
    std::vector<std::string> packets;
    for (const bool fragmented : {false, true}) {
        const std::string path = (clirun::TestFolder() / (fragmented ? "fragments.mp4" : "plain.mp4")).string();
        TEncoder::TSettings settings = Small(true);
        settings.Fragmented = fragmented;
        TEncoder encoder;
        encoder.Open(path, settings);
        TImg picture(64, 48);
        std::vector<std::int16_t> sound(1920);
        for (int frame = 0; frame < 60; ++frame) {
            Fill(picture, std::uint8_t(frame * 4), 128, std::uint8_t(255 - frame * 4));
            encoder.PutVideo(picture);
            Square(sound, std::size_t(24 + frame % 5));
            PutSound(encoder, sound);
        }
        encoder.Close();
        // Every packet's stream, times, size and checksum, in file order.
        const std::string command = "ffprobe -v error -show_entries packet=stream_index,pts,dts,duration,size "
                                    "-show_data_hash MD5 -of csv " + clirun::Quote(path);
        std::string listing;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                listing.append(buffer, n);
            ::pclose(pipe);
        }
        packets.push_back(listing);
        std::ifstream file(path, std::ios::binary);
        char head[40] = {};
        file.read(head, sizeof head);
        if (fragmented) {
            EXPECT_EQ(std::string(head + 36, 4), "moov");
            EXPECT_FALSE(std::filesystem::exists(path + ".part"));
            EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
        }
    }
    ASSERT_NE(packets[0], "");
    EXPECT_EQ(packets[1], packets[0]);
}

// A second encoder into a file that one is writing fails at once and leaves it alone.
TEST(Encoder, ASecondWriterOfTheSameFileIsRefused)
{
    const std::string path = (clirun::TestFolder() / "locked.mp4").string();
    const TEncoder::TSettings settings = Small();
    TEncoder first;
    first.Open(path, settings);
    TEncoder second;
    try {
        second.Open(path, settings);
        ADD_FAILURE() << "opened twice";
    } catch (const TAVFile::AVFileError& error) {
        EXPECT_NE(std::string(error.what()).find("another render is writing this file"), std::string::npos)
            << error.what();
    }
    TImg picture(64, 48);
    Fill(picture, 10, 20, 30);
    for (int frame = 0; frame < 10; ++frame)
        first.PutVideo(picture);
    first.Close();
    TFFFile file;
    file.Open(path, TAVFile::ModeRead, TAVFile::StreamVideo, true);
    EXPECT_EQ(file.GetVideoLength(), 10);
    // Once the first is done, the file is free again.
    EXPECT_NO_THROW(second.Open(path, settings));
}

}  // namespace
