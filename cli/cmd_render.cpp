// montavo-cli render DOC -o OUT: the edited recording as a media file (or numbered bitmaps).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/command.h"
#include "cli/editing_options.h"
#include "cli/timeline_option.h"
#include "imaging/img.h"
#include "imaging/wave.h"
#include "media/bmpfile.h"
#include "media/encoder.h"
#include "platform/exception.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Clock_mmss(double seconds)
{
    const long total = static_cast<long>(std::max(0.0, seconds) + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

// Time done of the end time, frames per second and time left: a bar redrawn in place on a
// terminal, otherwise one line per ten seconds of output.
class Progress {
public:
    Progress(std::int32_t end_ms) : end_ms_(end_ms), terminal_(isatty(STDERR_FILENO) == 1) {}

    void Update(std::int64_t done_ms, std::int64_t frames, bool last = false)
    {
        const Clock::time_point now = Clock::now();
        if (terminal_) {
            if (!last && now - shown_ < std::chrono::milliseconds(200))
                return;
            shown_ = now;
            std::fprintf(stderr, "\r%s%s", Line(done_ms, frames, now, true).c_str(),
                         last ? "\n" : "");
        } else if (done_ms >= next_line_ms_ || (last && done_ms > 0 && done_ms != printed_ms_)) {
            while (next_line_ms_ <= done_ms)
                next_line_ms_ += 10000;
            printed_ms_ = done_ms;
            std::fprintf(stderr, "%s\n", Line(done_ms, frames, now, false).c_str());
        }
        std::fflush(stderr);
    }

private:
    std::string Line(std::int64_t done_ms, std::int64_t frames, Clock::time_point now, bool bar)
    {
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        const double fps = elapsed > 0 ? frames / elapsed : 0.0;
        const double done_s = done_ms / 1000.0, end_s = end_ms_ / 1000.0;
        std::string text;
        char part[128];
        if (bar && end_ms_ > 0) {
            const int width = 30;
            const int filled = static_cast<int>(std::min(1.0, done_s / end_s) * width);
            text = "[" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), '-') + "] ";
        }
        if (end_ms_ > 0)
            std::snprintf(part, sizeof part, "%.1f s of %.1f s", done_s, end_s);
        else
            std::snprintf(part, sizeof part, "%.1f s", done_s);
        text += part;
        std::snprintf(part, sizeof part, ", %.1f fps", fps);
        text += part;
        if (end_ms_ > 0 && done_ms > 0 && elapsed > 0) {
            const double left = elapsed * (end_s - done_s) / done_s;
            text += ", " + Clock_mmss(left) + " left";
        }
        return bar ? text + "   " : "render: " + text;
    }

    std::int32_t end_ms_;
    bool terminal_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point shown_{};
    std::int64_t next_line_ms_ = 10000;
    std::int64_t printed_ms_ = -1;
};

// Numbered 32-bit bitmaps in a folder, through the image sequence backend (which also writes
// the parameter file that reads them back).
class FrameWriter {
public:
    FrameWriter(const std::string& folder, const TRTEditor::TVideoFormat& format)
    {
        std::error_code error;
        fs::create_directories(folder, error);
        if (!fs::is_directory(folder, error))
            throw Exception(folder + ": could not create the folder");
        file_.SetVideoFormat(format.Width, format.Height, format.Rate, format.Scale);
        const std::string first = (fs::path(folder) / "frame000000.bmp").string();
        try {
            file_.Open(first, TAVFile::ModeWrite, TAVFile::StreamVideo, true);
        } catch (const std::exception& e) {
            throw Exception(first + ": " + e.what());
        }
        folder_ = folder;
    }
    ~FrameWriter() { file_.Close(); }

    void Put(const TImg& picture)
    {
        const uint8_t* data = picture.Data;
        if (picture.Stride != picture.Width * 4) {
            rows_.resize(size_t(picture.Width) * 4 * size_t(picture.Height));
            for (int y = 0; y < picture.Height; ++y)
                std::copy_n(picture.Data + ptrdiff_t(y) * picture.Stride, size_t(picture.Width) * 4,
                            rows_.data() + size_t(y) * size_t(picture.Width) * 4);
            data = rows_.data();
        }
        try {
            file_.PutFrame(data);
        } catch (const std::exception& e) {
            throw Exception(folder_ + ": " + e.what());
        }
    }

private:
    TBMPFile file_;
    std::string folder_;
    std::vector<uint8_t> rows_;
};

int RunRender(const cli::Args& args)
{
    const cli::EditingOptions options = cli::ReadEditingOptions(args);
    const std::string& path = args.positional.at(0);
    const std::string output = args.Get("output");
    const std::string frames = args.Get("frames");
    if (output.empty() == frames.empty())
        throw cli::UsageError("give either -o OUT or --frames DIR");
    if (!output.empty() && !TEncoder::KnowsContainer(output))
        throw cli::UsageError("-o " + output + ": no container format for that extension");
    const int input_size = cli::ChoiceOption(args, "input-size", {"original", "half", "quarter"}, 0);
    const int output_size = cli::ChoiceOption(args, "output-size", {"original", "half", "quarter"}, 0);
    const int quality = cli::ChoiceOption(args, "quality", {"low", "standard", "high", "best"}, 1) - 1;
    const std::string result_path =
        !options.result_path.empty() ? options.result_path : (output.empty() ? frames : output) + ".txt";

    // Signals only ask for the orderly stop from here on, also while the editor shuts down.
    cli::InterruptGuard interrupt;
    std::unique_ptr<TRTEditor> editor = cli::OpenEditor(path, options);
    TRTEditor::TResultList results;
    editor->SetResultList(&results);
    // Every event is known before a render starts, so the rules of mode Half RT can run
    // ahead of the pictures on a thread of their own.
    editor->SetDecisionsAhead(true);
    // For the same reason every source can read its pictures ahead on a thread of its own.
    editor->SetReadAhead(true);
    editor->Initialize(options.mode_index, options.step_ms, options.queue, options.detector_queue,
                       true, true, input_size, output_size);
    editor->SetQuality(quality);

    const TRTEditor::TVideoFormat video = editor->GetVideoFormat();
    const TRTEditor::TAudioFormat audio = editor->GetAudioFormat();
    const bool with_video = editor->IsVideoOn() && video.Width > 0 && video.Height > 0;
    const bool with_sound = editor->IsSoundOn() && output.size() > 0;
    if (!with_video && (!frames.empty() || !with_sound))
        throw Exception(path + ": no source with pictures to render");
    // Sources that loop never end; without one that ends the render would be empty.
    if (!options.until_ms && editor->Sources.AllFinished())
        throw Exception(path + ": no source with pictures ends; --until is needed");

    std::unique_ptr<TEncoder> encoder;
    std::unique_ptr<FrameWriter> writer;
    if (!output.empty()) {
        TEncoder::TSettings settings;
        if (with_video) {
            settings.Width = video.Width;
            settings.Height = video.Height;
            settings.Rate = video.Rate;
            settings.Scale = video.Scale;
        }
        if (with_sound) {
            settings.Channels = audio.Channels;
            settings.SampleRate = audio.SampleRate;
        }
        encoder = std::make_unique<TEncoder>();
        encoder->Open(output, settings);
        // Plain camera shots go to the encoder in the decoder's own format.
        editor->SetPassDecoded(
            [encoder = encoder.get()](const TImg& picture) { return encoder->TakesDecoded(picture); });
    } else {
        writer = std::make_unique<FrameWriter>(frames, video);
    }

    // The first D / step steps show times before 0 (the decisions lag by D); the file starts
    // with the first decided step, and the run goes on for as long after the end.
    const std::int64_t lead_steps =
        std::int64_t(editor->GetQueueLength()) + editor->GetDetectorQueueLength();
    const std::int64_t step_ms = editor->GetStepLength();
    std::int64_t written = 0;
    std::int64_t sound_written = 0;
    auto sound_due = [&](std::int64_t frames_done) {
        return frames_done * step_ms * audio.SampleRate / 1000;
    };

    Progress progress(cli::EndTime(*editor, options));
    bool finished = false;
    try {
        finished = cli::RunSteps(*editor, options, [&](std::int64_t n) {
            editor->Step(false, false);
            std::unique_ptr<TImg> picture = editor->PopPicture();
            std::unique_ptr<TWave> wave = editor->TakeSound();
            if (n < lead_steps)
                return;
            if (with_video && picture) {
                if (encoder)
                    encoder->PutVideo(std::move(picture));
                else
                    writer->Put(*picture);
            }
            if (with_sound) {
                if (wave && wave->SampleFrames() > 0) {
                    encoder->PutAudio(wave->Data, wave->SampleFrames());
                    sound_written += wave->SampleFrames();
                }
                // A step without sound of the output's format is silence, so pictures and
                // sound stay together.
                const std::int64_t due = sound_due(written);
                if (sound_written < due) {
                    encoder->PutSilence(static_cast<std::int32_t>(due - sound_written));
                    sound_written = due;
                }
            }
            ++written;
            progress.Update(written * step_ms, written);
        });
        if (with_sound && sound_written < sound_due(written))
            encoder->PutSilence(static_cast<std::int32_t>(sound_due(written) - sound_written));
        if (encoder)
            encoder->Close();
        writer.reset();
    } catch (...) {
        // Whatever stops the run, the file is finished as far as it got and the decisions
        // made so far are kept.
        try {
            if (encoder)
                encoder->Close();
            writer.reset();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "montavo-cli render: %s\n", error.what());
        }
        try {
            cli::WriteResultList(result_path, results);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "montavo-cli render: %s\n", error.what());
        }
        throw;
    }
    progress.Update(written * step_ms, written, true);

    cli::WriteResultList(result_path, results);
    cli::WriteTimelineIfAsked(args, results, editor->GetTime() - editor->GetDecisionDelay());
    if (!finished) {
        std::fprintf(stderr, "montavo-cli render: interrupted; %s holds the first %.1f s\n",
                     (output.empty() ? frames : output).c_str(), written * step_ms / 1000.0);
        return cli::kExitFailure;
    }
    return cli::kExitOk;
}

cli::CommandSpec RenderCommand()
{
    cli::CommandSpec command;
    command.name = "render";
    command.summary = "edit a document's recording into a media file";
    command.usage = "[options] DOC (-o OUT | --frames DIR)";
    command.description =
        "Opens the event document DOC with its media and runs the real-time editor as fast as "
        "it can, encoding every composed picture and sound block: H.264 and AAC in MP4 by "
        "default, the container (and, where it takes neither, its own codecs) from OUT's "
        "extension, at 1000 / step frames per second. The file starts at the recording's time "
        "0: the first decided step. --frames writes numbered 32-bit bitmaps into DIR instead "
        "(frame000000.bmp on, with a parameter file; no sound). The result list is written "
        "beside the output (OUT with \".txt\" appended) unless --result says where. Progress "
        "goes to standard error: a bar on a terminal, otherwise a line per ten seconds of "
        "output. Ctrl-C stops the run and finishes the file, which stays playable (exit status "
        "1). An error of the rules shows the engine's message and fails the command.";
    command.example = "montavo-cli render --queue 5 --output-size half examples/lecture.xml -o lecture.mp4";
    command.options.push_back({"output", 'o', "OUT", "the media file to write (this or --frames is required)",
                            ""});
    command.options.push_back({"frames", 0, "DIR", "write numbered .bmp pictures into DIR instead of -o",
                            ""});
    cli::AddEditingOptions(command);
    cli::AddPictureOptions(command);
    command.options.push_back({"result", 0, "FILE",
                            "where the result list goes (newest first, as the desktop program "
                            "saves it)",
                            "OUT.txt, or DIR.txt with --frames"});
    cli::AddTimelineOption(command);
    command.min_positional = 1;
    command.max_positional = 1;
    command.run = RunRender;
    return command;
}

}  // namespace

MONTAVO_COMMAND(RenderCommand());
