// The device list and the sources on real files made with the ffmpeg command line.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "media/bmpfile.h"
#include "media/devices.h"
#include "media/fffile.h"
#include "media/sources.h"

namespace fs = std::filesystem;

namespace {

// The clips are made once for all tests and only read by them; the backend order is the shared
// state that tests change, and TearDown puts it back.
class RealMedia : public testing::Test {
protected:
    static inline fs::path folder;
    static inline std::string clip;    // 2 s of 64x48 H.264 at 25 frames a second, 48 kHz stereo
    static inline std::string sound;   // 1.3 s of 22050 Hz mono, no video
    static inline std::string series;  // a one-frame bitmap "series"
    static inline std::string avi;     // 1 s of 32x16 MJPEG with 8 kHz sound

    static void SetUpTestSuite()
    {
        folder = fs::temp_directory_path() / ("montavo-media-" + std::to_string(getpid()));
        fs::create_directories(folder);
        clip = (folder / "clip.mp4").string();
        sound = (folder / "sound.wav").string();
        series = (folder / "frame0000.bmp").string();
        avi = (folder / "clip.avi").string();
        const std::string make_clip =
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=25:duration=2 -f lavfi -i "
            "sine=frequency=440:sample_rate=48000:duration=2 -ac 2 -c:v libx264 -bf 2 -g 12 "
            "-pix_fmt yuv420p -c:a aac -shortest '" + clip + "'";
        const std::string make_sound = "ffmpeg -v error -y -f lavfi -i "
                                       "sine=frequency=300:sample_rate=22050:duration=1.3 '" + sound + "'";
        ASSERT_EQ(std::system(make_clip.c_str()), 0);
        ASSERT_EQ(std::system(make_sound.c_str()), 0);
        const std::string make_avi =
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=32x16:rate=10:duration=1 -f lavfi -i "
            "sine=sample_rate=8000:duration=1 -c:v mjpeg -c:a pcm_s16le '" + avi + "'";
        ASSERT_EQ(std::system(make_avi.c_str()), 0);
        std::vector<uint32_t> pixels(4, 0x00203040u);
        ASSERT_TRUE(WriteBitmapFile(series, reinterpret_cast<uint8_t*>(pixels.data()), 2, 2));
    }
    static void TearDownTestSuite() { fs::remove_all(folder); }

    // Runs even when an ASSERT has left the test early, so a changed backend order can't reach the
    // next test.
    void TearDown() override
    {
        for (int kind = 0; kind < kDeviceSlots; kind++)
            SetDevicePriority(kind, kind);
    }

    static std::string Opener(const std::string& path, int streams)
    {
        std::unique_ptr<TAVFile> file = OpenMediaFile(path, streams);
        return file ? file->GetDescription() : "none";
    }

    // Builds the source by hand instead of from a record, so offset and looping keep their
    // defaults until the test changes them through the returned reference. The result of opening
    // isn't checked, so path must be one that a backend takes.
    static TExtendedSource& AddClip(TExtendedSources& sources, const std::string& path, int camera)
    {
        auto source = std::make_unique<TExtendedSource>();
        source->Camera = camera;
        source->File = OpenMediaFile(path, TAVFile::StreamVideo | TAVFile::StreamAudio);
        return sources.Add(std::move(source));
    }
};

const std::string kAVI = "Video for Windows file input and output";
const std::string kFFmpeg = "FFmpeg file input and output";
const std::string kBitmaps = "BMP file input and output";
const int kBoth = TAVFile::StreamVideo | TAVFile::StreamAudio;

}  // namespace

TEST_F(RealMedia, BackendsAreTriedInPriorityOrder)
{
    // Untouched: AVI, then bitmap sequences, then FFmpeg.
    EXPECT_EQ(Opener(avi, kBoth), kAVI);
    EXPECT_EQ(Opener(series, kBoth), kBitmaps);
    EXPECT_EQ(Opener(clip, kBoth), kFFmpeg);
    EXPECT_EQ(Opener((folder / "missing.mp4").string(), kBoth), "none");

    // Sound alone, asked with video: the first backend that reads it (AVI) is kept aside while
    // the search goes on, and returned when nobody finds video.
    std::unique_ptr<TAVFile> wav = OpenMediaFile(sound, kBoth);
    ASSERT_NE(wav, nullptr);
    EXPECT_EQ(wav->GetDescription(), kAVI);
    EXPECT_EQ(wav->GetStreams(), TAVFile::StreamAudio);
    EXPECT_EQ(Opener(sound, TAVFile::StreamVideo), "none");
    EXPECT_EQ(Opener(sound, TAVFile::StreamAudio), kAVI);

    SetDevicePriority(2, 0);  // FFmpeg first; AVI out of the order
    EXPECT_EQ(Opener(avi, kBoth), kFFmpeg);
    EXPECT_EQ(Opener(sound, kBoth), kFFmpeg);
    // Slot 10 is past the last one, so the kind has no slot. The bitmap backend in slot 1 is the
    // only one left, and it takes the series but not the clips.
    SetDevicePriority(2, 10);  // and FFmpeg out as well
    EXPECT_EQ(Opener(avi, kBoth), "none");
    EXPECT_EQ(Opener(clip, kBoth), "none");
    EXPECT_EQ(Opener(series, kBoth), kBitmaps);
    SetDevicePriority(1, 10);
    EXPECT_EQ(Opener(series, kBoth), "none");
}

TEST_F(RealMedia, PicturesAreTheDecodersFramesAtTheStepsTimes)
{
    for (int reduction : {0, 1}) {
        for (int depth : {0, 2}) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << ", reduction " << reduction);
            TExtendedSources sources;
            AddClip(sources, clip, 1);
            // A second, separate reader of the same clip, so that asking for the expected frame
            // doesn't move the position of the sources' own file.
            TFFFile reference;
            reference.Open(clip, TAVFile::ModeRead, TAVFile::StreamVideo, true);
            sources.Reset(depth, reduction);
            const int k = 1 << reduction;
            // Steps of 60 ms pass over frames; the newest frame of each step is checked.
            for (int t = 0; t < 1970; t += 60) {  // frame 50 (1980 ms) is past the end
                sources.Step(t);
                // Rounds to the nearest frame: 60 ms gives (1500 + 500) / 1000 = 2, so frame 1 is
                // passed over, and the last step, 1920 ms, gives 48.
                const int frame = (t * 25 + 500) / 1000;
                // GetRecentImage gives the newest picture at either depth, so the expected frame
                // needs no shift for the depth.
                const TImg* image = sources.GetRecentImage(1, 0);
                ASSERT_NE(image, nullptr) << t;
                ASSERT_EQ(image->Width, 64 / k);
                ASSERT_EQ(image->Height, 48 / k);
                const auto* expected = reinterpret_cast<const uint32_t*>(reference.GetFrameAt(frame));
                int wrong = 0;
                for (int y = 0; y < image->Height; y++) {
                    const auto* row = reinterpret_cast<const uint32_t*>(image->Data + y * image->Stride);
                    // A reduced picture takes every k-th pixel of every k-th row, without
                    // averaging: with k = 2, pixel (3, 1) must equal (6, 2) of the full frame.
                    for (int x = 0; x < image->Width; x++)
                        wrong += row[x] != expected[(y * k) * 64 + x * k];
                }
                EXPECT_EQ(wrong, 0) << "frame " << frame << " at " << t << " ms";
            }
        }
    }
}

TEST_F(RealMedia, SoundAddsUpToTheStreamWhateverTheStep)
{
    for (const std::string* path : {&clip, &sound, &avi}) {
        // 33 ms at 22050 Hz is 727.65 sample frames, so the part lost to rounding in one step has
        // to be made up in a later one; 250 ms asks for larger pieces.
        for (int step_ms : {40, 33, 250}) {
            SCOPED_TRACE(testing::Message() << *path << ", steps of " << step_ms << " ms");
            TExtendedSources sources;
            TExtendedSource& source = AddClip(sources, *path, 0);
            ASSERT_TRUE(source.IsReading(TAVFile::StreamAudio));
            sources.Reset(0, 0);
            const int64_t length = source.File->GetAudioLength();
            const int channels = source.File->GetAudioFormat().Channels;
            int64_t handed = 0;
            // 4000 ms lies well past the end of the longest file, 2 s, so the tail of the stream
            // is drained as well.
            for (int t = 0; t <= 4000; t += step_ms) {
                sources.Step(t);
                if (const TWave* wave = sources.GetSourceWave(0))
                    handed += wave->Size / (2 * channels);
            }
            // Without this, a length of 0 and no sound at all would pass.
            EXPECT_GT(length, 0);
            EXPECT_EQ(handed, length);
        }
    }
}

TEST_F(RealMedia, LoopingVideoDoesNotReplayItsSoundAtOnce)
{
    // Depth 0 reads a picture only when asked for: a camera not shown while its file ends is
    // seeked back to its start when it is shown again, which rewinds the sound as well.
    for (int depth : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "depth " << depth);
        TExtendedSources sources;
        TExtendedSource& source = AddClip(sources, clip, 0);
        source.Loop = 1;
        sources.Reset(depth, 0);
        const int channels = source.File->GetAudioFormat().Channels;
        const int rate = source.File->GetAudioFormat().SampleRate;
        const int64_t length = source.File->GetAudioLength();
        const int step_ms = 40;
        int64_t handed = 0;
        // 7 s run through the 2 s clip more than three times, so its end is passed while the
        // camera is hidden and again while it is shown.
        for (int t = 0; t <= 7000; t += step_ms) {
            sources.Step(t);
            // No picture is asked for from 1000 to 5000 ms, which hides the camera while the file
            // ends. With depth 2 the first two steps, 0 and 40 ms, are left out too.
            if ((t < 1000 || t > 5000) && t >= depth * step_ms) {
                EXPECT_NE(sources.GetSourceImage(0, 0), nullptr) << t;
            }
            if (const TWave* wave = sources.GetSourceWave(0)) {
                const int frames = wave->Size / (2 * channels);
                // One step may hold at most its own share, 40 x 48000 / 1000 = 1920 sample frames;
                // sound rewound with the picture and caught up at once would be far more.
                EXPECT_LE(frames, step_ms * rate / 1000) << t;
                handed += frames;
            }
        }
        EXPECT_GE(handed, length);
        // At depth 0 the sum must be the stream's length exactly, so the rewind adds no second
        // playing. At depth 2 more is allowed.
        if (depth == 0) {
            EXPECT_EQ(handed, length);
        }
    }
}
