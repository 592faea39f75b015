// AVI and WAV files: hand-built fixtures for the index kinds and broken files, and files made
// by the ffmpeg command line, whose decode the reader's frames and samples must match.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include <unistd.h>

#include "avi_fixture.h"
#include "media/avifile.h"
#include "test_files.h"

using namespace testfiles;

namespace {

// Stream kinds are bit flags: tests join them with | to ask Open for both, and test GetStreams()
// with & to learn which were opened.
constexpr int kVideo = TAVFile::StreamVideo;
constexpr int kAudio = TAVFile::StreamAudio;
constexpr int kRead = TAVFile::ModeRead;

// Checks a 2x2 picture given top row first, four bytes a pixel with no padding, against the bytes
// FixtureByte gives for frame k. A 24-bit file stores no fourth byte, so the reader must hand out
// 0 there.
void ExpectFixtureFrame(const uint8_t* frame, int k, int bits)
{
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            // A row is 2 pixels of 4 bytes, so pixel (1, 1) starts at 8 + 4 = 12.
            const uint8_t* p = frame + 8 * y + 4 * x;
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(p[c], FixtureByte(k, x, y, c)) << "frame " << k << " pixel " << x << "," << y;
            EXPECT_EQ(p[3], bits == 32 ? FixtureByte(k, x, y, 3) : 0);
        }
}

TEST(AVIFileTest, IndexKinds)
{
    ScratchDir dir;
    struct Case {
        const char* what;
        AviOptions options;
    };
    const Case cases[] = {
        {"idx1 relative to movi", {3, -1, -1, AviIndex::Idx1Relative, 32, -1}},
        {"idx1 absolute", {3, -1, -1, AviIndex::Idx1Absolute, 32, -1}},
        {"no index", {3, -1, -1, AviIndex::None, 32, -1}},
        {"OpenDML with AVIX", {5, -1, -1, AviIndex::OpenDML, 32, -1}},
        {"24 bits", {3, -1, -1, AviIndex::Idx1Relative, 24, -1}},
    };
    for (const Case& c : cases) {
        WriteBytes(dir / "f.avi", BuildAvi(c.options));
        TAVIFile file;
        file.Open(dir / "f.avi", kRead, kVideo, true);
        EXPECT_EQ(file.GetVideoLength(), c.options.frames) << c.what;
        EXPECT_EQ(file.GetVideoFormat().Width, 2);
        EXPECT_EQ(file.GetVideoFormat().Rate, 25);
        // Going backwards makes each request land before the picture just read, so a reader that
        // merely runs on through the file cannot pass; every frame has to be found through the
        // index, or by scanning when there is none.
        for (int k = c.options.frames - 1; k >= 0; --k) {
            SCOPED_TRACE(c.what);
            ExpectFixtureFrame(file.GetFrameAt(k), k, c.options.bits);
        }
        // The pixels follow the header directly, so dib + 1 is the first pixel byte. The bitmap
        // has 32 bits even for the 24-bit file.
        TBitmapInfoHeader* dib = file.GetDIBAt(1);
        EXPECT_EQ(dib->biBitCount, 32);
        EXPECT_EQ(reinterpret_cast<uint8_t*>(dib + 1)[0], FixtureByte(1, 0, 1, 0));  // bottom row first
    }
}

// Three counts disagree here: 4 frames are asked for, the header says 10 and the index lists 3.
// The index decides, so frames 0 to 2 can be read and the rest are errors.
TEST(AVIFileTest, HeaderClaimingMoreFramesThanTheIndexHolds)
{
    ScratchDir dir;
    for (AviIndex index : {AviIndex::Idx1Relative, AviIndex::OpenDML}) {
        AviOptions o;
        o.frames = 4;
        o.header_frames = 10;
        o.indexed_frames = 3;
        o.index = index;
        WriteBytes(dir / "f.avi", BuildAvi(o));
        TAVIFile file;
        file.Open(dir / "f.avi", kRead, kVideo, true);
        EXPECT_EQ(file.GetVideoLength(), 3);
        ExpectFixtureFrame(file.GetFrameAt(2), 2, 32);
        // Frame 3 is the first one past the index, 9 is the last one the header promises, and -1
        // lies before the start. All three must give the same error.
        EXPECT_EQ(MessageOf<TAVFile::AVFileErrorGetVideo>([&] { file.GetFrameAt(3); }),
                  "Could not get frame!");
        EXPECT_EQ(MessageOf<TAVFile::AVFileErrorGetVideo>([&] { file.GetFrameAt(9); }),
                  "Could not get frame!");
        EXPECT_EQ(MessageOf<TAVFile::AVFileErrorGetVideo>([&] { file.GetFrameAt(-1); }),
                  "Could not get frame!");
        ExpectFixtureFrame(file.GetFrameAt(0), 0, 32);  // still fine after the errors
    }
}

// A dropped frame still counts towards the length and keeps its place, so later frames do not move
// up. Frame 1 is asked for first, with nothing decoded yet, so the reader has to fetch frame 0 by
// itself rather than return whatever picture it had last.
TEST(AVIFileTest, DroppedFrameRepeatsThePreviousOne)
{
    ScratchDir dir;
    AviOptions o;
    o.frames = 3;
    o.dropped = 1;
    WriteBytes(dir / "f.avi", BuildAvi(o));
    TAVIFile file;
    file.Open(dir / "f.avi", kRead, kVideo, true);
    EXPECT_EQ(file.GetVideoLength(), 3);
    ExpectFixtureFrame(file.GetFrameAt(1), 0, 32);
    ExpectFixtureFrame(file.GetFrameAt(2), 2, 32);
}

// Whatever the bytes are, Open and GetFrameAt may fail only with their own error types. Any other
// exception escapes the handlers and fails the test.
TEST(AVIFileTest, BrokenFilesGiveTheFamilysErrors)
{
    ScratchDir dir;
    const std::vector<uint8_t> good = BuildAvi(AviOptions{});
    std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
    // Cuts start at 0, so the first case is an empty file.
    for (size_t cut = 0; cut < good.size(); cut += 7)
        cases.push_back({"cut at " + std::to_string(cut), std::vector<uint8_t>(good.begin(), good.begin() + long(cut))});
    // The seed is fixed and the raw generator output is used, whose sequence the C++ standard
    // defines, so each run spoils the same bytes and a failure can be repeated.
    std::mt19937 random(7);
    for (int n = 0; n < 20; ++n) {
        std::vector<uint8_t> spoilt = good;
        for (int k = 0; k < 6; ++k)
            spoilt[random() % spoilt.size()] = uint8_t(random());
        cases.push_back({"spoilt " + std::to_string(n), spoilt});
    }
    std::vector<uint8_t> garbage(3000);
    for (auto& b : garbage)
        b = uint8_t(random());
    cases.push_back({"garbage", garbage});
    std::vector<uint8_t> riff_garbage = garbage;
    // The literal is split after the last \xff because the A of AVI is a hex digit and would
    // otherwise be read as part of the escape. The size field becomes 0xFFFFFFFF, far more than
    // the 3000 bytes in the file.
    std::memcpy(riff_garbage.data(), "RIFF\xff\xff\xff\xff" "AVI ", 12);
    cases.push_back({"RIFF AVI then garbage", riff_garbage});

    int opened = 0;
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        WriteBytes(dir / "broken.avi", bytes);
        TAVIFile file;
        try {
            file.Open(dir / "broken.avi", kRead, kVideo | kAudio, false);
        } catch (...) {
            ADD_FAILURE() << "Open with raise false threw";
        }
        // Mode 0 is how a failed Open shows when it was told not to raise. The same bytes must
        // then fail again with raise true, this time as AVFileErrorOpen, so that both ways of
        // calling agree.
        if (file.GetMode() == 0) {
            // with raise true: the file itself, or the stream, could not be opened
            try {
                file.Open(dir / "broken.avi", kRead, kVideo, true);
                ADD_FAILURE() << "opened the second time";
            } catch (const TAVFile::AVFileErrorOpen&) {
            }
            continue;
        }
        ++opened;
        // GetVideoLength throws when no video stream is open, so a broken file that opens at all
        // must have its video.
        const int length = file.GetVideoLength();
        // The probes include both sides of each end: -1 and 0, length - 1 and length. A frame
        // inside the range may still fail, since its data can be damaged; only the kind of error
        // and its message are fixed.
        for (int k : {-1, 0, 1, 2, 3, 4, length - 1, length}) {
            try {
                file.GetFrameAt(k);
            } catch (const TAVFile::AVFileErrorGetVideo& error) {
                EXPECT_STREQ(error.what(), "Could not get frame!");
            }
        }
    }
    // Without this, a reader that refused every file would pass, and the frame checks above would
    // never have run.
    EXPECT_GT(opened, 0);
    // a missing file
    TAVIFile file;
    EXPECT_EQ(MessageOf<TAVFile::AVFileErrorOpen>([&] { file.Open(dir / "none.avi", kRead, kVideo, true); }),
              "Could not open file!");
    // A folder exists but is not a file, so a mere check that the path exists would not catch it.
    EXPECT_EQ(MessageOf<TAVFile::AVFileErrorOpen>([&] { file.Open(dir.path().string(), kRead, kVideo, true); }),
              "Could not open file!");
}

// Files made by the ffmpeg command line, once for the whole suite.
class AVIMediaTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The tests share these files and must leave
    // them as they are; their own output goes into the same folder under other names, such as
    // reference.s16 or cut.avi. The assertion returns at the first command that fails, so the
    // files after it are not made.
    static void SetUpTestSuite()
    {
        // One folder per process: CTest runs the cases of this suite in parallel processes.
        dir_ = new std::string(std::string(MONTAVO_BINARY_DIR) + "/test-scratch/avi-media-" +
                               std::to_string(::getpid()));
        // Process numbers come round again, so a folder left by an earlier run that was stopped
        // may already have this name.
        std::filesystem::remove_all(*dir_);
        std::filesystem::create_directories(*dir_);
        // The tests count on these numbers: 3 seconds at 25 a second are 75 frames, and the stereo
        // sound is 2 * 32000 = 64000 samples per channel. Each string ends in a space so that
        // encoder options can be appended.
        const std::string video = "-f lavfi -i testsrc2=size=96x64:rate=25:duration=3 ";
        const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=3 ";
        const std::string stereo = "-f lavfi -i sine=frequency=300:sample_rate=32000:duration=2 -ac 2 ";
        // Some options matter to the tests: -g 10 puts key frames at 0, 10, 20 and so on, which
        // the decode count relies on; -bf 2 lets H.264 store pictures in another order than they
        // are shown; 26 is a width that is no multiple of 8.
        const std::map<std::string, std::string> files = {
            {"mpeg4.avi", video + tone + "-c:v mpeg4 -g 10 -bf 0 -c:a pcm_s16le"},
            {"mjpeg.avi", video + "-c:v mjpeg -pix_fmt yuvj420p"},
            {"h264.avi", video + "-c:v libx264 -preset ultrafast -g 12 -bf 2 -pix_fmt yuv420p"},
            {"bgra.avi", video + "-c:v rawvideo -pix_fmt bgra"},
            {"bgr24.avi", video + "-c:v rawvideo -pix_fmt bgr24"},
            {"pal8.avi", video + "-c:v rawvideo -pix_fmt pal8"},
            {"s16.wav", stereo + "-c:a pcm_s16le"},
            {"u8.wav", stereo + "-c:a pcm_u8"},
            {"s24.wav", stereo + "-c:a pcm_s24le"},
            {"f32.wav", stereo + "-c:a pcm_f32le"},
            {"six.wav", "-f lavfi -i sine=frequency=500:sample_rate=8000:duration=1 -ac 6 -c:a pcm_s16le"},
            {"alaw.avi", video + tone + "-c:v mpeg4 -c:a pcm_alaw"},
            {"mulaw.wav", stereo + "-c:a pcm_mulaw"},
            {"adpcm.avi", video + stereo + "-c:v mpeg4 -c:a adpcm_ms"},
            {"mp3.avi", video + stereo + "-c:v mpeg4 -c:a libmp3lame -b:a 96k"},
            {"ac3.avi", video + stereo + "-c:v mpeg4 -c:a ac3"},
            {"narrow.avi", "-f lavfi -i testsrc2=size=26x10:rate=25:duration=1 -c:v mpeg4"},
        };
        for (const auto& [name, arguments] : files)
            ASSERT_TRUE(Ffmpeg(arguments + " '" + *dir_ + "/" + name + "'")) << name;
    }
    static void TearDownTestSuite()
    {
        std::filesystem::remove_all(*dir_);
        delete dir_;
    }
    static std::string Path(const std::string& name) { return *dir_ + "/" + name; }
    // Allocated in SetUpTestSuite and freed in TearDownTestSuite, so Path may be called only
    // between the two.
    static std::string* dir_;
};

std::string* AVIMediaTest::dir_ = nullptr;

TEST_F(AVIMediaTest, FramesMatchFfmpegsDecode)
{
    for (const char* name : {"mpeg4.avi", "mjpeg.avi", "h264.avi", "bgra.avi", "bgr24.avi", "pal8.avi"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> reference = FfmpegFrames(Path(name), Path("reference.bgra"));
        const size_t frame_bytes = 96 * 64 * 4;
        // The loop below indexes into the reference by frame number, so a short one has to stop
        // the test here.
        ASSERT_EQ(reference.size(), 75 * frame_bytes);
        TAVIFile file;
        file.Open(Path(name), kRead, kVideo, true);
        ASSERT_EQ(file.GetVideoLength(), 75);
        // in order, then jumping about (forwards over key frames, backwards)
        std::vector<int> order;
        for (int k = 0; k < 75; ++k)
            order.push_back(k);
        // 40 skips ahead over key frames, 5 goes far back, 74 and 0 are the two ends, and 33 then
        // 32 is a single step back, which cannot be had by decoding on from the current picture.
        for (int k : {40, 5, 41, 74, 0, 33, 32})
            order.push_back(k);
        for (int k : order) {
            const uint8_t* frame = file.GetFrameAt(k);
            const uint8_t* want = reference.data() + size_t(k) * frame_bytes;
            int differing = 0;
            for (size_t p = 0; p < frame_bytes; p += 4) {
                // Only the three colour bytes are compared; the fourth is checked apart, because
                // the reader gives 0 there for all but the bgra file. Counting the differing
                // pixels yields one failure per frame instead of thousands.
                differing += std::memcmp(frame + p, want + p, 3) != 0;
                if (std::string(name) != "bgra.avi") {
                    ASSERT_EQ(frame[p + 3], 0) << "decoded pictures are opaque";
                }
            }
            ASSERT_EQ(differing, 0) << "frame " << k;
        }
    }
}

// The conversion library writes rows in runs of 8 pixels. A picture of another width stays in
// its rows all the same: nothing is written past a caller's frame, and the bitmap (rows going
// up) is the frame upside down.
TEST_F(AVIMediaTest, PicturesOfAWidthOtherThanTheLibrarysRunsStayInTheirRows)
{
    TAVIFile file;
    file.Open(Path("narrow.avi"), kRead, kVideo, true);
    ASSERT_EQ(file.GetVideoFormat().Width, 26);
    // 26 pixels are three runs of 8 and 2 more. A fourth full run would go 6 pixels, or 24 bytes,
    // past the end of the row, which on the last row falls inside the 64-byte guard.
    const size_t row = 26 * 4, bytes = row * 10, guard = 64;
    for (int k : {0, 7, 24}) {
        SCOPED_TRACE(k);
        std::vector<uint8_t> frame(guard + bytes + guard, 0xA5);
        file.ReadFrameAt(frame.data() + guard, k);
        EXPECT_TRUE(std::all_of(frame.end() - guard, frame.end(), [](uint8_t b) { return b == 0xA5; }));
        // Frame row y is bitmap row 9 - y: the top row is found at byte 9 * 104 = 936 of the
        // bitmap's pixels.
        const uint8_t* dib = reinterpret_cast<const uint8_t*>(file.GetDIBAt(k) + 1);
        for (size_t y = 0; y < 10; ++y)
            EXPECT_EQ(std::memcmp(dib + (9 - y) * row, frame.data() + guard + y * row, row), 0) << "row " << y;
    }
}

// DecodedPictures counts the work done since the file was opened, so it shows both needless
// repeats and a seek that starts too early.
TEST_F(AVIMediaTest, SequentialReadingDecodesEachPictureOnce)
{
    TAVIFile file;
    file.Open(Path("mpeg4.avi"), kRead, kVideo, true);
    file.GetFrameAt(0);
    file.GetFrameAt(1);
    file.GetFrameAt(2);
    EXPECT_EQ(file.DecodedPictures(), 3);
    file.GetFrameAt(2);  // the cached picture
    file.GetDIBAt(2);
    EXPECT_EQ(file.DecodedPictures(), 3);
    file.GetFrameAt(25);  // key frames every 10: decoding starts at 20
    // Frames 20 to 25 are 6 pictures. Starting from frame 3 instead would have cost 23.
    EXPECT_EQ(file.DecodedPictures(), 3 + 6);
}

TEST_F(AVIMediaTest, SamplesMatchFfmpegsDecode)
{
    struct Case {
        const char* name;
        int channels;
        int rate;
        // Zero asks for exactly ffmpeg's samples. Float sound is allowed 1, as scaling to 16 bits
        // can round either way.
        int tolerance;  // per sample
    };
    const Case cases[] = {
        {"s16.wav", 2, 32000, 0}, {"u8.wav", 2, 32000, 0},    {"s24.wav", 2, 32000, 0},
        {"f32.wav", 2, 32000, 1}, {"six.wav", 6, 8000, 0},    {"mpeg4.avi", 1, 22050, 0},
        {"alaw.avi", 1, 22050, 0}, {"mulaw.wav", 2, 32000, 0}, {"adpcm.avi", 2, 32000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> reference = FfmpegSamples(Path(c.name), Path("reference.s16"));
        ASSERT_FALSE(reference.empty());
        TAVIFile file;
        file.Open(Path(c.name), kRead, kAudio, true);
        EXPECT_EQ(file.GetAudioFormat().Channels, c.channels);
        EXPECT_EQ(file.GetAudioFormat().SampleRate, c.rate);
        const int length = file.GetAudioLength();
        // The length is in samples per channel, while the reference is interleaved and has to be
        // divided. The allowance is a fiftieth of a second: 640 samples at 32000.
        EXPECT_NEAR(length, int(reference.size()) / c.channels, c.rate / 50);
        std::vector<int16_t> got;
        for (;;) {
            // GetAudio must overwrite size, which starts at an impossible value; 0 marks the end
            // of the sound. Each chunk holds whole sample groups, so for six channels its size is
            // a multiple of 12 bytes.
            int size = -1;
            const uint8_t* data = file.GetAudio(size);
            ASSERT_LE(size, 44100);
            ASSERT_EQ(size % (2 * c.channels), 0);
            if (size == 0)
                break;
            got.insert(got.end(), reinterpret_cast<const int16_t*>(data),
                       reinterpret_cast<const int16_t*>(data + size));
            // Stops a reader that never reports the end before it fills the memory.
            ASSERT_LT(got.size(), reference.size() * 2) << "never ends";
        }
        // The position counts samples per channel, not bytes or single values, and stands at the
        // total once everything is read.
        EXPECT_EQ(file.GetAudioPosition(), int(got.size()) / c.channels);
        EXPECT_GE(int(got.size()) / c.channels, length);
        // The two decoders may end at slightly different points, so only the shared part is
        // compared, and it must be over nine tenths of the reference to mean anything.
        const size_t common = std::min(got.size(), reference.size());
        EXPECT_GT(common, reference.size() * 9 / 10);
        int worst = 0;
        for (size_t k = 0; k < common; ++k)
            worst = std::max(worst, std::abs(int(got[k]) - int(reference[k])));
        EXPECT_LE(worst, c.tolerance);
    }
}

// These samples are not compared with ffmpeg's; only the format, the amount and the loudness are
// checked.
TEST_F(AVIMediaTest, CompressedAudioComesOutAsPCMOfTheStreamsFormat)
{
    for (const char* name : {"mp3.avi", "ac3.avi"}) {
        SCOPED_TRACE(name);
        TAVIFile file;
        file.Open(Path(name), kRead, kVideo | kAudio, true);
        EXPECT_EQ(file.GetAudioFormat().Channels, 2);
        EXPECT_EQ(file.GetAudioFormat().SampleRate, 32000);
        const int length = file.GetAudioLength();
        EXPECT_NEAR(length, 64000, 3000);
        int total = 0;
        long energy = 0;
        for (;;) {
            int size = 0;
            const auto* samples = reinterpret_cast<const int16_t*>(file.GetAudio(size));
            if (size == 0)
                break;
            for (int k = 0; k < size / 2; ++k)
                energy += std::abs(samples[k]);
            // Two channels of 2 bytes make 4 bytes per step of time, whereas the energy loop above
            // visits each 2-byte value.
            total += size / 4;
            ASSERT_LT(total, 2 * length);
        }
        EXPECT_GE(total, length);  // padded with silence when the decode falls short
        EXPECT_GT(energy / std::max(total, 1), 1000) << "a tone, not silence";
    }
}

TEST_F(AVIMediaTest, SeekingMovesAudioToTheFramesTime)
{
    TAVIFile file;
    file.Open(Path("mpeg4.avi"), kRead, kVideo | kAudio, true);
    // Frame 25 at 25 a second is one second in, which is sample 22050 of this mono track, and so
    // also index 22050 of the reference.
    file.Seek(25);
    EXPECT_EQ(file.GetVideoPosition(), 25);
    EXPECT_EQ(file.GetAudioPosition(), 22050);
    const std::vector<int16_t> reference = FfmpegSamples(Path("mpeg4.avi"), Path("reference.s16"));
    int size = 0;
    const auto* samples = reinterpret_cast<const int16_t*>(file.GetAudio(size));
    ASSERT_GT(size, 0);
    ASSERT_GE(reference.size(), 22050 + size_t(size) / 2);
    EXPECT_EQ(0, std::memcmp(samples, reference.data() + 22050, size_t(size)));

    // audio only: the position counts milliseconds, also in an object that read video before
    TAVIFile& wav = file;
    wav.Open(Path("s16.wav"), kRead, kAudio, true);
    // 1500 ms at 32000 samples a second is 48000. Had the object kept its video state from the
    // first file, 1500 would be taken for a frame number.
    wav.Seek(1500);
    EXPECT_EQ(wav.GetAudioPosition(), 48000);

    // compressed audio seeks too, to roughly the same samples
    TAVIFile adpcm;
    adpcm.Open(Path("adpcm.avi"), kRead, kAudio, true);
    const std::vector<int16_t> adpcm_reference = FfmpegSamples(Path("adpcm.avi"), Path("reference.s16"));
    // Positions count pairs here, so 40000 is value 80000 of the interleaved reference. The 4000
    // bytes compared are 2000 values, which is why the reference must reach 82000.
    adpcm.SetAudioPosition(40000);
    samples = reinterpret_cast<const int16_t*>(adpcm.GetAudio(size));
    ASSERT_GT(size, 4000);
    ASSERT_GE(adpcm_reference.size(), 80000u + 2000u);
    EXPECT_EQ(0, std::memcmp(samples, adpcm_reference.data() + 80000, 4000));
    EXPECT_EQ(adpcm.GetAudioPosition(), 40000 + size / 4);
}

TEST_F(AVIMediaTest, StreamErrors)
{
    TAVIFile wav;
    // With raise true one missing stream fails the whole Open and leaves the object closed, even
    // though the sound is there. With raise false the same call keeps the stream it found.
    EXPECT_EQ(MessageOf<TAVFile::AVFileErrorOpenVideo>([&] { wav.Open(Path("s16.wav"), kRead, kVideo | kAudio, true); }),
              "Could not open video stream!");
    EXPECT_EQ(wav.GetMode(), 0);
    wav.Open(Path("s16.wav"), kRead, kVideo | kAudio, false);
    EXPECT_EQ(wav.GetStreams(), kAudio);
    // The same missing video gives different errors: asking for a picture reports the
    // decompressor, asking for the length reports the stream.
    EXPECT_EQ(MessageOf<TAVFile::AVFileErrorGetVideo>([&] { wav.GetDIB(); }), "Decompressor is not initialized!");
    EXPECT_EQ(MessageOf<TAVFile::AVFileErrorVideoNotOpened>([&] { wav.GetVideoLength(); }),
              "Video stream is not opened!");

    TAVIFile video;
    video.Open(Path("mjpeg.avi"), kRead, kVideo | kAudio, false);
    EXPECT_EQ(video.GetStreams(), kVideo);
    int size = 0;
    EXPECT_EQ(MessageOf<TAVFile::AVFileErrorAudioNotOpened>([&] { video.GetAudio(size); }),
              "Audio stream is not opened!");
    EXPECT_EQ(MessageOf<TAVFile::AVFileErrorAudioNotOpened>([&] { video.GetAudioLength(); }),
              "Audio stream is not opened!");
    EXPECT_EQ(MessageOf<TAVFile::AVFileErrorOpenInvalidMode>([&] {
                  video.Open(Path("out.avi"), TAVFile::ModeWrite, kVideo, true);
              }),
              "Invalid open mode!");
    EXPECT_EQ(video.GetCapabilities(), 21);
    EXPECT_TRUE(video.HasExtension("AVI"));
    EXPECT_TRUE(video.HasExtension("wav"));
    EXPECT_EQ(video.GetDescription(), "Video for Windows file input and output");
}

// Opening with raise false means a refused file passes too; what is tested is that anything opened
// can be read to its end, with AVFileErrorGetVideo as the one error let through.
TEST_F(AVIMediaTest, TruncatedFilesStillReadWhatIsThere)
{
    for (const char* name : {"mpeg4.avi", "s16.wav", "adpcm.avi"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> whole = ReadBytes(Path(name));
        // 40 bytes cannot even hold a whole WAV header, while half the file leaves the header
        // whole and cuts the data.
        for (size_t keep : {whole.size() / 2, whole.size() / 5, size_t(300), size_t(40)}) {
            WriteBytes(Path("cut.avi"), std::vector<uint8_t>(whole.begin(), whole.begin() + long(keep)));
            TAVIFile file;
            file.Open(Path("cut.avi"), kRead, kVideo | kAudio, false);
            if (file.GetStreams() & kVideo) {
                const int length = file.GetVideoLength();
                for (int k = 0; k < length; k += 7)
                    try {
                        file.GetFrameAt(k);
                    } catch (const TAVFile::AVFileErrorGetVideo&) {
                    }
            }
            if (file.GetStreams() & kAudio) {
                int size = 0, chunks = 0;
                do {
                    file.GetAudio(size);
                    // A cut file must still come to an empty chunk; the limit turns an endless
                    // loop into a failure.
                    ASSERT_LT(++chunks, 1000);
                } while (size > 0);
            }
        }
    }
    // a WAV cut inside its data reads the samples that are there
    const std::vector<uint8_t> whole = ReadBytes(Path("s16.wav"));
    WriteBytes(Path("cut.wav"), std::vector<uint8_t>(whole.begin(), whole.begin() + long(whole.size() / 2)));
    TAVIFile cut;
    cut.Open(Path("cut.wav"), kRead, kAudio, true);
    // Half of 64000 samples per channel is 32000, though the header still claims them all. The
    // allowance of 100, or 400 bytes, covers the header's share of the half.
    EXPECT_NEAR(cut.GetAudioLength(), 32000, 100);
}

}  // namespace
