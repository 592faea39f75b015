/*
 * Feeds TExtendedSources from fake backends and checks which picture and which stretch of sound it
 * hands out at a given time. A test adds sources to a Fixture, calls Reset with a depth and a
 * reduction, moves the clock with Step, and then reads images or waves. Reset comes before the
 * first Step because it sets how many steps are kept and how far pictures are shrunk. The fakes
 * derive a pixel from its frame index and a sample from its position, so expected values follow
 * from the time.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <vector>

#include "media/sources.h"
#include "tests/sources/fake_file.h"

namespace {

using TSetup = TFakeFile::TSetup;

// A source of numbers under a camera number; the fake backend stays reachable.
struct Fixture {
    TExtendedSources sources;
    std::vector<TFakeFile*> files;

    // The returned reference is to the fake itself, not to the vector's element, so later calls
    // that grow the vector leave it valid. It lives as long as the source that was handed to
    // sources.
    TFakeFile& Add(int camera, const TSetup& setup, int offset_ms = 0, bool loop = false)
    {
        auto source = std::make_unique<TExtendedSource>();
        source->Camera = camera;
        source->Offset = offset_ms;
        source->Loop = loop;
        auto file = std::make_unique<TFakeFile>(setup);
        // The raw pointer has to be noted before the move below, which leaves file null.
        files.push_back(file.get());
        source->File = std::move(file);
        sources.Add(std::move(source));
        return *files.back();
    }
};

// The frame index an image shows (its first pixel); -1 for none.
int FrameOf(const TImg* image)
{
    if (image == nullptr)
        return -1;
    // The frame index sits in the bits from 20 upwards; the lower bits are shifted away.
    return int(*reinterpret_cast<const uint32_t*>(image->Data) >> 20);
}

std::vector<int16_t> Samples(const TWave* wave)
{
    if (wave == nullptr)
        return {};
    const auto* data = reinterpret_cast<const int16_t*>(wave->Data);
    // Size counts bytes and a sample takes two, so a wave of 7056 bytes gives 3528 samples,
    // channels interleaved.
    return std::vector<int16_t>(data, data + wave->Size / 2);
}

}  // namespace

TEST(ExtendedSource, FrameIndexRoundsHalvesUpAndStartsAtZero)
{
    struct Case {
        int rate, scale, offset_ms, time_ms, frame;
    };
    // The offset is subtracted from the time before the rate applies. At 25 frames per second and
    // offset 2000, time 2019 gives 19 * 25 / 1000 = 0.475, frame 0, while 2020 gives exactly 0.5
    // and rounds up to frame 1. Time 0 lies before the start and is held at frame 0. With
    // 30000/1001, 17 ms gives about 0.51 and 16 ms about 0.48.
    const Case cases[] = {
        {25, 1, 2000, 0, 0},      {25, 1, 2000, 2019, 0}, {25, 1, 2000, 2020, 1},
        {25, 1, 2000, 2059, 1},   {25, 1, 2000, 2060, 2}, {25, 1, 0, 10000, 250},
        {30000, 1001, 0, 1000, 30}, {30000, 1001, 0, 17, 1}, {30000, 1001, 0, 16, 0},
        {25, 1, -1000, 0, 25},
    };
    for (const Case& c : cases) {
        TExtendedSource source;
        source.Rate = uint32_t(c.rate);
        source.Scale = uint32_t(c.scale);
        source.Offset = c.offset_ms;
        EXPECT_EQ(source.FrameIndexAt(c.time_ms), c.frame)
            << c.rate << "/" << c.scale << " offset " << c.offset_ms << " at " << c.time_ms;
    }
}

// Depth 2 keeps three steps. GetSourceImage counts from the oldest slot, GetRecentImage from the
// newest, so after the steps to 0, 40 and 80 they run 0, 1, 2 and 2, 1, 0.
TEST(ExtendedSources, RingKeepsTheLastDepthPlusOneSteps)
{
    Fixture f;
    f.Add(7, TSetup{});
    f.sources.Reset(2, 0);
    for (int t : {0, 40, 80})
        f.sources.Step(t);
    EXPECT_EQ(FrameOf(f.sources.GetSourceImage(7, 0)), 0);
    EXPECT_EQ(FrameOf(f.sources.GetSourceImage(7, 1)), 1);
    EXPECT_EQ(FrameOf(f.sources.GetSourceImage(7, 2)), 2);
    EXPECT_EQ(FrameOf(f.sources.GetRecentImage(7, 0)), 2);
    EXPECT_EQ(FrameOf(f.sources.GetRecentImage(7, 2)), 0);
    // A fourth step pushes out frame 0: the oldest slot now shows frame 1 and the newest frame 3.
    f.sources.Step(120);
    EXPECT_EQ(FrameOf(f.sources.GetSourceImage(7, 0)), 1);
    EXPECT_EQ(FrameOf(f.sources.GetRecentImage(7, 0)), 3);

    // Outside the ring, or a camera nobody has.
    EXPECT_EQ(f.sources.GetSourceImage(7, -1), nullptr);
    // Depth 2 has slots 0 to 2, so 3 is the first index past the end.
    EXPECT_EQ(f.sources.GetSourceImage(7, 3), nullptr);
    EXPECT_EQ(f.sources.GetRecentImage(7, 3), nullptr);
    EXPECT_EQ(f.sources.GetSourceImage(8, 0), nullptr);
    // The ring holds copies: each slot owns its pixels.
    EXPECT_TRUE(f.sources.GetSourceImage(7, 0)->Owned);
}

TEST(ExtendedSources, FirstSourceOfACameraNumberIsUsed)
{
    Fixture f;
    f.Add(1, TSetup{}, 0);
    f.Add(1, TSetup{}, 1000);
    f.sources.Reset(0, 0);
    f.sources.Step(2000);
    // The first source, at offset 0, is at 2000 * 25 / 1000 = 50; the second, offset by 1000,
    // would show 25.
    EXPECT_EQ(FrameOf(f.sources.GetSourceImage(1, 0)), 50);
}

TEST(ExtendedSources, FullSizeAtDepthZeroWrapsTheBackendsFrame)
{
    Fixture f;
    TFakeFile& file = f.Add(0, TSetup{});
    f.sources.Reset(0, 0);
    // 80 ms is frame 2, reached from the start in a single step.
    f.sources.Step(80);
    TImg* image = f.sources.GetSourceImage(0, 0);
    ASSERT_NE(image, nullptr);
    // With one slot and no reduction nothing is copied: the image points into the backend's buffer
    // and does not own it, unlike the ring's images at depth 2.
    EXPECT_EQ(image->Data, file.FrameBuffer());
    EXPECT_FALSE(image->Owned);
    EXPECT_EQ(image->Width, 8);
    EXPECT_EQ(image->Height, 4);
    EXPECT_EQ(FrameOf(image), 2);
    // Frames 0 and 1 were passed over by a skip, not decoded into pictures.
    EXPECT_EQ(file.skipped, 2);
    EXPECT_EQ(file.frame_requests, 1);
}

// Reduction r keeps one pixel in 2^r both ways, with no averaging: pixel (x, y) of the result is
// pixel (k * x, k * y) of the source. For r = 2, k is 4 and 720x576 becomes 180x144.
TEST(ExtendedSources, ReductionSkipsPixels)
{
    for (int reduction : {1, 2}) {
        SCOPED_TRACE(reduction);
        Fixture f;
        TSetup setup;
        setup.width = 720;
        setup.height = 576;
        f.Add(3, setup);
        f.sources.Reset(0, reduction);
        f.sources.Step(40);
        TImg* image = f.sources.GetSourceImage(3, 0);
        ASSERT_NE(image, nullptr);
        const int k = 1 << reduction;
        ASSERT_EQ(image->Width, 720 / k);
        ASSERT_EQ(image->Height, 576 / k);
        // Mismatches are counted and checked once, so a bad picture gives one failure instead of
        // one for each pixel.
        int wrong = 0;
        for (int y = 0; y < image->Height; y++) {
            // Stride is in bytes, so it is added to Data before the cast to pixels.
            const auto* row = reinterpret_cast<const uint32_t*>(image->Data + y * image->Stride);
            for (int x = 0; x < image->Width; x++)
                wrong += row[x] != TFakeFile::Pixel(1, k * x, k * y);
        }
        EXPECT_EQ(wrong, 0);
        int width = 0, height = 0;
        ASSERT_TRUE(f.sources.GetOutputSize(width, height));
        EXPECT_EQ(width, 720 / k);
        EXPECT_EQ(height, 576 / k);
    }
}

TEST(ExtendedSources, EndedSourcesGiveNoImageAndLoopingOnesStartAgain)
{
    Fixture f;
    TSetup short_clip;
    short_clip.frames = 10;  // 400 ms
    f.Add(0, short_clip);
    f.Add(1, TSetup{});  // 100 frames, 4 s
    f.Add(2, TSetup{}, 0, true);
    f.sources.Reset(0, 0);

    f.sources.Step(1000);
    EXPECT_EQ(f.sources.GetSourceImage(0, 0), nullptr);
    EXPECT_EQ(FrameOf(f.sources.GetSourceImage(1, 0)), 25);
    EXPECT_FALSE(f.sources.AllFinished());
    // 3920 ms is frame 98 of 0 to 99, so camera 1 still has a picture and holds AllFinished back.
    f.sources.Step(3920);
    EXPECT_EQ(FrameOf(f.sources.GetSourceImage(1, 0)), 98);
    EXPECT_FALSE(f.sources.AllFinished());

    f.sources.Step(10000);  // frame index 250 of a 100-frame loop
    TImg* looped = f.sources.GetSourceImage(2, 0);
    // 250 modulo 100 is 50. FrameOf accepts null, so this check may stand before the null check
    // that the next access needs.
    EXPECT_EQ(FrameOf(looped), 50);
    ASSERT_NE(looped, nullptr);
    // A looping source hands out an image of its own even at depth 0 and full size.
    EXPECT_TRUE(looped->Owned);
    EXPECT_EQ(f.sources.GetSourceImage(1, 0), nullptr);
    // Cameras 0 and 1 are past their ends, whether or not all their frames were read; the
    // looping source does not count.
    EXPECT_TRUE(f.sources.AllFinished());
}

// Going from 400 back to 200 drops the depth of 2 and the reduction of 1 given to Reset. The
// picture is then 8 wide again and shows 200 * 25 / 1000 = frame 5.
TEST(ExtendedSources, StepBackInTimeResetsToDepthZeroFullSize)
{
    Fixture f;
    f.Add(0, TSetup{});
    f.sources.Reset(2, 1);
    f.sources.Step(0);
    f.sources.Step(400);
    f.sources.Step(200);
    EXPECT_EQ(f.sources.GetDepth(), 0);
    EXPECT_EQ(f.sources.GetReduction(), 0);
    EXPECT_EQ(f.sources.GetTime(), 200);
    TImg* image = f.sources.GetSourceImage(0, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width, 8);
    EXPECT_EQ(FrameOf(image), 5);
}

TEST(ExtendedSources, AudioIsHandedOutInExactStepsFromTheAbsoluteTime)
{
    Fixture f;
    TSetup setup;
    setup.audio_frames = 44100;
    f.Add(0, setup);
    f.sources.Reset(0, 0);
    f.sources.Step(0);
    EXPECT_EQ(f.sources.GetSourceWave(0), nullptr);  // nothing is due at time 0
    int next = 0;
    for (int t = 40; t <= 400; t += 40) {
        f.sources.Step(t);
        TWave* wave = f.sources.GetSourceWave(0);
        ASSERT_NE(wave, nullptr) << t;
        EXPECT_EQ(wave->Channels, 2);
        EXPECT_EQ(wave->SampleRate, 44100);
        // 40 ms at 44100 Hz is 1764 sample frames; two channels of two bytes make 7056 bytes.
        EXPECT_EQ(wave->Size, 7056) << t;
        std::vector<int16_t> samples = Samples(wave);
        EXPECT_EQ(samples.front(), TFakeFile::Sample(next, 0, 2)) << t;
        // The last sample belongs to the second channel of the step's last sample frame, 1763
        // after its first.
        EXPECT_EQ(samples.back(), TFakeFile::Sample(next + 1763, 1, 2)) << t;
        next += 1764;
    }
    EXPECT_EQ(f.sources.GetSourceWave(1), nullptr);
    EXPECT_EQ(f.sources.GetSourceWave(-1), nullptr);
}

// Rounding down the absolute time keeps steps from drifting. With 33 ms at 44100 Hz the totals due
// are 1455, 2910, 4365 and 5821, so the fourth step gets 1456 sample frames where the first three
// get 1455.
TEST(ExtendedSources, EverySampleIsHandedOutOnceWhateverTheStep)
{
    struct Case {
        int step_ms, sample_rate, channels, audio_frames, chunk_frames;
    };
    // The chunk sizes lie on both sides of a step's span: 4096 against about 1455, and 64 against
    // 22050.
    const Case cases[] = {
        {40, 44100, 2, 44100, 1000}, {33, 44100, 2, 30001, 4096}, {7, 48000, 1, 12345, 100},
        {1000, 22050, 2, 5000, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step_ms << " ms, " << c.audio_frames
                                        << " frames");
        Fixture f;
        TSetup setup;
        setup.sample_rate = c.sample_rate;
        setup.channels = c.channels;
        setup.audio_frames = c.audio_frames;
        setup.chunk_frames = c.chunk_frames;
        f.Add(0, setup);
        f.sources.Reset(0, 0);
        int64_t handed = 0;
        bool continuous = true;
        // The clock runs to ten times the length of the sound, so steps after its end must add
        // nothing to the count.
        for (int t = 0; t < 10 * 1000 * c.audio_frames / c.sample_rate; t += c.step_ms) {
            f.sources.Step(t);
            std::vector<int16_t> samples = Samples(f.sources.GetSourceWave(0));
            // An empty step has no first sample to compare; it comes at time 0 and after the end.
            if (!samples.empty())
                continuous = continuous && samples[0] == TFakeFile::Sample(int(handed), 0, c.channels);
            handed += int64_t(samples.size()) / c.channels;
            // While the stream lasts, each step gets what its time span is due.
            if (t > 0 && t * int64_t(c.sample_rate) / 1000 <= c.audio_frames) {
                const int64_t due = t * int64_t(c.sample_rate) / 1000 -
                                    (t - c.step_ms) * int64_t(c.sample_rate) / 1000;
                EXPECT_EQ(int64_t(samples.size()) / c.channels, due) << "at " << t;
            }
        }
        EXPECT_TRUE(continuous);
        EXPECT_EQ(handed, c.audio_frames);
    }
}

// Sound that starts 100 ms early loses its first 44100 * 100 / 1000 = 4410 sample frames, and the
// first step begins at sample frame 4410 with its full 1764.
TEST(ExtendedSources, AudioStartingBeforeTheVideoIsTrimmed)
{
    Fixture f;
    TSetup setup;
    setup.audio_frames = 44100;
    setup.audio_delay_ms = -100;  // 4410 sample frames before the first picture
    setup.chunk_frames = 1000;
    f.Add(0, setup);
    f.sources.Reset(0, 0);
    f.sources.Step(40);
    TWave* wave = f.sources.GetSourceWave(0);
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->Size, 7056);
    EXPECT_EQ(Samples(wave).front(), TFakeFile::Sample(4410, 0, 2));
}

TEST(ExtendedSources, SummariesOverTheSources)
{
    Fixture f;
    int width = -1, height = -1, channels = -1, rate = -1;
    EXPECT_FALSE(f.sources.GetOutputSize(width, height));
    EXPECT_FALSE(f.sources.GetFirstAudioFormat(channels, rate));
    EXPECT_EQ(f.sources.GetEndTime(), 0);
    EXPECT_TRUE(f.sources.AllFinished());

    TSetup sound;  // no video
    sound.video = false;
    sound.channels = 1;
    sound.sample_rate = 16000;
    sound.audio_frames = 16000;
    f.Add(5, sound);
    TSetup wide;
    wide.width = 320;
    wide.height = 120;
    wide.frames = 50;  // 2 s
    f.Add(1, wide, 3000);
    TSetup tall;
    tall.width = 160;
    tall.height = 240;
    tall.rate = 30000;
    tall.scale = 1001;
    tall.frames = 300;  // 10.01 s
    tall.audio_frames = 100;
    f.Add(2, tall);
    f.sources.Reset(0, 0);

    ASSERT_TRUE(f.sources.GetOutputSize(width, height));
    // Width and height are separate maxima: 320 comes from one source and 240 from the other.
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    ASSERT_TRUE(f.sources.GetFirstAudioFormat(channels, rate));
    // The sound-only source was added first, so its format wins over that of the later source with
    // sound.
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 16000);
    // The latest end counts: 300 * 1001 / 30000 = 10.01 s, against 3000 + 2000 ms for the offset
    // clip and 1000 ms for the sound.
    EXPECT_EQ(f.sources.GetEndTime(), 10010);
}

TEST(ExtendedSources, ClosedSourcesStepWithoutErrors)
{
    Fixture f;
    TFakeFile& file = f.Add(4, TSetup{});
    // The backend is closed through the kept reference while sources still owns it; Reset and Step
    // must cope with that and give neither picture nor sound.
    file.Close();
    f.sources.Reset(1, 0);
    f.sources.Step(0);
    f.sources.Step(40);
    EXPECT_EQ(f.sources.GetSourceImage(4, 0), nullptr);
    EXPECT_EQ(f.sources.GetSourceWave(0), nullptr);
    EXPECT_TRUE(f.sources.AllFinished());
}
