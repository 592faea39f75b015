// Reading ahead gives every step the pictures, sound and reports of reading step by step.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "media/decodedpicture.h"
#include "media/devices.h"
#include "media/sources.h"
#include "tests/sources/fake_file.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace fs = std::filesystem;

namespace {

using TSetup = TFakeFile::TSetup;
using TMake = std::function<void(TExtendedSources&)>;
// The cameras whose pictures step n asks for; camera + kDecoded asks for the decoded picture
// (as a plain shot does), camera + kDecodedThenPixels for it and then the pixels.
using TAsk = std::function<std::vector<int>(int)>;
// Record takes the camera as value % kDecoded, so camera numbers must stay below 100 and the
// second constant must be a multiple of the first: 203 asks for camera 3, decoded picture first,
// then pixels.
constexpr int kDecoded = 100;
constexpr int kDecodedThenPixels = 200;

// Builds the source by hand around a TFakeFile, so Length, Rate and Scale have to be copied from
// the setup here. The tests add cameras in the order 0, 1, ..., since they also reach them by
// index as sources[0] and sources[1].
void AddFake(TExtendedSources& sources, int camera, const TSetup& setup, int offset_ms = 0,
             bool loop = false)
{
    auto source = std::make_unique<TExtendedSource>();
    source->Camera = camera;
    source->Offset = offset_ms;
    source->Loop = loop;
    source->File = std::make_unique<TFakeFile>(setup);
    source->Length = setup.frames;
    source->Rate = uint32_t(setup.rate);
    source->Scale = uint32_t(setup.scale);
    sources.Add(std::move(source));
}

// Folds in one byte at a time by XOR and multiply. Passing the previous result as h continues the
// same hash, so rows hashed one after another give the value of one unbroken buffer; zero bytes
// return h itself, and data is then not touched.
uint64_t Hash(const uint8_t* data, size_t bytes, uint64_t h = 1469598103934665603ull)
{
    for (size_t i = 0; i < bytes; ++i)
        h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

// decoded_only: what a plain shot takes, the size and the decoded picture (it may come with
// pixels or without).
std::string Describe(const TImg* image, bool decoded_only = false)
{
    if (image == nullptr)
        return " none";
    // Copies only the size and the decoded picture into an image without pixels and describes
    // that, so that runs which differ only in having pixels give equal text. The inner call has
    // decoded_only false, which ends the recursion. An image without a decoded picture falls
    // through to the full description.
    if (decoded_only && image->Decoded) {
        TImg bare;
        bare.Width = bare.DisplayWidth = image->Width;
        bare.Height = bare.DisplayHeight = image->Height;
        bare.Decoded = image->Decoded;
        return Describe(&bare);
    }
    uint64_t h = Hash(nullptr, 0);
    // Goes row by row over Width * 4 bytes, so the padding a larger Stride leaves at the end of a
    // row, whose content is arbitrary, cannot make equal pictures look different.
    for (int y = 0; image->Data && y < image->Height; ++y)
        h = Hash(image->Data + ptrdiff_t(y) * image->Stride, size_t(image->Width) * 4, h);
    std::string text = " " + std::to_string(image->Width) + "x" + std::to_string(image->Height) +
                       "/" + std::to_string(image->DisplayWidth) + "x" +
                       std::to_string(image->DisplayHeight) +
                       (image->Data ? "#" + std::to_string(h) : " no pixels");
    if (const AVFrame* frame = image->Decoded ? image->Decoded->Frame : nullptr) {
        const AVPixelFormat format = AVPixelFormat(frame->format);
        // An alignment of 1 packs the planes without the padding of linesize, for the same reason
        // as with the rows above: only picture bytes reach the hash.
        std::vector<uint8_t> planes(size_t(av_image_get_buffer_size(format, frame->width, frame->height, 1)));
        av_image_copy_to_buffer(planes.data(), int(planes.size()), frame->data, frame->linesize,
                                format, frame->width, frame->height, 1);
        text += " decoded#" + std::to_string(Hash(planes.data(), planes.size()));
    }
    return text;
}

// What a run shows, a line per step, and what it reported.
struct TRun {
    std::vector<std::string> steps;
    std::string diagnostics;
};

// Plays a fresh set of sources from time 0 and turns everything a step hands out into one line of
// text: pictures asked for, sound of every source, and whether all have finished. Two runs can
// then be compared as strings.
TRun Record(const TMake& make, int depth, int reduction, int step_ms, int steps, const TAsk& ask,
            bool ahead, bool keep_decoded)
{
    std::ostringstream diagnostics;
    TExtendedSources::SetDiagnosticOutput(&diagnostics);
    TRun run;
    {
        // The inner block ends the sources, and with them their reading threads, before the
        // diagnostic output is taken away and read. The stream is a local of this function, so
        // nothing may still write to it once the function returns.
        TExtendedSources sources;
        make(sources);
        sources.Reset(depth, reduction);
        // The step length tells the reader which times will be asked for next; 0 turns reading
        // ahead off, which gives the reference run.
        sources.SetReadAhead(ahead ? step_ms : 0);
        sources.SetKeepDecoded(keep_decoded);
        for (int n = 0; n < steps; ++n) {
            sources.Step(n * step_ms);
            std::string line = std::to_string(n * step_ms) + ":";
            for (int camera : ask(n)) {
                line += " cam" + std::to_string(camera);
                if (camera >= kDecoded) {
                    line += Describe(sources.GetSourceDecoded(camera % kDecoded), true);
                    if (camera < kDecodedThenPixels)
                        continue;
                    // Time for a thread that would read on past the frame to do so.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                // The offsets run from 0 to depth inclusive, so a depth of 2 puts three pictures
                // per camera into the line.
                for (int offset = 0; offset <= depth; ++offset)
                    line += Describe(sources.GetSourceImage(camera % kDecoded, offset));
            }
            // Sound is taken by index from every source, also from those whose pictures this step
            // does not ask for. A missing wave is written as a dash, which keeps it apart from a
            // wave of size 0.
            for (int i = 0; i < sources.Count(); ++i) {
                const TWave* wave = sources.GetSourceWave(i);
                line += wave == nullptr ? " -" : " " + std::to_string(wave->Size) + "#" +
                                                     std::to_string(Hash(wave->Data, size_t(wave->Size)));
            }
            line += sources.AllFinished() ? " finished" : "";
            run.steps.push_back(line);
        }
    }
    TExtendedSources::SetDiagnosticOutput(nullptr);
    run.diagnostics = diagnostics.str();
    return run;
}

// Runs the same script without and with reading ahead. The first differing step ends this function
// only, so a caller with a list of cases still goes on to the next one.
void ExpectSameRuns(const TMake& make, int depth, int reduction, int step_ms, int steps,
                    const TAsk& ask, bool keep_decoded = false)
{
    const TRun plain = Record(make, depth, reduction, step_ms, steps, ask, false, keep_decoded);
    const TRun ahead = Record(make, depth, reduction, step_ms, steps, ask, true, keep_decoded);
    ASSERT_EQ(plain.steps.size(), ahead.steps.size());
    for (size_t n = 0; n < plain.steps.size(); ++n)
        ASSERT_EQ(ahead.steps[n], plain.steps[n]) << "step " << n;
    EXPECT_EQ(ahead.diagnostics, plain.diagnostics);
}

// Shots: camera 0 for a while, then 1, a step of nothing, camera 2 with 0 over it, ...
std::vector<int> Shots(int n)
{
    std::vector<int> cameras;
    // A cycle of 37 steps: 0 to 8 camera 0, 9 to 16 camera 1, 17 to 19 neither, 20 to 26 cameras 0
    // and 2, 27 to 29 camera 2 alone. Camera 3 comes every fifth step, and as 5 does not divide 37
    // it meets other phases in each cycle: step 0 is phase 0, step 40 is phase 3.
    const int phase = n % 37;
    if (phase < 9 || (phase >= 20 && phase < 27))
        cameras.push_back(0);
    if (phase >= 9 && phase < 17)
        cameras.push_back(1);
    if (phase >= 20 && phase < 30)
        cameras.push_back(2);
    if (n % 5 == 0 || phase == 33)
        cameras.push_back(3);
    return cameras;
}

std::vector<int> Everything(int) { return {0, 1, 2, 3}; }

// One camera at a time, each hidden for 69 steps between its shots.
std::vector<int> TakingTurns(int n) { return {(n / 23) % 4}; }

// Shots where cameras 0 and 1 are often plain (their decoded picture alone), sometimes composed
// over, and at times both in one step: camera 0's first step after a pause.
std::vector<int> PlainShots(int n)
{
    std::vector<int> cameras = Shots(n);
    for (int& camera : cameras) {
        // Steps 0 to 8 ask for camera 0 as 200, then 100 six times, then 0 twice, so a source goes
        // from decoded pictures back to pixels within one shot. In phases 20 to 26, with camera 2
        // beside it, camera 0 keeps its pixels.
        if (camera == 0 && n % 37 < 7)
            camera += n % 37 == 0 ? kDecodedThenPixels : kDecoded;
        else if (camera == 1 && n % 3 != 0)
            camera += kDecoded;
    }
    return cameras;
}

// Four sources: a long one with sound, a short one, a short loop whose sound outlasts its
// pictures (the loop's seek rewinds it), one at 30 frames a second that starts 300 ms late.
void Mixed(TExtendedSources& sources)
{
    // 100 frames at 25 a second and 4 s of sound end together. A 40 ms step covers 1764 sample
    // frames, more than one chunk of 1500, so steps and chunks do not line up.
    TSetup with_sound;
    with_sound.audio_frames = 44100 * 4;
    with_sound.chunk_frames = 1500;
    AddFake(sources, 0, with_sound);
    TSetup short_clip;
    // Ends after 1.2 s. With 40 ms steps, Shots asks for this camera again from step 46, at 1840
    // ms, when it is long over.
    short_clip.frames = 30;
    AddFake(sources, 1, short_clip);
    TSetup loop;
    // 0.8 s of pictures against 1 s of mono sound.
    loop.frames = 20;
    loop.audio_frames = 44100;
    loop.channels = 1;
    AddFake(sources, 2, loop, 0, true);
    TSetup late;
    // A frame lasts 33.3 ms, so 40 ms steps pass over some frames, and the start at 300 ms falls
    // between steps 7 and 8.
    late.rate = 30;
    late.width = 16;
    late.height = 8;
    AddFake(sources, 3, late, 300);
}

// Frames that fail: a stretch of camera 0, one of camera 1 (with sound).
void Damaged(TExtendedSources& sources)
{
    TSetup first;
    // With 40 ms steps, Shots has camera 0 hidden at frames 12 and 13 and shown at frame 40, while
    // TakingTurns has it the other way round. Failures are thus met both in and out of view.
    first.damaged_frames = {12, 13, 40};
    AddFake(sources, 0, first);
    TSetup second;
    second.damaged_frames = {5, 60};
    second.audio_frames = 44100 * 3;
    AddFake(sources, 1, second);
    AddFake(sources, 2, TSetup{}, 0, true);
    AddFake(sources, 3, TSetup{});
}

TEST(ReadAhead, StepsSeeWhatReadingStepByStepShows)
{
    struct Case {
        const char* name;
        TMake make;
        int depth, reduction, step_ms, steps;
        TAsk ask;
    };
    // At 40 ms, 160 steps last 6.4 s and run past the 4 s of the longest source in Mixed, so the
    // end of the sources is compared as well.
    const std::vector<Case> cases = {
        {"shots", Mixed, 0, 0, 40, 160, Shots},
        {"every camera", Mixed, 0, 0, 40, 120, Everything},
        {"steps shorter than frames", Mixed, 0, 0, 20, 150, Shots},
        {"steps longer than frames", Mixed, 0, 0, 70, 80, Shots},
        {"ring and half size", Mixed, 2, 1, 40, 140, Shots},
        {"ring, nothing asked", Mixed, 1, 0, 40, 140, [](int) { return std::vector<int>{}; }},
        {"damaged frames", Damaged, 0, 0, 40, 110, Shots},
        {"damaged frames in a ring", Damaged, 1, 2, 40, 110, Everything},
        {"plain shots", Mixed, 0, 0, 40, 150, PlainShots},
        {"cameras taking turns", Mixed, 0, 0, 40, 200, TakingTurns},
        {"taking turns, damaged", Damaged, 0, 0, 40, 200, TakingTurns},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSameRuns(c.make, c.depth, c.reduction, c.step_ms, c.steps, c.ask);
    }
}

TEST(ReadAhead, FramesAreReadBeforeTheirStepAsks)
{
    TExtendedSources sources;
    AddFake(sources, 0, TSetup{});
    sources.Reset(0, 0);
    sources.SetReadAhead(40);
    sources.Step(0);
    ASSERT_NE(sources.GetSourceImage(0, 0), nullptr);
    auto& file = static_cast<TFakeFile&>(*sources[0].File);
    // Asked for at time 0, the source is read on to the frames of the six steps after it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int requests = 0;
    // Polls with a generous deadline, because how fast the thread gets on depends on the machine.
    // The counter is a plain int that GetFrameAt raises on that thread, so it is read under the
    // file's lock.
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(sources[0].Ahead->FileLock());
            requests = file.frame_requests;
        }
        if (requests >= 7)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(requests, 7);
    sources.Step(40);
    const TImg* image = sources.GetSourceImage(0, 0);
    ASSERT_NE(image, nullptr);
    // Pixel (0, 0) of frame f is f * 2^20, so the shift gives the frame number back.
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(image->Data) >> 20, 1u);
}

TEST(ReadAhead, AHiddenSourceKeepsNearTheClockSoThatACutDecodesOneFrame)
{
    TExtendedSources sources;
    AddFake(sources, 0, TSetup{});
    AddFake(sources, 1, TSetup{});
    sources.Reset(0, 0);
    sources.SetReadAhead(40);
    auto& hidden = static_cast<TFakeFile&>(*sources[1].File);
    const auto position = [&] {
        std::lock_guard<std::mutex> lock(sources[1].Ahead->FileLock());
        return hidden.GetVideoPosition();
    };
    for (int n = 0; n < 30; ++n) {
        sources.Step(n * 40);
        ASSERT_NE(sources.GetSourceImage(0, 0), nullptr);
        // The frames before this step's are decoded on the source's thread meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (position() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Checks both directions: the hidden source must have come as far as frame n, the one this
        // step would show, and must not have gone beyond it.
        ASSERT_EQ(position(), n) << "step " << n;
    }
    // The position moved through Skip alone; no hidden frame was turned into pixels.
    EXPECT_EQ(hidden.frame_requests, 0);
    sources.Step(30 * 40);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (position() < 30 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int skipped = 0;
    {
        std::lock_guard<std::mutex> lock(sources[1].Ahead->FileLock());
        skipped = hidden.skipped;
    }
    const TImg* image = sources.GetSourceImage(1, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(image->Data) >> 20, 30u);
    // Declared after sources, this lock is released before they are destroyed, which has to be so
    // because the mutex belongs to one of them.
    std::lock_guard<std::mutex> lock(sources[1].Ahead->FileLock());
    EXPECT_EQ(hidden.skipped, skipped) << "the cut passed over frames in its step";
}

TEST(ReadAhead, AnErrorOfTheThreadLeavesTheStepThatAsked)
{
    // Not a media error: the run stops with it, read ahead or not.
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "read ahead" : "step by step");
        TExtendedSources sources;
        TSetup setup;
        setup.fatal_frame = 10;
        AddFake(sources, 0, setup);
        AddFake(sources, 1, TSetup{});
        sources.Reset(0, 0);
        sources.SetReadAhead(ahead ? 40 : 0);
        int failed_at = -1;
        std::string message;
        for (int n = 0; n < 20 && failed_at < 0; ++n) {
            try {
                sources.Step(n * 40);
                sources.GetSourceImage(1, 0);
                // Reading six steps ahead, the thread can meet frame 10 as early as step 4. The
                // error has to wait until step 10 asks for that frame, as it does without reading
                // ahead.
                sources.GetSourceImage(0, 0);
            } catch (const std::runtime_error& error) {
                failed_at = n;
                message = error.what();
            }
        }
        EXPECT_EQ(failed_at, 10);
        EXPECT_EQ(message, "numbers ran out at frame 10");
        // The sources end with their threads.
    }
}

// The same on the FFmpeg and AVI backends, whose sound and pictures share one demuxer.
TEST(ReadAhead, RealFilesGiveTheSamePicturesAndSound)
{
    const fs::path folder = fs::temp_directory_path() / ("montavo-readahead-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string clip = (folder / "clip.mp4").string();
    const std::string avi = (folder / "clip.avi").string();
    // B-frames and key frames 12 apart make the decoding order differ from the order shown, and a
    // seek may have to decode from an earlier frame.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=25:duration=2 "
                           "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -ac 2 "
                           "-c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p -c:a aac -shortest '" +
                           clip + "'")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=32x16:rate=10:duration=1 "
                           "-f lavfi -i sine=sample_rate=8000:duration=1 -c:v mjpeg -c:a pcm_s16le '" +
                           avi + "'")
                              .c_str()),
              0);
    const TMake make = [&](TExtendedSources& sources) {
        // Each file is opened twice, once ending and once looping, which gives the four cameras 0
        // to 3 that the scripts ask for.
        const std::vector<std::pair<std::string, bool>> files = {
            {clip, false}, {clip, true}, {avi, false}, {avi, true}};
        for (size_t i = 0; i < files.size(); ++i) {
            TImpExp::TSource record;
            record.Camera = int(i);
            record.FileName = files[i].first;
            record.Loop = files[i].second;
            sources.AddFromRecord(record, (folder / "doc.xml").string());
        }
    };
    // 90 steps last 3.6 s, longer than the 2 s and 1 s clips, so the looping sources start again
    // during the run.
    ExpectSameRuns(make, 0, 0, 40, 90, Shots);
    ExpectSameRuns(make, 1, 1, 40, 90, Everything);
    ExpectSameRuns(make, 0, 0, 40, 90, PlainShots, true);
    fs::remove_all(folder);
}

}  // namespace
