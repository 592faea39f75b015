// The FFmpeg backend against the ffmpeg command line: the same frame for the same index however
// it is reached, all of the audio and nothing more, and the errors of broken input.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "media/fffile.h"
#include "testmedia.h"

namespace {

const std::string kVideo160 = "-f lavfi -i testsrc2=size=160x120:rate=25:duration=3 ";
const std::string kSine = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 ";

struct TCase {
    const char* name;
    const char* ext;
    std::string args;
    bool exact;        // the command line converts to BGRA exactly as the backend does
    int sample_rate;   // of the audio stream
};

std::ostream& operator<<(std::ostream& os, const TCase& c) { return os << c.name; }

const TCase kCases[] = {
    {"h264_bframes", "mp4", kVideo160 + kSine + "-c:v libx264 -preset veryfast -bf 3 -g 25 -pix_fmt yuv420p -c:a aac", true, 44100},
    {"vp8", "mkv", kVideo160 + kSine + "-c:v libvpx -g 20 -c:a libvorbis", true, 44100},
    {"vp9_opus", "mkv", kVideo160 + kSine + "-c:v libvpx-vp9 -deadline realtime -g 20 -c:a libopus -ar 48000", true, 48000},
    {"mpeg2_bframes", "ts", kVideo160 + kSine + "-c:v mpeg2video -bf 2 -g 12 -c:a mp2", true, 44100},
    {"mpeg4", "avi", kVideo160 + kSine + "-c:v mpeg4 -bf 1 -g 12 -c:a pcm_s16le", true, 44100},
    {"mjpeg", "mov", kVideo160 + kSine + "-c:v mjpeg -q:v 4 -c:a pcm_s16le", true, 44100},
};

// What the command line decodes: every frame once, in presentation order.
struct TReference {
    std::string media;
    int width = 160, height = 120;
    std::vector<uint8_t> frames;
    int count() const { return int(frames.size() / (size_t(width) * height * 4)); }
    const uint8_t* frame(int i) const { return frames.data() + size_t(i) * width * height * 4; }
};

TReference Reference(const std::string& name, const std::string& ext, const std::string& args,
                     const std::string& filter = "") {
    TReference ref;
    ref.media = testmedia::Make(name, ext, args);
    const std::string vf = filter.empty() ? "" : "-vf " + filter + " ";
    ref.frames = testmedia::ReadAll(testmedia::Make(
        name + "-frames", "bgra",
        "-i '" + ref.media + "' -map 0:v:0 -fps_mode passthrough " + vf + "-pix_fmt bgra"));
    return ref;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t pixels) {
    double sum = 0;
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = double(a[4 * i + c]) - b[4 * i + c];
            sum += d * d;
        }
    if (sum == 0) return INFINITY;
    return 10 * std::log10(255.0 * 255.0 * 3 * pixels / sum);
}

// Compares blue, green and red with the command line's picture and wants an opaque fourth
// byte; on a mismatch both pictures are written beside the media for a look.
::testing::AssertionResult SameFrame(const TReference& ref, const uint8_t* got, int index,
                                     bool exact, const char* how) {
    const size_t pixels = size_t(ref.width) * ref.height;
    const uint8_t* want = ref.frame(index);
    for (size_t i = 0; i < pixels; ++i)
        if (got[4 * i + 3] != 0)
            return ::testing::AssertionFailure() << how << " frame " << index << ": fourth byte "
                                                 << int(got[4 * i + 3]) << " at pixel " << i;
    const double psnr = Psnr(want, got, pixels);
    if (exact ? std::isinf(psnr) : psnr >= 50) return ::testing::AssertionSuccess();
    const std::string base = ref.media + "-frame" + std::to_string(index);
    auto ppm = [&](const std::string& path, const uint8_t* p) {
        std::string out = "P6\n" + std::to_string(ref.width) + " " + std::to_string(ref.height) + "\n255\n";
        for (size_t i = 0; i < pixels; ++i) out += {char(p[4 * i + 2]), char(p[4 * i + 1]), char(p[4 * i])};
        testmedia::WriteAll(path, out.data(), out.size());
    };
    ppm(base + "-expected.ppm", want);
    ppm(base + "-got.ppm", got);
    return ::testing::AssertionFailure() << how << " frame " << index << ": PSNR " << psnr
                                         << " dB; pictures in " << base << "-*.ppm";
}

class FramesMatch : public ::testing::TestWithParam<TCase> {};

TEST_P(FramesMatch, InOrderBackwardsAndAfterJumps) {
    const TCase& c = GetParam();
    const TReference ref = Reference(c.name, c.ext, c.args);
    ASSERT_GE(ref.count(), 70);
    TFFFile file;
    ASSERT_NO_THROW(file.Open(ref.media, 1, 1, true));
    const auto format = file.GetVideoFormat();
    ASSERT_EQ(format.Width, ref.width);
    ASSERT_EQ(format.Height, ref.height);
    EXPECT_EQ(format.Rate / format.Scale, 25);

    for (int i = 0; i < ref.count(); ++i) ASSERT_TRUE(SameFrame(ref, file.GetFrameAt(i), i, c.exact, "in order"));
    EXPECT_EQ(file.GetVideoLength(), ref.count());
    EXPECT_THROW(file.GetFrameAt(ref.count()), TAVFile::AVFileErrorGetVideo);

    for (int i = ref.count() - 1; i >= 0; --i)
        ASSERT_TRUE(SameFrame(ref, file.GetFrameAt(i), i, c.exact, "backwards"));

    std::mt19937 rng(20261222);
    std::uniform_int_distribution<int> pick(0, ref.count() - 1);
    for (int n = 0; n < 40; ++n) {
        const int i = pick(rng);
        ASSERT_TRUE(SameFrame(ref, file.GetFrameAt(i), i, c.exact, "after a jump"));
        // The frame after a jump comes by decoding on.
        if (i + 1 < ref.count()) {
            ASSERT_TRUE(SameFrame(ref, file.GetFrameAt(i + 1), i + 1, c.exact, "after a jump, next"));
        }
    }

    // Skip lands where decoding on would have.
    ASSERT_TRUE(SameFrame(ref, file.GetFrameAt(10), 10, c.exact, "before a skip"));
    file.Skip(7);
    EXPECT_EQ(file.GetVideoPosition(), 18);
    ASSERT_TRUE(SameFrame(ref, file.GetFrameAt(18), 18, c.exact, "after a skip"));
    file.SetVideoPosition(40);
    file.Skip(3);
    ASSERT_TRUE(SameFrame(ref, file.GetFrameAt(file.GetVideoPosition()), 43, c.exact, "after seek and skip"));
    EXPECT_THROW(file.Skip(ref.count()), TAVFile::AVFileErrorGetVideo);
}

// Audio goes out in chunks whose sizes the backend chooses; whatever the caller does between
// them, the chunks add up to the stream's length and hold what the command line decodes.
TEST_P(FramesMatch, AudioAddsUpToTheStreamLength) {
    const TCase& c = GetParam();
    const std::string media = testmedia::Make(c.name, c.ext, c.args);
    const std::vector<uint8_t> pcm = testmedia::ReadAll(
        testmedia::Make(std::string(c.name) + "-audio", "pcm", "-i '" + media + "' -map 0:a:0"));
    struct TWay {
        const char* name;
        int frames_between;  // video frames read between two chunks
        bool drop;           // DropQueuedAudio before each chunk
    };
    for (const TWay way : {TWay{"audio only", 0, false}, TWay{"one frame a chunk", 1, false},
                           TWay{"five frames a chunk", 5, false}, TWay{"dropping read-ahead", 2, true}}) {
        SCOPED_TRACE(way.name);
        TFFFile file;
        ASSERT_NO_THROW(file.Open(media, 1, way.frames_between ? 3 : 2, true));
        const auto format = file.GetAudioFormat();
        EXPECT_EQ(format.Channels, 1);
        EXPECT_EQ(format.SampleRate, c.sample_rate);
        const int32_t length = file.GetAudioLength();
        EXPECT_NEAR(length, 3 * c.sample_rate, c.sample_rate / 10);
        std::vector<uint8_t> got;
        int frame = 0;
        int32_t dropped = 0;
        for (int guard = 0; guard < 100000; ++guard) {
            for (int k = 0; k < way.frames_between && frame < file.GetVideoLength(); ++k) file.GetFrameAt(frame++);
            if (way.drop) {
                const int32_t before = file.GetAudioPosition();
                file.DropQueuedAudio();
                dropped += file.GetAudioPosition() - before;
                got.resize(size_t(file.GetAudioPosition()) * 2, 0);
            }
            int32_t size = 0;
            uint8_t* data;
            try {
                data = file.GetAudio(size);
            } catch (const TAVFile::AVFileErrorGetAudio&) {
                break;
            }
            ASSERT_GT(size, 0);
            got.insert(got.end(), data, data + size);
        }
        // An estimated length may have grown to what the stream really holds.
        const int32_t final_length = file.GetAudioLength();
        EXPECT_GE(final_length, length);
        EXPECT_EQ(got.size(), size_t(final_length) * 2);
        EXPECT_EQ(file.GetAudioPosition(), final_length);
        if (way.drop) {
            EXPECT_GT(dropped, 0) << "the pictures read between chunks queued no sound to drop";
            continue;
        }
        // Beyond what the command line decodes there may only be silence.
        const size_t common = std::min(got.size(), pcm.size());
        EXPECT_EQ(std::memcmp(got.data(), pcm.data(), common), 0);
        for (size_t i = common; i < got.size(); ++i) ASSERT_EQ(got[i], 0) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, FramesMatch, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
