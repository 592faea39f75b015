// The media file interface: checks, derived frame operations and packed bitmaps, on small
// backends that provide one frame operation each.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/avfile.h"
#include "test_files.h"

using testfiles::MessageOf;

namespace {

// A 2 x 2 clip of 5 frames whose pixels code frame, x and y. It provides either GetFrame or
// GetFrameAt and counts the calls.
class TTestFile : public TAVFile {
public:
    // The mask decides which of the two frame methods answers here; the other one falls through to
    // TAVFile, and that is how the derived operations get tested.
    explicit TTestFile(int capabilities)
    {
        Capabilities = capabilities;
        Extensions = {"avi", "wav"};
        Description = "test clip";
    }
    void Open(const std::string& name, int mode, int streams, bool raise) override
    {
        // Closing first means a failed attempt on "missing" leaves the object closed, even if a
        // clip was open before.
        Close();
        if (name == "missing") {
            if (raise)
                throw AVFileErrorOpen();
            return;
        }
        Width = 2;
        Height = 2;
        Mode = mode;
        Streams = streams & StreamVideo;  // never any audio
        VideoPosition = 0;
        // This has to come after Mode and Streams are set, because it compares what was asked for
        // with what Streams holds. A request for audio fails here, as Streams never has that bit.
        CheckOpened(mode, streams, raise);
    }
    uint8_t* GetFrame() override
    {
        if (!(Capabilities & CapGetFrame))
            return TAVFile::GetFrame();
        ++get_frame_calls;
        // The frame at the current position is returned and the position is left on the next one:
        // at position 3 it gives frame 3 and leaves 4.
        return Fill(VideoPosition++);
    }
    uint8_t* GetFrameAt(int index) override
    {
        if (!(Capabilities & CapGetFrameAt))
            return TAVFile::GetFrameAt(index);
        ++get_frame_at_calls;
        // Leaves the position just past the frame read, as GetFrame does, so both kinds of backend
        // can be checked against the same positions.
        VideoPosition = index + 1;
        return Fill(index);
    }
    int GetVideoLength() override
    {
        // The result is dropped, so the base call matters just for what it does on the way, such
        // as throwing; the length is fixed at 5.
        TAVFile::GetVideoLength();
        return 5;
    }

    // Fills the one shared buffer and returns it, so a pointer from an earlier call shows the
    // newer frame. Tests must look at a frame before asking for the next.
    uint8_t* Fill(int frame)
    {
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                // Rows run from the top, 8 bytes each, with 4 bytes per pixel: pixel (1, 1) starts
                // at 8 + 4 = 12.
                uint8_t* p = pixels + 8 * y + 4 * x;
                p[0] = uint8_t(frame);
                p[1] = uint8_t(x);
                p[2] = uint8_t(y);
                p[3] = 0;
            }
        return pixels;
    }

    uint8_t pixels[16] = {};
    int get_frame_calls = 0;
    int get_frame_at_calls = 0;
};

TEST(AVFileTest, ChecksBeforeOpening)
{
    TTestFile file(TAVFile::CapGetFrame);
    EXPECT_EQ(MessageOf<TAVFile::AVFileErrorNotOpened>([&] { file.GetVideoPosition(); }),
              "File is not opened!");
    EXPECT_EQ(MessageOf<TAVFile::AVFileErrorNotOpened>([&] { file.SetVideoPosition(3); }),
              "File is not opened!");
    int size = 0;
    // On a closed file the mode is checked before the stream, so the message is about reading and
    // not about audio; ChecksWhileOpen gets the audio message from the same call.
    EXPECT_EQ(MessageOf<TAVFile::AVFileErrorOpenInvalidMode>([&] { file.GetAudio(size); }),
              "File is not opened for reading!");
    // The null frame shows that the mode check must throw before the pixels are touched.
    EXPECT_EQ(MessageOf<TAVFile::AVFileErrorOpenInvalidMode>([&] { file.PutFrame(nullptr); }),
              "File is not opened for writing!");
    file.SetVideoFormat(4, 4, 25, 1);  // allowed while closed
    EXPECT_EQ(file.GetVideoFormat().Rate, 25);
}

TEST(AVFileTest, ChecksWhileOpen)
{
    TTestFile file(TAVFile::CapGetFrame);
    file.Open("clip", TAVFile::ModeRead, TAVFile::StreamVideo, true);
    EXPECT_EQ(MessageOf<TAVFile::AVFileErrorOpenInvalidMode>([&] { file.SetVideoFormat(8, 8, 30, 1); }),
              "File is already opened!");
    // Open set the width to 2, and the rejected call asked for 8, so a setter that stored first
    // and checked later would be caught here.
    EXPECT_EQ(file.GetVideoFormat().Width, 2);  // unchanged
    EXPECT_EQ(MessageOf<TAVFile::AVFileErrorOpenInvalidMode>([&] { file.SetAudioFormat(1, 8000); }),
              "File is already opened!");
    EXPECT_EQ(MessageOf<TAVFile::AVFileErrorAudioNotOpened>([&] { file.SetAudioPosition(0); }),
              "Audio stream is not opened!");
    int size = 0;
    EXPECT_EQ(MessageOf<TAVFile::AVFileErrorAudioNotOpened>([&] { file.GetAudio(size); }),
              "Audio stream is not opened!");
    // The file has no audio stream either, but for a file opened for reading the write mode is
    // what gets reported.
    EXPECT_EQ(MessageOf<TAVFile::AVFileErrorOpenInvalidMode>([&] { file.PutAudio(nullptr, 0); }),
              "File is not opened for writing!");
    file.Close();
    file.Close();  // harmless
    EXPECT_EQ(file.GetMode(), 0);
}

TEST(AVFileTest, OpenWithAndWithoutRaise)
{
    TTestFile file(TAVFile::CapGetFrame);
    // audio cannot be opened: with raise false only the video bit is reported
    file.Open("clip", TAVFile::ModeRead, TAVFile::StreamVideo | TAVFile::StreamAudio, false);
    EXPECT_EQ(file.GetStreams(), TAVFile::StreamVideo);
    EXPECT_EQ(file.GetMode(), TAVFile::ModeRead);
    // Same request as above with raise true: the missing audio now becomes an exception instead of
    // a smaller stream mask.
    EXPECT_EQ(MessageOf<TAVFile::AVFileErrorOpenAudio>([&] {
                  file.Open("clip", TAVFile::ModeRead, TAVFile::StreamVideo | TAVFile::StreamAudio, true);
              }),
              "Could not open audio stream!");
    EXPECT_EQ(file.GetMode(), 0);  // closed before throwing
    EXPECT_EQ(MessageOf<TAVFile::AVFileErrorOpen>([&] {
                  file.Open("missing", TAVFile::ModeRead, TAVFile::StreamVideo, true);
              }),
              "Could not open file!");

    TAVFile base;
    // TAVFile itself opens nothing, so raise alone decides between an exception and a silent
    // return.
    EXPECT_EQ(MessageOf<TAVFile::AVFileErrorNotImplemented>([&] { base.Open("x", 1, 1, true); }),
              "Function is not implemented!");
    base.Open("x", 1, 1, false);  // does nothing
    EXPECT_EQ(base.GetMode(), 0);
}

TEST(AVFileTest, DerivedFrameOperations)
{
    {
        // Only GetFrameAt: GetFrame reads the frame at the video position.
        TTestFile file(TAVFile::CapGetFrameAt);
        file.Open("clip", TAVFile::ModeRead, TAVFile::StreamVideo, true);
        // Positions through this block: GetFrame reads 3 and leaves 4, ReadFrameAt(1) leaves 2,
        // and ReadFrame then copies frame 2. A derived call that failed to advance the position
        // would break the last check.
        file.SetVideoPosition(3);
        EXPECT_EQ(file.GetFrame()[0], 3);
        EXPECT_EQ(file.get_frame_at_calls, 1);
        EXPECT_EQ(file.GetVideoPosition(), 4);
        uint8_t buffer[16];
        file.ReadFrameAt(buffer, 1);
        EXPECT_EQ(buffer[0], 1);
        file.ReadFrame(buffer);
        EXPECT_EQ(buffer[0], 2);
    }
    {
        // Only GetFrame: GetFrameAt moves the video position first.
        TTestFile file(TAVFile::CapGetFrame);
        file.Open("clip", TAVFile::ModeRead, TAVFile::StreamVideo, true);
        // GetFrameAt sets the position to 4 and lets GetFrame read there, which leaves 5. Skip is
        // relative, so -3 gives 2, while Seek is absolute.
        EXPECT_EQ(file.GetFrameAt(4)[0], 4);
        EXPECT_EQ(file.get_frame_calls, 1);
        EXPECT_EQ(file.GetVideoPosition(), 5);
        file.Skip(-3);
        EXPECT_EQ(file.GetVideoPosition(), 2);
        file.Seek(1);
        EXPECT_EQ(file.GetVideoPosition(), 1);
    }
    {
        // With neither operation provided, the two base versions must not keep calling each other;
        // both have to end in an exception.
        TAVFile none;
        EXPECT_EQ(MessageOf<TAVFile::AVFileErrorNotImplemented>([&] { none.GetFrame(); }),
                  "Function is not implemented!");
        EXPECT_EQ(MessageOf<TAVFile::AVFileErrorNotImplemented>([&] { none.GetFrameAt(0); }),
                  "Function is not implemented!");
    }
}

TEST(AVFileTest, PackedBitmapIsBottomUp)
{
    TTestFile file(TAVFile::CapGetFrame);
    file.Open("clip", TAVFile::ModeRead, TAVFile::StreamVideo, true);
    // The backend has just GetFrame, so this goes through the derived GetFrameAt as well, and the
    // position ends at 3.
    TBitmapInfoHeader* dib = file.GetDIBAt(2);
    EXPECT_EQ(file.GetVideoPosition(), 3);
    EXPECT_EQ(dib->biSize, 40u);
    EXPECT_EQ(dib->biWidth, 2);
    EXPECT_EQ(dib->biHeight, 2);
    EXPECT_EQ(dib->biPlanes, 1);
    EXPECT_EQ(dib->biBitCount, 32);
    EXPECT_EQ(dib->biCompression, 0u);
    EXPECT_EQ(dib->biSizeImage, 16u);
    EXPECT_EQ(dib->biClrUsed, 0u);
    // The pixels follow the header directly, since biClrUsed is 0 and no colour table lies between
    // them.
    const uint8_t* pixels = reinterpret_cast<const uint8_t*>(dib + 1);
    EXPECT_EQ(pixels[0], 2);  // frame 2
    EXPECT_EQ(pixels[2], 1);  // first stored row is the frame's bottom row (y = 1)
    // Byte 8 starts the second stored row, and byte 2 of a pixel holds y, so this row is the
    // frame's top one.
    EXPECT_EQ(pixels[8 + 2], 0);
    EXPECT_EQ(sizeof(TBitmapInfoHeader) + dib->biSizeImage, 56u);
}

// A writer that records the frames PutDIB hands to PutFrame.
class TTestWriter : public TAVFile {
public:
    // Leaves Width and Height alone, so the format set before opening is the one PutDIB and
    // PutFrame work with.
    void Open(const std::string&, int mode, int streams, bool) override
    {
        Mode = mode;
        Streams = streams;
    }
    // Copies the pixels, because the pointer need not stay valid after the call returns.
    void PutFrame(const uint8_t* frame) override { put.assign(frame, frame + Width * 4 * Height); }
    std::vector<uint8_t> put;
};

TEST(AVFileTest, PutDIBTakesOnlyMatching32BitBitmaps)
{
    TTestWriter writer;
    // Must come before Open, as an open file refuses a new format.
    writer.SetVideoFormat(2, 2, 25, 1);
    writer.Open("out", TAVFile::ModeWrite, TAVFile::StreamVideo, true);
    std::vector<uint8_t> packed(40 + 16);
    auto* header = reinterpret_cast<TBitmapInfoHeader*>(packed.data());
    FillBitmapInfoHeader(*header, 2, 2);
    // Numbers the stored bytes 0 to 15, so after the rows are swapped the frame should begin with
    // 8 to 15 and go on with 0 to 7.
    for (int k = 0; k < 16; ++k)
        packed[40 + k] = uint8_t(k);
    writer.PutDIB(header);
    ASSERT_EQ(writer.put.size(), 16u);
    EXPECT_EQ(writer.put[0], 8);  // the bitmap's last stored row is the frame's top row
    EXPECT_EQ(writer.put[8], 0);

    struct Bad {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*spoil)(TBitmapInfoHeader&);
    };
    const Bad bad[] = {
        {"24 bits", [](TBitmapInfoHeader& h) { h.biBitCount = 24; }},
        {"compressed", [](TBitmapInfoHeader& h) { h.biCompression = 1; }},
        {"wider", [](TBitmapInfoHeader& h) { h.biWidth = 3; }},
        {"lower", [](TBitmapInfoHeader& h) { h.biHeight = 1; }},
        {"top-down", [](TBitmapInfoHeader& h) { h.biHeight = -2; }},
    };
    for (const Bad& b : bad) {
        // Starts again from the good header, so in each case one field alone is wrong and must
        // cause the rejection by itself.
        TBitmapInfoHeader spoilt = *header;
        b.spoil(spoilt);
        std::vector<uint8_t> copy(packed);
        std::memcpy(copy.data(), &spoilt, 40);
        EXPECT_EQ(MessageOf<TAVFile::AVFileErrorPutVideo>(
                      [&] { writer.PutDIB(reinterpret_cast<TBitmapInfoHeader*>(copy.data())); }),
                  "Unsuported bitmap!")
            << b.what;
    }
}

TEST(AVFileTest, ExtensionsAndParameters)
{
    TTestFile file(TAVFile::CapGetFrame);
    // The list holds "avi" in lower case, so the match ignores case. It wants the whole extension
    // without a dot, as the two negative checks show.
    EXPECT_TRUE(file.HasExtension("AVI"));
    EXPECT_TRUE(file.HasExtension("wav"));
    EXPECT_FALSE(file.HasExtension(".avi"));
    EXPECT_FALSE(file.HasExtension("av"));
    EXPECT_EQ(file.GetKind(), 0);
    TAVFile::TParameters p = file.GetParameters();
    EXPECT_EQ(p.VideoBitRate, 1500000);
    EXPECT_EQ(p.GopSize, 10);
    EXPECT_EQ(p.AudioBitRate, 128000);
    EXPECT_FALSE(p.Deinterlace);
    // p is a separate object, so the change reaches the file through SetParameters.
    p.Deinterlace = true;
    file.SetParameters(p);
    EXPECT_TRUE(file.GetParameters().Deinterlace);
    // Nothing has been opened or set on this object, so these are the default formats.
    EXPECT_EQ(file.GetAudioFormat().Channels, 2);
    EXPECT_EQ(file.GetAudioFormat().SampleRate, 44100);
    EXPECT_EQ(file.GetVideoFormat().Width, 320);
    EXPECT_EQ(file.GetVideoFormat().Rate, 1000);
}

}  // namespace
