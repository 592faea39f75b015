// Stepping four 720x576 sources at depth 0 and full size: the pictures handed out must be
// the backends' own frame buffers (no pixel copied), and the per-step cost beyond decoding is
// what the sources add to the backends' work.
//
// Usage: bench_sources_step [FILE...]   (without files, four H.264 files with sound are made
// with the ffmpeg command line, 10 s each). The peer in the same run reads the same frames and
// the same sound straight from TFFFile (GetFrameAt, GetAudio).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "media/fffile.h"
#include "media/sources.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Forwards to a backend, timing every call (the decoding) and counting the calls that copy
// pixels out of the backend.
class TCountingFile : public TAVFile {
public:
    // Takes over the backend. None of its base class fields are copied, so callers learn about the
    // stream through the forwarded methods.
    explicit TCountingFile(std::unique_ptr<TAVFile> inner) : Inner(std::move(inner)) {}

    // Time spent in the timed calls since it was last cleared.
    Clock::duration inside{};
    long copies = 0;               // ReadFrame, ReadFrameAt, GetDIB, GetDIBAt
    // The buffer most recently returned by GetFrame or GetFrameAt, against which main checks the
    // pictures it is given.
    const uint8_t* last_frame = nullptr;

    // Passes on whatever f returns. The time is added by a destructor, which runs after f has
    // produced its value and also if f throws.
    template <typename F>
    auto Timed(F f)
    {
        auto start = Clock::now();
        struct Stop {
            Clock::time_point start;
            Clock::duration& sum;
            ~Stop() { sum += Clock::now() - start; }
        } stop{start, inside};
        return f();
    }

    uint8_t* GetFrame() override
    {
        uint8_t* frame = Timed([&] { return Inner->GetFrame(); });
        last_frame = frame;
        return frame;
    }
    uint8_t* GetFrameAt(int index) override
    {
        uint8_t* frame = Timed([&] { return Inner->GetFrameAt(index); });
        last_frame = frame;
        return frame;
    }
    void ReadFrame(uint8_t* buffer) override { copies++; Timed([&] { Inner->ReadFrame(buffer); return 0; }); }
    void ReadFrameAt(uint8_t* buffer, int index) override
    {
        copies++;
        Timed([&] { Inner->ReadFrameAt(buffer, index); return 0; });
    }
    // Counts as a copy, and a single one in any round is enough to make the program exit with 1.
    TBitmapInfoHeader* GetDIB() override { copies++; return Inner->GetDIB(); }
    TBitmapInfoHeader* GetDIBAt(int index) override { copies++; return Inner->GetDIBAt(index); }
    // Calls forwarded without Timed, like this one, end up in the cost beyond decoding.
    int GetKind() override { return Inner->GetKind(); }
    void Close() override { Inner->Close(); }
    void Seek(int position) override { Timed([&] { Inner->Seek(position); return 0; }); }
    int GetMode() override { return Inner->GetMode(); }
    int GetStreams() override { return Inner->GetStreams(); }
    void Skip(int count) override { Timed([&] { Inner->Skip(count); return 0; }); }
    int GetVideoLength() override { return Inner->GetVideoLength(); }
    int GetVideoPosition() override { return Inner->GetVideoPosition(); }
    TVideoFormat GetVideoFormat() override { return Inner->GetVideoFormat(); }
    void SetVideoPosition(int index) override { Timed([&] { Inner->SetVideoPosition(index); return 0; }); }
    uint8_t* GetAudio(int& size_bytes) override { return Timed([&] { return Inner->GetAudio(size_bytes); }); }
    int GetAudioLength() override { return Inner->GetAudioLength(); }
    int GetAudioPosition() override { return Inner->GetAudioPosition(); }
    TAudioFormat GetAudioFormat() override { return Inner->GetAudioFormat(); }
    void SetAudioPosition(int position) override { Timed([&] { Inner->SetAudioPosition(position); return 0; }); }
    TParameters GetParameters() override { return Inner->GetParameters(); }
    void SetParameters(const TParameters& parameters) override { Inner->SetParameters(parameters); }
    std::string GetDescription() override { return Inner->GetDescription(); }
    int GetAudioDelay() override { return Inner->GetAudioDelay(); }

private:
    std::unique_ptr<TAVFile> Inner;
};

// A backend that decodes nothing: one still 720x576 frame and silent 48 kHz stereo in chunks
// of 1024 sample frames, so that stepping over it costs only what the sources add.
class TStillFile : public TAVFile {
public:
    // Both buffers are zero filled: a blank picture and silence. A sample frame takes 4 bytes, two
    // channels of 2 bytes each, so a chunk is 4096 bytes.
    TStillFile() : Frame(size_t(720) * 576 * 4, 0), Chunk(1024 * 4, 0)
    {
        Capabilities = CapGetFrameAt;
        Width = 720;
        Height = 576;
        Rate = 25;
        Scale = 1;
        Channels = 2;
        SampleRate = 48000;
        Mode = ModeRead;
        Streams = StreamVideo | StreamAudio;
    }
    uint8_t* GetFrameAt(int index) override
    {
        VideoPosition = index + 1;
        return Frame.data();
    }
    // Moves the sound along with the picture: frame 50 gives 50 x 48000 / 25 = 96000. The product
    // is formed in 64 bits because it would overflow an int from frame 44740 on.
    void Seek(int position) override
    {
        VideoPosition = position;
        AudioPosition = int(int64_t(position) * SampleRate / Rate);
    }
    int GetVideoLength() override { return 1 << 30; }
    // Counted in sample frames, over six hours at 48 kHz, while a measured run covers only 400
    // seconds.
    int GetAudioLength() override { return 1 << 30; }
    // Hands out the same chunk each time and only moves the position. A 40 ms step spans 1920
    // sample frames, a little under two chunks.
    uint8_t* GetAudio(int& size_bytes) override
    {
        AudioPosition += 1024;
        size_bytes = int(Chunk.size());
        return Chunk.data();
    }

private:
    std::vector<uint8_t> Frame, Chunk;
};

// Microseconds a step of four still sources takes (Step, then the picture and sound of each).
double StillStep_us(int steps, int step_ms)
{
    TExtendedSources sources;
    for (int i = 0; i < 4; i++) {
        auto source = std::make_unique<TExtendedSource>();
        source->Camera = i;
        source->File = std::make_unique<TStillFile>();
        sources.Add(std::move(source));
    }
    // Comes after all four sources are added and before the clock starts, so the reset is not
    // measured.
    sources.Reset(0, 0);
    auto start = Clock::now();
    for (int step = 0; step < steps; step++) {
        sources.Step(step * step_ms);
        // Asks for each picture and sound, so work a source might put off until then is measured
        // too.
        for (int i = 0; i < 4; i++) {
            sources.GetSourceImage(i, 0);
            sources.GetSourceWave(i);
        }
    }
    return Seconds(Clock::now() - start) / steps * 1e6;
}

// Makes four test files that differ in their tone, 300 to 600 Hz, and otherwise share picture and
// format. The program ends at the first failure, since the measurement needs all of them.
std::vector<std::string> MakeFiles(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    std::vector<std::string> files;
    for (int i = 0; i < 4; i++) {
        std::string path = (folder / ("camera" + std::to_string(i) + ".mp4")).string();
        // The path is in single quotes so that a temporary folder with spaces in its name still
        // reaches ffmpeg as one argument.
        std::string command =
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=25:duration=10 "
            "-f lavfi -i sine=frequency=" + std::to_string(300 + 100 * i) +
            ":sample_rate=48000:duration=10 -ac 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p "
            "-c:a aac -shortest '" + path + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "could not make %s with ffmpeg\n", path.c_str());
            std::exit(1);
        }
        files.push_back(path);
    }
    return files;
}

// The peer and the stepped run both open their files through here, so they read with identical
// settings.
std::unique_ptr<TAVFile> OpenFile(const std::string& path)
{
    auto file = std::make_unique<TFFFile>();
    file->Open(path, TAVFile::ModeRead, TAVFile::StreamVideo | TAVFile::StreamAudio, true);
    return file;
}

}  // namespace

int main(int argc, char** argv)
{
    // The process id in the name keeps two runs at the same time from writing over each other's
    // files.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("montavo-bench-sources-" + std::to_string(getpid()));
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++)
        files.push_back(argv[i]);
    // Remembered so that the clean-up at the end removes only what was made here and leaves files
    // given on the command line alone.
    const bool made = files.empty();
    if (made)
        files = MakeFiles(folder);

    const int step_ms = 40;
    // The last step falls at 239 x 40 = 9560 ms, within the 10 s of the files made above.
    const int steps = 240;

    // The result of one round: total is the whole loop, inside the part spent in the backends, and
    // the counters cover all files and steps.
    struct TRun {
        Clock::duration total{}, inside{};
        long wrapped = 0, not_wrapped = 0, waves = 0, copies = 0;
    };
    // Peer: the same frames read straight from the backends, in the same order.
    auto peer = [&] {
        std::vector<std::unique_ptr<TAVFile>> direct;
        for (const std::string& path : files)
            direct.push_back(OpenFile(path));
        // Opening the files stays outside the timing, as it does in the stepped run.
        auto start = Clock::now();
        for (int step = 0; step < steps; step++)
            for (auto& file : direct) {
                // At 25 frames a second and 40 ms a step the index equals the step number.
                file->GetFrameAt(step * step_ms * 25 / 1000);
                // The sample frame the sound should have reached: at 48 kHz step 3 gives 3 x 40 x
                // 48000 / 1000 = 5760.
                const int64_t due = int64_t(step) * step_ms * file->GetAudioFormat().SampleRate / 1000;
                // Capping at the audio length ends the loop when the sound is shorter than the
                // picture; otherwise the position could never reach the due point.
                while (file->GetAudioPosition() < std::min<int64_t>(due, file->GetAudioLength())) {
                    int size = 0;
                    file->GetAudio(size);
                }
            }
        return Clock::now() - start;
    };
    // Opens everything anew on each call, so no round profits from the position or buffers of an
    // earlier one.
    auto stepped = [&] {
        TRun run;
        TExtendedSources sources;
        std::vector<TCountingFile*> counted;
        for (size_t i = 0; i < files.size(); i++) {
            auto source = std::make_unique<TExtendedSource>();
            source->Camera = int(i);
            auto file = std::make_unique<TCountingFile>(OpenFile(files[i]));
            // Only a borrowed pointer, taken before ownership moves to the source. It may be used
            // as long as sources lives, which is to the end of this lambda.
            counted.push_back(file.get());
            source->File = std::move(file);
            sources.Add(std::move(source));
        }
        sources.Reset(0, 0);
        // Discards the time Reset spent in the backends, since total does not include it either.
        // The copy counters are kept, so a copy made during Reset still shows.
        for (TCountingFile* file : counted)
            file->inside = {};
        auto start = Clock::now();
        for (int step = 0; step < steps; step++) {
            sources.Step(step * step_ms);
            for (size_t i = 0; i < counted.size(); i++) {
                TImg* image = sources.GetSourceImage(int(i), 0);
                // A picture passes only if it does not own its pixels and points at the very
                // buffer the backend last returned. A missing picture counts as not wrapped.
                if (image != nullptr && !image->Owned && image->Data == counted[i]->last_frame)
                    run.wrapped++;
                else
                    run.not_wrapped++;
                run.waves += sources.GetSourceWave(int(i)) != nullptr;
            }
        }
        // Read before the sums below, so that adding up the counters is not timed.
        run.total = Clock::now() - start;
        for (TCountingFile* file : counted) {
            run.inside += file->inside;
            run.copies += file->copies;
        }
        return run;
    };

    // Alternate the two and keep the fastest round of each, so that neither pays for a cold
    // start alone.
    Clock::duration plain = Clock::duration::max();
    TRun best;
    best.total = Clock::duration::max();
    // Added up over all rounds, unlike the times, because a copy in a slower round matters just as
    // much.
    long copies = 0, not_wrapped = 0;
    for (int round = 0; round < 3; round++) {
        plain = std::min(plain, peer());
        TRun run = stepped();
        copies += run.copies;
        not_wrapped += run.not_wrapped;
        if (run.total < best.total)
            best = run;
    }
    // Both times come from the same round, so their difference is meaningful.
    const Clock::duration total = best.total, inside = best.inside;
    const long wrapped = best.wrapped, waves = best.waves;

    // For example, 1.200 s in all with 1.188 s inside leaves 0.012 s, which over 240 steps is 50
    // us each.
    const double per_step_us = Seconds(total - inside) / steps * 1e6;
    std::printf("sources: %zu x 720x576, %d steps of %d ms, depth 0, full size\n", files.size(),
                steps, step_ms);
    std::printf("pictures handed out as the backend's own buffer: %ld, other (all rounds): %ld\n",
                wrapped, not_wrapped);
    std::printf("pixel copies asked of the backends, all rounds (ReadFrame*, GetDIB*): %ld\n", copies);
    std::printf("steps with sound: %ld of %ld\n", waves, long(steps) * long(files.size()));
    std::printf("stepping: %.3f s in all, %.3f s inside the backends (decoding)\n", Seconds(total),
                Seconds(inside));
    std::printf("per-step cost beyond decoding: %.1f us (%.2f%% of the step's time)\n", per_step_us,
                100.0 * Seconds(total - inside) / Seconds(total));
    std::printf("peer (same frames and sound straight from TFFFile): %.3f s; sources / peer %.3f\n",
                Seconds(plain), Seconds(total) / Seconds(plain));
    // Starts far above a real result, so the first round replaces it; the fastest of five rounds
    // remains.
    double still_us = 1e9;
    for (int round = 0; round < 5; round++)
        still_us = std::min(still_us, StillStep_us(10000, step_ms));
    std::printf("the same stepping over backends that decode nothing: %.2f us a step\n", still_us);
    if (made)
        std::filesystem::remove_all(folder);
    // The exit status reflects only the absence of copies. The timings are printed for reading and
    // never make the run fail.
    return copies == 0 && not_wrapped == 0 ? 0 : 1;
}
