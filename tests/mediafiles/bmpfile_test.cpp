// Numbered bitmap series: name splitting, the parameter file, the length probe, 24- and
// 32-bit files, the transparency key colour and the errors of broken files.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "media/bmpfile.h"
#include "test_files.h"

using testfiles::MakeBitmap;
using testfiles::MessageOf;
using testfiles::ScratchDir;
using testfiles::WriteBytes;

namespace {

// A 3 x 2 frame whose blue byte is `tag` everywhere and green byte codes x and y.
std::vector<uint8_t> TaggedBitmap(int tag, int width = 3, int height = 2, int bits = 32)
{
    // The callback returns {b, g, r, a}, so the first byte of a decoded frame tells which file it
    // came from. Green tells pixels apart while x stays below 10: (2, 1) gives 2 + 10 * 1 = 12.
    return MakeBitmap(width, height, bits, [tag](int x, int y) {
        return std::array<uint8_t, 4>{uint8_t(tag), uint8_t(x + 10 * y), 7, 0};
    });
}

TEST(BMPFileTest, SplitsTheNameAndProbesTheLength)
{
    ScratchDir dir;
    for (int n = 7; n <= 10; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "clip%04d.bmp", n);
        WriteBytes(dir / name, TaggedBitmap(n));
    }
    // clip0011.bmp stays missing, so the probe that starts at 7 counts 7, 8, 9 and 10 and stops
    // there.
    WriteBytes(dir / "clip0012.bmp", TaggedBitmap(12));  // after a gap: not part of it
    TBMPFile file;
    file.Open(dir / "clip0007.bmp", TAVFile::ModeRead, TAVFile::StreamVideo, true);
    EXPECT_EQ(file.GetPrefix(), dir / "clip");
    EXPECT_EQ(file.GetFirst(), 7);
    EXPECT_EQ(file.GetDigitCount(), 4);
    // The index is added to the first number, 7 + 5 = 12, and the sum is padded to the four digits
    // of the opened name.
    EXPECT_EQ(file.FrameFileName(5), dir / "clip0012.bmp");
    EXPECT_EQ(file.FrameFileName(99993), dir / "clip100000.bmp");  // longer numbers are not cut
    EXPECT_EQ(file.GetVideoLength(), 4);
    // There is no clip.ini here, so this is the rate a series gets by default: 25 over 1.
    EXPECT_EQ(file.GetVideoFormat().Rate, 25);
    EXPECT_EQ(file.GetVideoFormat().Scale, 1);
    EXPECT_EQ(file.GetVideoFormat().Width, 3);
    EXPECT_EQ(file.GetCapabilities(), 21);
    EXPECT_EQ(file.GetDescription(), "BMP file input and output");

    // Frames in order, by index, and past the gap.
    EXPECT_EQ(file.GetFrame()[0], 7);
    // GetFrame reads at the current position and moves it on by one, so two calls give the tags 7
    // and 8.
    EXPECT_EQ(file.GetFrame()[0], 8);
    // Reading by index also moves the position, to one past the index. That is why it is 4 below,
    // and why the following GetFrame asks for clip0011.bmp.
    EXPECT_EQ(file.GetFrameAt(3)[0], 10);
    EXPECT_EQ(file.GetVideoPosition(), 4);
    EXPECT_EQ(MessageOf<TAVFile::AVFileErrorGetVideo>([&] { file.GetFrame(); }),
              "Could not get frame!");  // clip0011.bmp is missing
    // The index is not limited by the probed length of 4: 7 + 5 = 12 names a file that exists, so
    // it is read, even after the failed read before it.
    EXPECT_EQ(file.GetFrameAt(5)[0], 12);
}

TEST(BMPFileTest, FramesAreTopDownAndBitmapsBottomUp)
{
    ScratchDir dir;
    WriteBytes(dir / "f1.bmp", TaggedBitmap(1));
    TBMPFile file;
    file.Open(dir / "f1.bmp", TAVFile::ModeRead, TAVFile::StreamVideo, true);
    const uint8_t* frame = file.GetFrameAt(0);
    EXPECT_EQ(frame[1], 0);              // (0, 0)
    // A row takes 3 * 4 = 12 bytes, so pixel (2, 1) starts at 12 + 8 = 20 and its green byte is at
    // 21.
    EXPECT_EQ(frame[3 * 4 + 2 * 4 + 1], 12);  // (2, 1)
    TBitmapInfoHeader* dib = file.GetDIBAt(0);
    EXPECT_EQ(dib->biBitCount, 32);
    // 3 * 2 pixels of 4 bytes make 24.
    EXPECT_EQ(dib->biSizeImage, 24u);
    // The 32-bit image has no colour table, so its pixels start right behind the header.
    const uint8_t* pixels = reinterpret_cast<const uint8_t*>(dib + 1);
    EXPECT_EQ(pixels[1], 10);  // first stored row is the bottom one
    EXPECT_EQ(file.GetVideoPosition(), 1);
    uint8_t buffer[24];
    file.ReadFrameAt(buffer, 0);
    // The pointer from GetFrameAt is used again after two more reads of frame 0, so this also
    // needs that buffer to remain valid and unchanged across GetDIBAt and ReadFrameAt.
    EXPECT_EQ(0, std::memcmp(buffer, frame, 24));
}

TEST(BMPFileTest, ParameterFile)
{
    ScratchDir dir;
    // Opening clip0007.bmp without usable parameters finds 7, 8 and 9, which is the length 3 and
    // the tag 7 that the ignored settings below fall back to.
    for (int n = 1; n <= 9; ++n)
        WriteBytes(dir / ("clip000" + std::to_string(n) + ".bmp"), TaggedBitmap(n));
    struct Case {
        const char* ini;
        int frame0_tag;
        int length;
    };
    // Each key works without the other: First=1 alone moves the start and the probe then counts
    // all nine files, while Length=2 alone keeps the start at 7 and replaces the probed 3.
    const Case cases[] = {
        {"[Parameters]\nFirst=1\n", 1, 9},           // First moves frame 0 to clip0001.bmp
        {"[Parameters]\nFirst=1\nLength=3\n", 1, 3},  // Length is taken as it is
        {"[Parameters]\nLength=2\r\n", 7, 2},        // a Windows line end reads as well
        {"[Parameters]\nfirst=1\nLENGTH=1\n", 7, 3},  // keys compare with case
        {"[Parameters]\nFirst 1\nLength=5", 7, 3},    // no "=": skipped; no last line feed: ignored
        {"", 7, 3},
    };
    for (const Case& c : cases) {
        // The parameter file is named after the prefix, without the digits. It is rewritten for
        // each case, and strlen leaves out the terminating zero, so the last case gives an empty
        // file.
        WriteBytes(dir / "clip.ini", std::vector<uint8_t>(c.ini, c.ini + std::strlen(c.ini)));
        // A new object for each case keeps settings of the previous parameter file from carrying
        // over.
        TBMPFile file;
        file.Open(dir / "clip0007.bmp", TAVFile::ModeRead, TAVFile::StreamVideo, true);
        EXPECT_EQ(file.GetVideoLength(), c.length) << c.ini;
        EXPECT_EQ(file.GetFrameAt(0)[0], c.frame0_tag) << c.ini;
    }
}

TEST(BMPFileTest, NameWithoutDigitsIsOneStillFrame)
{
    ScratchDir dir;
    WriteBytes(dir / "still.bmp", TaggedBitmap(42));
    // This neighbour would be picked up if a name without digits were treated as the start of a
    // series.
    WriteBytes(dir / "still1.bmp", TaggedBitmap(43));
    TBMPFile file;
    file.Open(dir / "still.bmp", TAVFile::ModeRead, TAVFile::StreamVideo, true);
    EXPECT_EQ(file.GetDigitCount(), 0);
    EXPECT_EQ(file.GetVideoLength(), 1);
    // With no number to add the index to, each index leads to the same file, even past the length
    // of 1.
    for (int index : {0, 1, 17})
        EXPECT_EQ(file.GetFrameAt(index)[0], 42) << index;
}

TEST(BMPFileTest, DotInAFolderNameStartsTheExtension)
{
    ScratchDir dir;
    std::filesystem::create_directories(dir.path() / "take.2");
    // The file name has no dot of its own, so the last dot of the whole path is the one in the
    // folder name.
    WriteBytes(dir / "take.2/shot", TaggedBitmap(5));
    TBMPFile file;
    file.Open(dir / "take.2/shot", TAVFile::ModeRead, TAVFile::StreamVideo, true);
    EXPECT_EQ(file.GetDigitCount(), 0);  // the "2" belongs to the extension ".2/shot"
    EXPECT_EQ(file.GetPrefix(), dir / "take");
    EXPECT_EQ(file.GetFrameAt(0)[0], 5);
}

TEST(BMPFileTest, TwentyFourBitKeyColourMarksTransparency)
{
    ScratchDir dir;
    // magenta at the bottom-left (the first stored pixel) and on the diagonal
    auto bitmap = MakeBitmap(4, 3, 24, [](int x, int y) {
        // In this 4 x 3 picture these are (0, 0), (1, 1), (2, 2) and (0, 2). Since rows are stored
        // bottom-up, (0, 2) comes first in the file and supplies the key colour.
        const bool magenta = (x == 0 && y == 2) || x == y;
        // The other pixels share the red value 255 with magenta and differ from it only in blue
        // and green, so a comparison of red alone would mark them all.
        return magenta ? std::array<uint8_t, 4>{255, 0, 255, 0}
                       : std::array<uint8_t, 4>{uint8_t(x), uint8_t(y), 255, 0};
    });
    WriteBytes(dir / "key.bmp", bitmap);
    TBMPFile file;
    file.Open(dir / "key.bmp", TAVFile::ModeRead, TAVFile::StreamVideo, true);
    const uint8_t* frame = file.GetFrameAt(0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const uint8_t* p = frame + 16 * y + 4 * x;
            const bool magenta = (x == 0 && y == 2) || x == y;
            // The alpha byte is 255 where the pixel has the key colour and 0 elsewhere, so here
            // 255 means transparent, not opaque.
            EXPECT_EQ(p[3], magenta ? 255 : 0) << x << "," << y;
            EXPECT_EQ(p[0], magenta ? 255 : x);
            EXPECT_EQ(p[2], magenta ? 255 : 255);
        }
    // The file has 24 bits, but the bitmap handed out has 32, which leaves room for the alpha
    // byte.
    EXPECT_EQ(file.GetDIB()->biBitCount, 32);
}

TEST(BMPFileTest, FrameOfAnotherSizeCannotBeRead)
{
    ScratchDir dir;
    WriteBytes(dir / "s0.bmp", TaggedBitmap(0));
    // Only this middle frame is 4 pixels wide. The length below still counts it, so the difference
    // shows only when the frame is read.
    WriteBytes(dir / "s1.bmp", TaggedBitmap(1, 4, 2));
    WriteBytes(dir / "s2.bmp", TaggedBitmap(2));
    TBMPFile file;
    file.Open(dir / "s0.bmp", TAVFile::ModeRead, TAVFile::StreamVideo, true);
    EXPECT_EQ(file.GetVideoLength(), 3);
    EXPECT_EQ(MessageOf<TAVFile::AVFileErrorGetVideo>([&] { file.GetFrameAt(1); }),
              "Could not get frame!");
    // The failed read leaves the object usable: the next frame of the right size still comes
    // through.
    EXPECT_EQ(file.GetFrameAt(2)[0], 2);
}

TEST(BMPFileTest, BrokenFilesDoNotOpen)
{
    ScratchDir dir;
    // A row of 5 pixels takes 15 bytes and is padded to 16, so the file has 54 + 4 * 16 = 118
    // bytes.
    const std::vector<uint8_t> good = TaggedBitmap(3, 5, 4, 24);
    std::vector<uint8_t> packed;
    // The unchanged file has to parse first. Otherwise the refusals below would not prove that the
    // changed bytes caused them.
    ASSERT_TRUE(ParseBitmap(good.data(), good.size(), packed));
    // Works on a copy, so the cases do not affect each other. The offset plus the number of new
    // bytes must stay within the 118 bytes, as std::copy does not extend the vector.
    auto spoil = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // The offsets are those of the bitmap headers: 10 pixel offset, 14 info header size, 18 width,
    // 22 height, 26 planes, 28 bits, 30 compression. Values are little-endian, so {0xFC, 0xFF,
    // 0xFF, 0xFF} is a height of -4 and {0, 0, 1, 0} an offset of 65536.
    std::vector<Case> cases = {
        {"empty", {}},
        {"signature", spoil(0, {'M', 'B'})},
        {"info size 12", spoil(14, {12, 0, 0, 0})},
        {"info size 124", spoil(14, {124, 0, 0, 0})},
        {"two planes", spoil(26, {2, 0})},
        {"16 bits", spoil(28, {16, 0})},
        {"8 bits", spoil(28, {8, 0})},
        {"run-length compressed", spoil(30, {1, 0, 0, 0})},
        {"top-down (negative height)", spoil(22, {0xFC, 0xFF, 0xFF, 0xFF})},
        {"zero width", spoil(18, {0, 0, 0, 0})},
        {"huge", spoil(18, {0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0})},
        {"pixel offset past the end", spoil(10, {0, 0, 1, 0})},
        {"garbage", std::vector<uint8_t>(200, 0xA5)},
    };
    // 53 is one byte short of both headers, 54 has the headers but no pixels, and 110 ends inside
    // the last stored row, which starts at 54 + 3 * 16 = 102.
    for (size_t cut : {2, 14, 30, 53, 54, 60, 110})
        cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + long(cut))});
    for (const Case& c : cases) {
        EXPECT_FALSE(ParseBitmap(c.bytes.data(), c.bytes.size(), packed)) << c.what;
        WriteBytes(dir / "broken.bmp", c.bytes);
        TBMPFile file;
        // With the last argument true a failed Open throws, with false it returns quietly. Either
        // way the mode must be 0 afterwards, so a caller passing false has to check GetMode.
        EXPECT_EQ(MessageOf<TAVFile::AVFileErrorOpenInvalidMode>([&] {
                      file.Open(dir / "broken.bmp", TAVFile::ModeRead, TAVFile::StreamVideo, true);
                  }),
                  "Invalid open mode!")
            << c.what;
        EXPECT_EQ(file.GetMode(), 0);
        file.Open(dir / "broken.bmp", TAVFile::ModeRead, TAVFile::StreamVideo, false);
        EXPECT_EQ(file.GetMode(), 0) << c.what;
    }
    // the last row needs no padding bytes
    std::vector<uint8_t> unpadded(good.begin(), good.end() - 1);
    // 54 + 3 * 16 + 15 = 117 bytes hold every pixel, one byte less than the padded file.
    EXPECT_TRUE(ParseBitmap(unpadded.data(), unpadded.size(), packed));
}

TEST(BMPFileTest, StreamsAndModes)
{
    ScratchDir dir;
    WriteBytes(dir / "a0.bmp", TaggedBitmap(0));
    TBMPFile file;
    file.Open(dir / "a0.bmp", TAVFile::ModeRead, TAVFile::StreamVideo | TAVFile::StreamAudio, false);
    // Without the throwing flag the audio request is dropped and the video stream opens alone. The
    // same request with the flag fails as a whole and leaves the mode at 0.
    EXPECT_EQ(file.GetStreams(), TAVFile::StreamVideo);
    EXPECT_EQ(MessageOf<TAVFile::AVFileErrorOpenAudio>([&] {
                  file.Open(dir / "a0.bmp", TAVFile::ModeRead, TAVFile::StreamVideo | TAVFile::StreamAudio, true);
              }),
              "Could not open audio stream!");
    EXPECT_EQ(file.GetMode(), 0);
    EXPECT_EQ(MessageOf<TAVFile::AVFileErrorOpenInvalidMode>([&] {
                  file.Open(dir / "a0.bmp", TAVFile::ModeRead, TAVFile::StreamAudio, true);
              }),
              "Invalid open mode!");
    EXPECT_TRUE(file.HasExtension("BMP"));
}

TEST(BMPFileTest, WrittenSeriesReadsBack)
{
    ScratchDir dir;
    {
        // The inner scope destroys the writer before the parameter file and the frames are read
        // back.
        TBMPFile out;
        out.SetVideoFormat(3, 2, 30, 1);
        out.Open(dir / "out0100.bmp", TAVFile::ModeWrite, TAVFile::StreamVideo, true);
        uint8_t frame[24];
        for (int n = 0; n < 3; ++n) {
            // Frame n holds the bytes n * 50 to n * 50 + 23, so frames differ and no value exceeds
            // 123.
            for (int k = 0; k < 24; ++k)
                frame[k] = uint8_t(n * 50 + k);
            out.PutFrame(frame);
        }
    }
    const auto ini = testfiles::ReadBytes(dir / "out.ini");
    // First comes from the digits of the opened name, and Length is the number of PutFrame calls.
    EXPECT_EQ(std::string(ini.begin(), ini.end()),
              "[Parameters]\nFirst=100\nLength=3\nRate=30\nScale=1\nWidth=3\nHeight=2\n");
    TBMPFile in;
    in.Open(dir / "out0100.bmp", TAVFile::ModeRead, TAVFile::StreamVideo, true);
    EXPECT_EQ(in.GetVideoLength(), 3);
    const uint8_t* frame = in.GetFrameAt(2);
    EXPECT_EQ(frame[0], 100);
    // Byte 23 is the alpha byte of the last pixel, 2 * 50 + 23 = 123, so alpha survives the round
    // trip too.
    EXPECT_EQ(frame[23], 123);
}

}  // namespace
