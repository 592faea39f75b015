// montavo-cli render DOC -o OUT: the edited recording as a media file (or numbered bitmaps).

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/command.h"
#include "cli/editing_options.h"
#include "cli/timeline_option.h"
#include "editor/resultfile.h"
#include "editor/resultlist.h"
#include "imaging/img.h"
#include "imaging/wave.h"
#include "media/bmpfile.h"
#include "media/encoder.h"
#include "platform/exception.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Rounds to the nearest second and treats negative times as 0. Minutes aren't split into hours:
// 3725.4 becomes 3725 and prints as 62:05.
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
    // Asks about standard error, not standard output, because that is where the progress goes;
    // redirecting the one leaves the other's form unchanged.
    Progress(std::int32_t end_ms) : end_ms_(end_ms), terminal_(isatty(STDERR_FILENO) == 1) {}

    void Update(std::int64_t done_ms, std::int64_t frames, bool last = false)
    {
        const Clock::time_point now = Clock::now();
        // The rate of the last few seconds: the first steps, which fill the queues, say
        // nothing of the speed to come.
        if (window_.empty() || now - window_.back().when >= std::chrono::milliseconds(250))
            window_.push_back({now, frames, done_ms});
        while (window_.size() > 2 && now - window_[1].when >= kWindow)
            window_.pop_front();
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
        const TSample& first = window_.front();
        const double elapsed = std::chrono::duration<double>(now - first.when).count();
        const double fps = elapsed > 0 ? double(frames - first.frames) / elapsed : 0.0;
        // Seconds of output made in a second, over the same window.
        const double speed = elapsed > 0 ? (done_ms - first.done_ms) / 1000.0 / elapsed : 0.0;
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
        if (end_ms_ > 0 && done_ms > 0 && speed > 0) {
            const double left = (end_s - done_s) / speed;
            text += ", " + Clock_mmss(left) + " left";
        }
        return bar ? text + "   " : "render: " + text;
    }

    struct TSample {
        Clock::time_point when;
        std::int64_t frames;
        std::int64_t done_ms;
    };
    static constexpr std::chrono::seconds kWindow{5};

    std::int32_t end_ms_;
    bool terminal_;
    std::deque<TSample> window_{{Clock::now(), 0, 0}};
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
        // The error code only keeps these calls from throwing. What decides is whether the folder
        // is there afterwards, so one that already existed is fine.
        std::error_code error;
        fs::create_directories(folder, error);
        if (!fs::is_directory(folder, error))
            throw Exception(folder + ": could not create the folder");
        file_.SetVideoFormat(format.Width, format.Height, format.Rate, format.Scale);
        const std::string first = (fs::path(folder) / "frame000000.bmp").string();
        try {
            file_.Open(first, TAVFile::ModeWrite, TAVFile::StreamVideo, true);
        } catch (const std::exception& e) {
            // The backend's message is passed on with the path in front, so the user sees which
            // file it concerns.
            throw Exception(first + ": " + e.what());
        }
        folder_ = folder;
    }
    // Closing happens here alone, so whoever owns the writer finishes the sequence by destroying
    // it, as RunRender does with reset().
    ~FrameWriter() { file_.Close(); }

    void Put(const TImg& picture)
    {
        const uint8_t* data = picture.Data;
        // PutFrame gets a bare pointer without a stride, so rows must follow each other without
        // gaps. With a width of 3 and a stride of 16, 12 bytes of each row are copied and 4
        // skipped. Pictures already packed go through without a copy.
        if (picture.Stride != picture.Width * 4) {
            // A member rather than a local, so later pictures of the same size reuse the memory.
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

bool IsStream(const std::string& url) { return url.find("://") != std::string::npos; }

// With --verbose, how each output fared: its pictures, those dropped while a stream was away
// or behind, and the latency from the read of a picture's source frames to its packet
// written.
void PrintOutputStates(const TEncoder& encoder)
{
    for (const TEncoder::TOutputState& state : encoder.OutputStates())
        std::fprintf(stderr,
                     "montavo-cli render: %s: %lld pictures, %lld dropped, %.1f MB; latency from "
                     "the read to the packet written %.0f ms on average, %.0f ms at most\n",
                     state.Url.c_str(), static_cast<long long>(state.VideoPackets),
                     static_cast<long long>(state.Dropped), double(state.Bytes) / 1e6,
                     state.LatencyMeanMs, state.LatencyMaxMs);
}

// Every -o with its container: --format once for all of them, or once for each in order.
std::vector<TEncoder::TOutput> Outputs(const cli::Args& args)
{
    const std::vector<std::string> urls = args.GetAll("output");
    const std::vector<std::string> formats = args.GetAll("format");
    if (!formats.empty() && formats.size() != 1 && formats.size() != urls.size())
        throw cli::UsageError("--format is given once for every -o, or once for all of them");
    std::vector<TEncoder::TOutput> outputs;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        TEncoder::TOutput output{urls[i], formats.empty() ? std::string() : formats[formats.size() == 1 ? 0 : i]};
        if (!TEncoder::KnowsContainer(output))
            throw cli::UsageError("-o " + output.Url +
                                  (output.Format.empty() ? ": no container format for that extension"
                                                         : ": no container format " + output.Format));
        outputs.push_back(output);
    }
    return outputs;
}

int RunRender(const cli::Args& args)
{
    const cli::EditingOptions options = cli::ReadEditingOptions(args);
    const std::string& path = args.positional.at(0);
    const std::vector<TEncoder::TOutput> outputs = Outputs(args);
    const std::string frames = args.Get("frames");
    if (outputs.empty() == frames.empty())
        throw cli::UsageError("give either -o OUT or --frames DIR");
    // The result list goes beside the first file written (a stream has no place for it).
    std::string output;
    for (const TEncoder::TOutput& o : outputs)
        if (output.empty() && !IsStream(o.Url))
            output = o.Url;
    if (!outputs.empty() && output.empty() && options.result_path.empty())
        throw cli::UsageError("-o: every output is a stream; --result FILE keeps the result list");
    TEncoder::TSettings live_settings;
    if (args.Has("bitrate")) {
        live_settings.BitRate = TEncoder::ParseBitRate(args.Get("bitrate"));
        if (live_settings.BitRate <= 0)
            throw cli::UsageError("--bitrate must be bits a second (as 2500k or 4M), not '" +
                                  args.Get("bitrate") + "'");
    }
    if (args.Has("keyframe-interval")) {
        const std::string text = args.Get("keyframe-interval");
        char* end = nullptr;
        live_settings.KeyframeSeconds = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != 0 || !(live_settings.KeyframeSeconds > 0) ||
            live_settings.KeyframeSeconds > 3600)
            throw cli::UsageError("--keyframe-interval must be seconds above 0, not '" + text + "'");
    }
    const int input_size = cli::ChoiceOption(args, "input-size", {"original", "half", "quarter"}, 0);
    const int output_size = cli::ChoiceOption(args, "output-size", {"original", "half", "quarter"}, 0);
    const int quality = cli::ChoiceOption(args, "quality", {"low", "standard", "high", "best"}, 1) - 1;
    const std::string result_path =
        !options.result_path.empty() ? options.result_path : (outputs.empty() ? frames : output) + ".txt";

    // Signals only ask for the orderly stop from here on, also while the editor shuts down.
    cli::InterruptGuard interrupt;
    std::unique_ptr<TRTEditor> editor = cli::OpenEditor(path, options);
    int mode = options.mode_index;
    if (const std::string list = args.Get("decisions"); !list.empty()) {
        // A saved result list (the desktop program's "Save", a render's list) is replayed.
        if (args.Has("mode") && mode != TRTEditor::ModePregenerated)
            throw cli::UsageError("--decisions replays a result list: --mode must be pregenerated or left out");
        const std::string text = cli::ReadResultList(list);
        try {
            TResultList::ReplaceOutputs(editor->Document, TResultList::Read(text));
        } catch (const TError& error) {
            throw Exception(list + ": " + error.what());
        }
        mode = TRTEditor::ModePregenerated;
    }
    TRTEditor::TResultList results;
    editor->SetResultList(&results);
    // Every event is known before a render starts, so the rules of mode Half RT can run
    // ahead of the pictures on a thread of their own.
    editor->SetDecisionsAhead(true);
    // For the same reason every source can read its pictures ahead on a thread of its own.
    editor->SetReadAhead(true);
    editor->Initialize(mode, options.step_ms, options.queue, options.detector_queue,
                       true, true, input_size, output_size);
    editor->SetQuality(quality);

    const TRTEditor::TVideoFormat video = editor->GetVideoFormat();
    const TRTEditor::TAudioFormat audio = editor->GetAudioFormat();
    const bool with_video = editor->IsVideoOn() && video.Width > 0 && video.Height > 0;
    const bool with_sound = editor->IsSoundOn() && !outputs.empty();
    // Before the output is made: a run that cannot end leaves no file.
    TRun::TSettings settings = cli::RunSettings(*editor, options);

    // Live, the steps keep to the wall clock as "Sync" does; a late one skips the next.
    bool streams = false;
    for (const TEncoder::TOutput& o : outputs)
        streams = streams || IsStream(o.Url);
    const bool live = args.Has("live") || TRun::HasLiveSource(*editor);
    std::unique_ptr<TEncoder> encoder;
    std::unique_ptr<FrameWriter> writer;
    if (!outputs.empty()) {
        TEncoder::TSettings settings = live_settings;
        settings.ZeroLatency = live;
        settings.StreamState = [](const std::string& line) {
            std::fprintf(stderr, "montavo-cli render: %s\n", line.c_str());
        };
        // A viewer joining a stream waits for the next key frame.
        if (settings.KeyframeSeconds == 0 && (live || streams))
            settings.KeyframeSeconds = 2;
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
        // Written so that a render killed at any moment leaves a file that plays.
        settings.Fragmented = true;
        encoder = std::make_unique<TEncoder>();
        encoder->Open(outputs, settings);
        // Plain camera shots go to the encoder in the decoder's own format.
        editor->SetPassDecoded(
            [encoder = encoder.get()](const TImg& picture) { return encoder->TakesDecoded(picture); });
    } else {
        writer = std::make_unique<FrameWriter>(frames, video);
    }

    // The first D / step steps show times before 0 (the decisions lag by D); the file starts
    // with the first decided step, and the run goes on for as long after the end.
    settings.Sound = with_sound;
    settings.FromFirstDecision = true;
    if (live) {
        settings.Pacing = TRun::TPacing::Sync;
        settings.WaitForClock = true;
    }
    TRun run(*editor, &results, settings);
    // A skipped step composes no picture: the last one is shown again, so that the output
    // keeps one picture per frame period.
    std::unique_ptr<TImg> last_picture;
    auto put_picture = [&](std::unique_ptr<TImg> picture, std::int64_t read_ms) {
        // A picture composed anew is measured from the read of its source frames.
        if (picture && encoder)
            encoder->NoteRead(Clock::time_point(std::chrono::milliseconds(read_ms)));
        if (!live && encoder) {
            encoder->PutVideo(std::move(picture));
            return;
        }
        if (!live) {
            writer->Put(*picture);
            return;
        }
        if (picture) {
            last_picture = std::move(picture);
        } else if (!last_picture) {
            last_picture = std::make_unique<TImg>(video.Width, video.Height);
            std::fill_n(last_picture->Data, std::size_t(last_picture->Stride) * std::size_t(video.Height),
                        std::uint8_t(0));
        }
        if (encoder)
            encoder->PutVideo(*last_picture);
        else
            writer->Put(*last_picture);
    };
    const std::int64_t step_ms = editor->GetStepLength();
    std::int64_t written = 0;
    auto put_sound = [&](const std::unique_ptr<TWave>& wave) {
        if (wave && wave->SampleFrames() > 0)
            encoder->PutAudio(wave->Data, wave->SampleFrames());
    };

    // The decisions go to the result list as they are made, so a kill leaves them too.
    TResultFile result_file(result_path);
    Progress progress(cli::EndTime(*editor, options));
    bool finished = false;
    try {
        finished = cli::RunSteps(run, [&](TRun::TStep& step) {
            result_file.Append(results);
            if (step.Lead)
                return;
            if (with_video && (step.Picture || live))
                put_picture(std::move(step.Picture), step.ReadMs);
            put_sound(step.Sound);
            ++written;
            progress.Update(written * step_ms, written);
        });
        put_sound(run.FinalSilence());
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
            result_file.Finish(results);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "montavo-cli render: %s\n", error.what());
        }
        throw;
    }
    progress.Update(written * step_ms, written, true);
    if (options.verbose && encoder)
        PrintOutputStates(*encoder);
    if (live && run.Skipped() > 0)
        std::fprintf(stderr, "montavo-cli render: %lld of %lld steps came late and were skipped\n",
                     static_cast<long long>(run.Skipped()), static_cast<long long>(run.Steps()));

    result_file.Finish(results);
    cli::WriteTimelineIfAsked(args, results, editor->GetTime() - editor->GetDecisionDelay());
    if (!finished) {
        std::fprintf(stderr, "montavo-cli render: interrupted; %s holds the first %.1f s\n",
                     (outputs.empty() ? frames : output.empty() ? outputs.front().Url : output).c_str(),
                     written * step_ms / 1000.0);
        return cli::kExitFailure;
    }
    return cli::kExitOk;
}

cli::CommandSpec RenderCommand()
{
    cli::CommandSpec command;
    command.name = "render";
    command.summary = "edit a document's recording into a media file";
    command.usage = "[options] DOC (-o OUT... | --frames DIR)";
    command.description =
        "Opens the event document DOC with its media and runs the real-time editor as fast as "
        "it can, encoding every composed picture and sound block: H.264 and AAC in MP4 by "
        "default, the container (and, where it takes neither, its own codecs) from OUT's "
        "extension, at 1000 / step frames per second. -o may be given more than once (a "
        "recording and a stream): the pictures and sound are encoded once and go to every output, "
        "each written on a thread of its own. A stream that cannot be reached, stalls for 5 s or "
        "is lost is tried again (after 1 s, then twice as long each time up to 30 s, from a key "
        "frame on) while the edit and the other outputs go on, and each change is said once on "
        "standard error; a file that cannot be created fails the render. With --verbose each "
        "output's pictures, those a stream dropped and the latency from the read of a picture's "
        "source frames to its packet written are shown at the end. The file starts at the recording's time "
        "0: the first decided step. --frames writes numbered 32-bit bitmaps into DIR instead "
        "(frame000000.bmp on, with a parameter file; no sound). The result list is written "
        "beside the output (OUT with \".txt\" appended) unless --result says where. Progress "
        "goes to standard error: a bar on a terminal, otherwise a line per ten seconds of "
        "output. --live keeps to the wall clock (the default with a live camera): a step that "
        "comes late skips the next ones, whose picture is the last one again, and the sound "
        "goes on without a gap. Ctrl-C, SIGTERM and SIGHUP stop the run and finish the file, "
        "which stays playable (exit status 1). While the run goes on, an MP4 or MOV file is "
        "written in fragments of a quarter second (a killed render leaves a file that plays up "
        "to the encoder's last pictures, and the result list up to then), and made an ordinary "
        "file with its index in front at the end; OUT.lock beside it refuses a second render "
        "into the same file, and the file removed or replaced while it is written fails the "
        "render. An error of the rules shows the engine's message and fails the command.";
    command.example = "montavo-cli render --queue 5 --output-size half examples/lecture.xml -o lecture.mp4";
    command.options.push_back({"output", 'o', "OUT",
                            "the media file or stream to write, given once for each (this or "
                            "--frames is required): a file, rtmp:// or rtmps:// (FLV), srt:// or "
                            "udp:// (MPEG-TS), rtp:// (MPEG-TS in RTP), or a .m3u8 playlist (HLS)",
                            "", true});
    command.options.push_back({"format", 0, "FORMAT",
                            "the container instead of the one of OUT's extension or protocol "
                            "(once for all -o, or once for each)",
                            "", true});
    command.options.push_back({"bitrate", 0, "RATE", "video bits a second (as 2500k or 4M) instead of a constant quality", ""});
    command.options.push_back({"keyframe-interval", 0, "SECONDS", "time between key frames",
                            "2 with --live or a stream, else the encoder's own"});
    command.options.push_back({"decisions", 0, "RESULT",
                               "render the decisions of this result list (as the desktop program's "
                               "\"Save\" and render write it) instead of running the rules",
                               "run the rules"});
    command.options.push_back({"frames", 0, "DIR", "write numbered .bmp pictures into DIR instead of -o",
                            ""});
    command.options.push_back({"live", 0, "",
                            "keep to the wall clock as \"Sync\" does: a step that comes late "
                            "skips the next ones, whose picture is the last one again",
                            "on with a live camera among the sources"});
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
