// montavo-cli play DOC: the edit paced by the sound card, as the desktop program's "Audio"
// pacing runs it, with its sound played and its decisions printed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "audio/audioplayer.h"
#include "audio/messagequeue.h"
#include "cli/command.h"
#include "cli/editing_options.h"
#include "imaging/img.h"
#include "imaging/wave.h"
#include "platform/exception.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Converting to a duration held in double keeps the fraction of a millisecond and needs no
// duration_cast.
double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The run as the player's source: every block the player pulls runs one step.
class TPulledRun : public TAudioPlayer::TAudioSource {
public:
    // Only a reference is kept, so the run has to outlive this source; RunPlay declares the run
    // first.
    explicit TPulledRun(TRun& run) : Run(run) {}

    unsigned GetPosition() override { return 0; }
    // Not a real length: 1 means that more may come, and 0 that the run is over. With the position
    // fixed at 0, the end shows only through Ended.
    unsigned GetLength() override { return Ended ? 0 : 1; }
    // The returned samples belong to Block and stay valid only until the next call, which frees
    // them before it runs a step.
    const std::uint8_t* GetData(unsigned& bytes) override
    {
        bytes = 0;
        Block.reset();
        // The end is latched: once an interrupt or the run's own end has been seen, later calls
        // return null without running another step.
        if (Ended || cli::InterruptGuard::Interrupted() || Run.Ended()) {
            Ended = true;
            return nullptr;
        }
        Block = Run.Next().Sound;
        // A step without sound also gives null and zero bytes, but leaves Ended false, so
        // GetLength still tells it apart from the end.
        if (!Block)
            return nullptr;
        bytes = static_cast<unsigned>(Block->Size);
        return Block->Data;
    }

    bool Ended = false;

private:
    TRun& Run;
    std::unique_ptr<TWave> Block;
};

// Prints the decisions not yet printed, oldest first.
bool PrintNew(TRun& run)
{
    // The lines are gathered first so that a batch goes out in one write and one flush.
    std::string out;
    for (const std::string& line : run.TakeNewDecisions()) {
        out += line;
        out += '\n';
    }
    if (out.empty())
        return true;
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Flushing makes the decisions appear as they are made even when standard output is a pipe or
    // a file, which stdio would otherwise buffer.
    return std::fflush(stdout) == 0;
}

// Time played of the end time, steps skipped and buffers in flight: redrawn in place on a
// terminal, otherwise one line per ten seconds of sound.
class TPlayProgress {
public:
    explicit TPlayProgress(std::int32_t end_ms) : EndMs(end_ms), Terminal(isatty(STDERR_FILENO) == 1) {}

    void Update(std::int64_t played_ms, std::int64_t skipped, int in_flight)
    {
        const Clock::time_point now = Clock::now();
        if (Terminal) {
            // Redraws at most five times a second, however often buffers finish.
            if (now - Shown < 200ms)
                return;
            Shown = now;
            // The carriage return goes back over the previous text, and the trailing spaces wipe
            // what a slightly longer one left behind.
            std::fprintf(stderr, "\r%s   ", Line(played_ms, skipped, in_flight).c_str());
        } else if (played_ms >= NextLineMs) {
            // Moves past every mark already reached, so a jump gives one line and not several: at
            // 25300 ms with the mark at 10000, the mark goes to 30000 and one line is printed.
            while (NextLineMs <= played_ms)
                NextLineMs += 10000;
            std::fprintf(stderr, "%s\n", Line(played_ms, skipped, in_flight).c_str());
        }
        std::fflush(stderr);
    }
    void Finish()
    {
        // The redrawn line has no newline of its own; without this one the summary would continue
        // on it.
        if (Terminal)
            std::fprintf(stderr, "\n");
    }

private:
    std::string Line(std::int64_t played_ms, std::int64_t skipped, int in_flight) const
    {
        char text[160];
        // An end time of 0 or less leaves out the "of" part. With 12340 ms played and an end at
        // 60000, the text starts "play: 12.3 s of 60.0 s".
        if (EndMs > 0)
            std::snprintf(text, sizeof text, "play: %.1f s of %.1f s, %lld steps skipped, %d buffers in flight",
                          played_ms / 1000.0, EndMs / 1000.0, static_cast<long long>(skipped), in_flight);
        else
            std::snprintf(text, sizeof text, "play: %.1f s, %lld steps skipped, %d buffers in flight",
                          played_ms / 1000.0, static_cast<long long>(skipped), in_flight);
        return text;
    }

    std::int32_t EndMs;
    bool Terminal;
    Clock::time_point Shown{};
    std::int64_t NextLineMs = 10000;
};

// This thread does not step the run itself: steps happen when the player pulls blocks from the
// source, first in Prime, then as finished buffers are handled in the loop. Around that, it prints
// decisions, keeps the statistics and watches for an interrupt or a stalled device.
int RunPlay(const cli::Args& args)
{
    const cli::EditingOptions options = cli::ReadEditingOptions(args);
    const std::string& path = args.positional.at(0);
    const int input_size = cli::ChoiceOption(args, "input-size", {"original", "half", "quarter"}, 0);
    const int output_size = cli::ChoiceOption(args, "output-size", {"original", "half", "quarter"}, 0);
    // Subtracting one puts "standard" at 0, so the scale runs from -1 for "low" to 2 for "best".
    const int quality = cli::ChoiceOption(args, "quality", {"low", "standard", "high", "best"}, 1) - 1;

    std::unique_ptr<TRTEditor> editor = cli::OpenEditor(path, options);
    TRTEditor::TResultList results;
    editor->SetResultList(&results);
    editor->Initialize(options.mode_index, options.step_ms, options.queue, options.detector_queue,
                       true, true, input_size, output_size);
    editor->SetQuality(quality);
    const TRTEditor::TAudioFormat format = editor->GetAudioFormat();
    // Besides refusing silent documents, this guarantees a positive sample rate, by which the
    // played time is divided below.
    if (!editor->IsSoundOn() || format.SampleRate <= 0 || format.Channels <= 0)
        throw Exception(path + ": no source with sound to play");

    TRun::TSettings settings = cli::RunSettings(*editor, options);
    settings.Pacing = TRun::TPacing::Audio;
    TRun run(*editor, &results, settings);
    // Live cameras capture from here on, a second before the first step.
    struct TStopper {
        TRun& run;
        // Runs on a normal return and on an exception alike. The player and the source are
        // declared later and so are gone by then, while the run itself still exists.
        ~TStopper() { run.Stop(); }
    } stopper{run};
    run.Start();

    cli::InterruptGuard interrupt;
    TMessageQueue messages;
    TAudioPlayer player(&messages);
    TPulledRun source(run);
    if (player.OpenDevice(format.SampleRate, format.Channels, 16, &source) < 0)
        throw Exception("no sound device to play on: " + std::string(player.LastError()));
    // A step slower than its period costs no skip while the device still has sound queued.
    run.SetSoundPlayed([&player] { return static_cast<std::int64_t>(player.PlayedFrames(0)); });

    // On this path too the player is closed first, so that the decisions and results are written
    // after the pulling has ended. The source is declared after the player and destroyed before
    // it, which is another reason to close here.
    const cli::KeepOnError kept([&] {
        player.CloseAll();
        PrintNew(run);
        if (!options.result_path.empty())
            cli::WriteResultList(options.result_path, results);
    });
    bool written = true;
    // Prime pulls the first blocks before any sound is playing, so the flag covers just that call
    // and is cleared before playback starts.
    run.SetPriming(true);
    player.Prime();
    run.SetPriming(false);
    const Clock::time_point start = Clock::now();
    player.Start();
    // PrintNew stands on the left so that it runs even after an earlier failure; once false,
    // written stays false.
    written = PrintNew(run) && written;

    TPlayProgress progress(cli::EndTime(*editor, options));
    // Both start at the opposite extreme, so the first measured buffer sets them. If none is
    // measured, the summary's min turns the range into 0 to 0.
    int fewest = TAudioPlayer::BufferCount, most = 0;
    double drift_ms = 0;  // clock minus sound played, while the source lasted
    Clock::time_point heard = Clock::now();
    // Goes on after the source has ended until the device has played out what it holds.
    while (player.HeldBuffers(0) > 0 && !cli::InterruptGuard::Interrupted()) {
        // The timeout lets the loop notice an interrupt even when no buffer finishes.
        const std::optional<TAudioPlayer::TMessage> message = messages.Wait(100ms);
        if (!message) {
            if (Clock::now() - heard > 5s)
                throw Exception("the sound device stopped playing");
            continue;
        }
        heard = Clock::now();
        // In flight: what the device still held when this thread got to its message.
        const int held = player.HeldBuffers(0);
        const bool playing = player.Info(0).Playing;
        player.OnBufferDone(*message);
        // Frames to milliseconds: 96000 frames at 48000 per second give 2000.
        const std::int64_t played_ms =
            static_cast<std::int64_t>(player.PlayedFrames(0) * 1000 / std::uint64_t(format.SampleRate));
        // Playing must hold before and after the buffer is handled. This leaves out the final
        // drain, where the falling queue would otherwise drag the minimum down.
        if (playing && player.Info(0).Playing) {
            fewest = std::min(fewest, held);
            most = std::max(most, held);
            // Positive when the sound lags: 5000 ms on the clock with 4970 ms played gives 30. The
            // device's start-up delay counts too, since start is taken just before Start.
            drift_ms = Milliseconds(heard - start) - double(played_ms);
        }
        written = PrintNew(run) && written;
        progress.Update(played_ms, run.Skipped(), held);
    }
    // Read once, so a Ctrl-C during the closing work below no longer changes the exit status.
    const bool interrupted = cli::InterruptGuard::Interrupted();
    const std::uint64_t played = player.PlayedFrames(0);
    player.CloseAll();
    // Catches decisions made since the loop last printed.
    written = PrintNew(run) && written;
    progress.Finish();
    std::fprintf(stderr,
                 "play: %.1f s played in %lld steps, %lld skipped; buffers in flight %d to %d; "
                 "clock ahead of the sound by %.0f ms\n",
                 double(played) / format.SampleRate, static_cast<long long>(run.Steps()),
                 static_cast<long long>(run.Skipped()), std::min(fewest, most), most, drift_ms);
    if (const std::int64_t dropped = editor->DroppedDetectorFrames(); dropped > 0)
        std::fprintf(stderr, "play: the detectors dropped %lld frames they had no time for\n",
                     static_cast<long long>(dropped));
    if (!written) {
        std::fprintf(stderr, "montavo-cli play: cannot write the result list\n");
        return cli::kExitFailure;
    }
    // Comes before the interrupt check, so an interrupted run still leaves the results it reached
    // in the file.
    if (!options.result_path.empty())
        cli::WriteResultList(options.result_path, results);
    if (interrupted) {
        std::fprintf(stderr, "montavo-cli play: interrupted at %d ms\n", editor->GetTime());
        return cli::kExitFailure;
    }
    return cli::kExitOk;
}

cli::CommandSpec PlayCommand()
{
    cli::CommandSpec command;
    command.name = "play";
    command.summary = "play a document's edit in real time on the sound card";
    command.usage = "[options] DOC";
    command.description =
        "Opens the event document DOC with its media and runs the real-time editor paced by "
        "the sound card, as the desktop program's \"Audio\" pacing does: the player keeps one "
        "second of the edit's sound queued in 32 buffers and every buffer played pulls the next "
        "steps. A step that takes longer than a frame period makes the following steps skip "
        "their picture (the rules still decide every step), so the sound stays continuous. "
        "Prints the decisions as decide does, oldest first, as they are made; progress (time "
        "played, steps skipped, "
        "buffers in flight) goes to standard error, with a summary at the end. Plays on SDL's "
        "default output: SDL_AUDIODRIVER=dummy plays in real time into nothing, "
        "SDL_AUDIODRIVER=disk writes the sound to SDL_DISKAUDIOFILE (16-bit samples at the "
        "edit's rate and channels). A missing or busy sound device fails the command; Ctrl-C "
        "stops it (exit status 1). To keep what was played: SDL_AUDIODRIVER=disk "
        "SDL_DISKAUDIOFILE=edit.raw montavo-cli play DOC.";
    command.example = "montavo-cli play --queue 5 examples/lecture.xml";
    cli::AddEditingOptions(command);
    cli::AddPictureOptions(command);
    command.options.push_back({"result", 0, "FILE",
                            "also write the result list to FILE as the desktop program saves "
                            "it (newest first)",
                            "none"});
    // Exactly one DOC is asked for, which is what RunPlay relies on when it takes the first
    // positional argument.
    command.min_positional = 1;
    command.max_positional = 1;
    command.run = RunPlay;
    return command;
}

}  // namespace

MONTAVO_COMMAND(PlayCommand());
