// montavo-cli play DOC: the edit paced by the sound card, as the desktop program's "Audio"
// pacing runs it, with its sound played and its decisions printed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "audio/audioplayer.h"
#include "audio/messagequeue.h"
#include "cli/command.h"
#include "cli/editing_options.h"
#include "imaging/img.h"
#include "imaging/wave.h"
#include "media/camfile.h"
#include "platform/exception.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The editor as the player's source: every block the player pulls runs one step, skipping
// steps after one that took too long so that the pictures catch up with the sound.
class TPacedEditor : public TAudioPlayer::TAudioSource {
public:
    TPacedEditor(TRTEditor& editor, const cli::EditingOptions& options)
        : Editor(editor), End(editor, options)
    {
        const TRTEditor::TVideoFormat video = editor.GetVideoFormat();
        // Whole-number division: 25/1 gives 25 and a period of 40 ms, 30000/1001 gives 29 and
        // about 34.5 ms. Without a usable rate the period stays 0, which turns skipping off in
        // NextFrame.
        const int fps = video.Scale > 0 ? video.Rate / video.Scale : 0;
        FramePeriodMs = fps > 0 ? 1000.0 / fps : 0.0;
    }

    unsigned GetPosition() override { return 0; }
    // Serves as a flag rather than a real length: 1 while the run goes on, 0 once it has ended.
    unsigned GetLength() override { return Ended ? 0 : 1; }
    const std::uint8_t* GetData(unsigned& bytes) override
    {
        // A null pointer with 0 bytes marks the end of the run. Otherwise the pointer leads into
        // Block, which the next call releases, so the data must be used before then.
        bytes = 0;
        if (!NextFrame())
            return nullptr;
        bytes = static_cast<unsigned>(Block.Size);
        return Block.Data;
    }

    // Set by RunPlay while the player fills its buffers before playing starts.
    bool Priming = false;
    // Steps still to be skipped. Late steps add to it and each skipped step takes one off.
    int PendingSkips = 0;
    // 1 when the latest step outside priming ran late, otherwise 0.
    int SkipIndicator = 0;
    std::int64_t Skipped = 0;
    std::int64_t Steps = 0;
    // Once set it is not cleared, so later calls keep answering that the run is over.
    bool Ended = false;

private:
    // One step and its sound; false at the end of the run.
    bool NextFrame()
    {
        Block.Release();
        // An interrupt ends the sound in the same way as the regular end does: no further block is
        // handed out.
        if (Ended || cli::InterruptGuard::Interrupted() || End.Reached(Editor)) {
            Ended = true;
            return false;
        }
        // Steps that fill the buffers in advance have no playing sound to keep up with, so they
        // are neither timed nor able to cause skips.
        if (Priming) {
            Editor.Step(false, false);
        } else {
            const Clock::time_point a = Clock::now();
            SkipIndicator = 0;
            if (PendingSkips > 0) {
                // Leaves out the picture and the rules but still advances the edit, so the sound
                // of this step is there to be taken below.
                Editor.Step(true, true);
                --PendingSkips;
                ++Skipped;
            } else {
                Editor.Step(false, false);
            }
            Editor.PopPicture();
            const double h = Milliseconds(Clock::now() - a);
            // Each whole frame period a step took (from 97.5 % of one on) is a step skipped.
            if (FramePeriodMs > 0) {
                // With a period of 40 ms the allowance is 1 ms: 38 ms gives 39/40, so 0; 39 ms
                // gives 40/40, so 1; 85 ms gives 86/40, so 2 steps to skip.
                const int late = static_cast<int>((0.025 * FramePeriodMs + h) / FramePeriodMs);
                if (late > 0)
                    ++SkipIndicator;
                // Adds instead of assigning because a skipped step is timed too and can itself run
                // late while earlier skips are still owed.
                PendingSkips += late;
            }
        }
        // Counted before TakeBlock, which works out the sound due up to and including this step.
        ++Steps;
        TakeBlock();
        return true;
    }

    // The step's sound; a step without samples of the output's format is silence of its
    // length, so the sound keeps time with the steps.
    void TakeBlock()
    {
        const TRTEditor::TAudioFormat format = Editor.GetAudioFormat();
        std::unique_ptr<TWave> wave = Editor.TakeSound();
        // Counted from the start of the run, so rounding does not pile up. At 44100 Hz with 33 ms
        // steps, 1455 sample frames are due after one step, 2910 after two and 14553 after ten,
        // not 14550.
        const std::int64_t due = Steps * Editor.GetStepLength() * format.SampleRate / 1000;
        if (wave && wave->SampleFrames() > 0 && wave->Channels == format.Channels) {
            Block = std::move(*wave);
        } else {
            // Silence fills the gap up to what is due, so it also makes up for earlier blocks that
            // were shorter or longer than their step.
            std::int64_t frames = due - Frames;
            if (frames <= 0)  // never an empty block: that would end the playing
                frames = std::max<std::int64_t>(1, std::int64_t(Editor.GetStepLength()) * format.SampleRate / 1000);
            // Two bytes a sample, as the device is opened with 16 bits; zero is silence in that
            // format.
            Silence.assign(std::size_t(frames) * std::size_t(format.Channels) * 2, 0);
            Block.Assign(format.Channels, format.SampleRate, static_cast<int>(Silence.size()),
                         Silence.data(), false);
        }
        // Counts what was really handed out, be it sound or silence, so that the next gap is
        // measured correctly.
        Frames += Block.SampleFrames();
    }

    TRTEditor& Editor;
    cli::RunEnd End;
    double FramePeriodMs = 0;
    TWave Block;
    std::vector<std::uint8_t> Silence;
    std::int64_t Frames = 0;  // sample frames handed out
};

// Prints the decisions not yet printed, oldest first.
class TDecisionPrinter {
public:
    explicit TDecisionPrinter(const TRTEditor::TResultList& list) : List(list) {}
    bool PrintNew()
    {
        if (List.size() <= Printed)
            return true;
        std::string out;
        // The list has its newest entry first, so new entries sit at the front and are walked
        // backwards. With 5 entries of which 3 are printed, List[1] comes out first and then
        // List[0].
        for (std::size_t i = List.size() - Printed; i-- > 0;) {
            out += List[i];
            out += '\n';
        }
        Printed = List.size();
        std::fwrite(out.data(), 1, out.size(), stdout);
        return std::fflush(stdout) == 0;
    }

private:
    // Refers to the editor's own result list, which must outlive the printer and may only grow at
    // the front for Printed to stay right.
    const TRTEditor::TResultList& List;
    std::size_t Printed = 0;
};

// Time played of the end time, steps skipped and buffers in flight: redrawn in place on a
// terminal, otherwise one line per ten seconds of sound.
class TPlayProgress {
public:
    explicit TPlayProgress(std::int32_t end_ms) : EndMs(end_ms), Terminal(isatty(STDERR_FILENO) == 1) {}

    void Update(std::int64_t played_ms, std::int64_t skipped, int in_flight)
    {
        const Clock::time_point now = Clock::now();
        if (Terminal) {
            if (now - Shown < 200ms)
                return;
            Shown = now;
            std::fprintf(stderr, "\r%s   ", Line(played_ms, skipped, in_flight).c_str());
        } else if (played_ms >= NextLineMs) {
            // Moves past every mark already reached, so a jump to 25000 ms prints one line and
            // sets the next mark to 30000.
            while (NextLineMs <= played_ms)
                NextLineMs += 10000;
            std::fprintf(stderr, "%s\n", Line(played_ms, skipped, in_flight).c_str());
        }
        std::fflush(stderr);
    }
    void Finish()
    {
        // Ends the line that was being redrawn, so that the summary starts on a fresh one.
        if (Terminal)
            std::fprintf(stderr, "\n");
    }

private:
    std::string Line(std::int64_t played_ms, std::int64_t skipped, int in_flight) const
    {
        char text[160];
        // An end time of 0 or less is taken as unknown, and the total is left out.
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

int RunPlay(const cli::Args& args)
{
    const cli::EditingOptions options = cli::ReadEditingOptions(args);
    const std::string& path = args.positional.at(0);
    const int input_size = cli::ChoiceOption(args, "input-size", {"original", "half", "quarter"}, 0);
    const int output_size = cli::ChoiceOption(args, "output-size", {"original", "half", "quarter"}, 0);
    // The choice is shifted down by one before it goes to SetQuality, whereas the two picture
    // sizes go to Initialize unshifted.
    const int quality = cli::ChoiceOption(args, "quality", {"low", "standard", "high", "best"}, 1) - 1;

    std::unique_ptr<TRTEditor> editor = cli::OpenEditor(path, options);
    TRTEditor::TResultList results;
    // Attached before Initialize, so that decisions made from the very start reach the list.
    editor->SetResultList(&results);
    editor->Initialize(options.mode_index, options.step_ms, options.queue, options.detector_queue,
                       true, true, input_size, output_size);
    editor->SetQuality(quality);
    const TRTEditor::TAudioFormat format = editor->GetAudioFormat();
    // Sound is what sets the pace here, so a silent edit can't be played. The later divisions by
    // SampleRate also rely on this check.
    if (!editor->IsSoundOn() || format.SampleRate <= 0 || format.Channels <= 0)
        throw Exception(path + ": no source with sound to play");

    // Live cameras capture from "Start" on, a second before the first step, as the desktop
    // program starts them.
    struct TCameras {
        bool Live = false;
        // Runs on each way out of RunPlay, exceptions included. Live is set before StartAll, so
        // cameras are also stopped when starting them throws partway.
        ~TCameras()
        {
            if (Live)
                TCameraDllHandler::Instance().StopAll();
        }
    } cameras;
    for (int i = 0; i < editor->Sources.Count(); ++i)
        cameras.Live = cameras.Live || editor->Sources[i].Live;
    if (cameras.Live) {
        TCameraDllHandler::Instance().StartAll();
        std::this_thread::sleep_for(1s);
    }

    cli::InterruptGuard interrupt;
    // Declared before the player, which is given its address, so that it is destroyed after the
    // player.
    TMessageQueue messages;
    TAudioPlayer player(&messages);
    TPacedEditor source(*editor, options);
    if (player.OpenDevice(format.SampleRate, format.Channels, 16, &source) < 0)
        throw Exception("no sound device to play on: " + std::string(player.LastError()));

    TDecisionPrinter decisions(results);
    bool written = true;
    // Order matters: the buffers are filled with Priming set, then the flag is cleared before
    // playing starts, so the initial burst of steps is not measured as lateness.
    source.Priming = true;
    player.Prime();
    source.PendingSkips = 0;
    source.Priming = false;
    // Taken directly before Start, so that the drift compares the clock with the sound from the
    // same moment.
    const Clock::time_point start = Clock::now();
    player.Start();
    // The call stands to the left of && so that printing goes on after an earlier failure while
    // written remembers it.
    written = decisions.PrintNew() && written;

    TPlayProgress progress(cli::EndTime(*editor, options));
    // Start at the opposite extremes, so the first measured value replaces both.
    int fewest = TAudioPlayer::BufferCount, most = 0;
    double drift_ms = 0;  // clock minus sound played, while the source lasted
    Clock::time_point heard = Clock::now();
    // Runs until the player holds no more buffers, so the sound still queued when the source ends
    // is played out.
    while (player.HeldBuffers(0) > 0 && !cli::InterruptGuard::Interrupted()) {
        // The time limit lets the loop look for an interrupt about every 100 ms even when the
        // device is silent.
        const std::optional<TAudioPlayer::TMessage> message = messages.Wait(100ms);
        if (!message) {
            // A working device reports finished buffers steadily; five seconds without a message
            // is taken as a stopped device rather than waited out for ever.
            if (Clock::now() - heard > 5s)
                throw Exception("the sound device stopped playing");
            continue;
        }
        heard = Clock::now();
        // In flight: what the device still held when this thread got to its message.
        const int held = player.HeldBuffers(0);
        // Read before OnBufferDone, which can change it.
        const bool playing = player.Info(0).Playing;
        player.OnBufferDone(*message);
        const std::int64_t played_ms =
            static_cast<std::int64_t>(player.PlayedFrames(0) * 1000 / std::uint64_t(format.SampleRate));
        // Measures only while the source was playing both before and after this buffer. The queue
        // running dry at the end would otherwise pull the minimum down.
        if (playing && player.Info(0).Playing) {
            fewest = std::min(fewest, held);
            most = std::max(most, held);
            // If 10250 ms have passed on the clock and 10000 ms of sound were played, the drift is
            // 250 ms.
            drift_ms = Milliseconds(heard - start) - double(played_ms);
        }
        written = decisions.PrintNew() && written;
        progress.Update(played_ms, source.Skipped, held);
    }
    const bool interrupted = cli::InterruptGuard::Interrupted();
    // Read before CloseAll, while the player still has its count for this source.
    const std::uint64_t played = player.PlayedFrames(0);
    player.CloseAll();
    written = decisions.PrintNew() && written;
    progress.Finish();
    std::fprintf(stderr,
                 "play: %.1f s played in %lld steps, %lld skipped; buffers in flight %d to %d; "
                 "clock ahead of the sound by %.0f ms\n",
                 double(played) / format.SampleRate, static_cast<long long>(source.Steps),
                 static_cast<long long>(source.Skipped), std::min(fewest, most), most, drift_ms);
    if (!written) {
        std::fprintf(stderr, "montavo-cli play: cannot write the result list\n");
        return cli::kExitFailure;
    }
    // Comes before the interrupt is reported, so a run stopped by the user still leaves its
    // decisions in the file.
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
        "their picture and the rules, so the sound stays continuous. Prints the decisions as "
        "decide does, oldest first, as they are made; progress (time played, steps skipped, "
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
    command.min_positional = 1;
    command.max_positional = 1;
    command.run = RunPlay;
    return command;
}

}  // namespace

MONTAVO_COMMAND(PlayCommand());
