// montavo-cli export DOC --format mlt|edl -o OUT: the edit as a project other editors open.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/editing_options.h"
#include "editor/timelineexport.h"
#include "imaging/fstools.h"
#include "media/avfile.h"
#include "platform/exception.h"

namespace {

namespace fs = std::filesystem;

// The media file the editor opens for a source record: the name as given, then in the
// document's folder; empty when neither is a file (a camera).
std::string MediaPath(const std::string& name, const std::string& document)
{
    // The candidates are tried in order, so a name that resolves from the current directory wins
    // over one in the document's folder.
    for (const std::string& path :
         {ToBackslashes(name), ToBackslashes(ExtractDir(document) + name)}) {
        std::error_code error;
        // The error_code overload answers false for a path it can't examine instead of throwing,
        // so the loop moves on to the next candidate. The result is absolute, so it does not
        // depend on where the project is opened from.
        if (!path.empty() && fs::is_regular_file(path, error))
            return fs::absolute(path, error).lexically_normal().string();
    }
    return {};
}

// Where frei0r's plugins are looked for: FREI0R_PATH, else the usual folders.
bool HasCornerFilter()
{
    // A set FREI0R_PATH replaces the usual folders rather than adding to them: "/a:/b" searches
    // just /a and /b, and a set but empty value searches nothing.
    std::vector<std::string> folders;
    if (const char* path = std::getenv("FREI0R_PATH")) {
        std::stringstream list(path);
        for (std::string folder; std::getline(list, folder, ':');)
            folders.push_back(folder);
    } else {
        // getenv gives null when HOME is unset, and a std::string must not be built from null.
        if (const char* home = std::getenv("HOME"))
            folders.push_back(std::string(home) + "/.frei0r-1/lib");
        folders.insert(folders.end(), {"/usr/local/lib/frei0r-1", "/usr/lib/frei0r-1",
                                       "/usr/lib/x86_64-linux-gnu/frei0r-1",
                                       "/usr/lib/aarch64-linux-gnu/frei0r-1"});
    }
    for (const std::string& folder : folders) {
        std::error_code error;
        if (fs::is_regular_file(fs::path(folder) / "c0rners.so", error))
            return true;
    }
    return false;
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Exception(path + ": could not read the result list");
    // An empty file sets failbit on text, not on in, so it comes back as an empty string rather
    // than as an error.
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad())
        throw Exception(path + ": could not read the result list");
    return text.str();
}

// Works in stages: check the options, take the decisions from a list or from a run of the rules,
// count the frames, describe the sources, then build the timeline and write it. A missing or wrong
// --format or -o is refused before the editor is opened.
int RunExport(const cli::Args& args)
{
    const cli::EditingOptions options = cli::ReadEditingOptions(args);
    const std::string& path = args.positional.at(0);
    const std::string format = args.Get("format");
    if (format.empty())
        throw cli::UsageError("--format is required: mlt or edl");
    if (format != "mlt" && format != "edl")
        throw cli::UsageError("--format must be mlt or edl, not '" + format + "'");
    const std::string output = args.Get("output");
    if (output.empty())
        throw cli::UsageError("-o OUT is required");
    const std::string list_path = args.Get("decisions");

    // Declared before the editor so that it outlives it: the decision handler set below refers to
    // this vector.
    std::vector<TTimelineExport::TDecision> decisions;
    if (!list_path.empty()) {
        // The list is parsed before the editor is opened, so a bad one fails early and its error
        // gets the list's name in front.
        try {
            decisions = TTimelineExport::ReadResultList(ReadWhole(list_path));
        } catch (const TError& error) {
            throw Exception(list_path + ": " + error.what());
        }
    }

    std::unique_ptr<TRTEditor> editor = cli::OpenEditor(path, options);
    // The handler is set before Initialize and the first step so that no decision passes
    // unrecorded. With a result list it stays unset, as decisions is already filled and must not
    // get a second set.
    if (list_path.empty())
        editor->SetDecisionHandler([&](std::int32_t time, const TParameters& output_description) {
            decisions.push_back({time, output_description});
        });
    editor->Initialize(options.mode_index, options.step_ms, options.queue, options.detector_queue,
                       true, true, TExtendedSources::ReductionNone, TRTEditor::OutputOriginal);
    const std::int64_t step = editor->GetStepLength();
    // The end time is divided by the step further down, so zero has to be refused here.
    if (step <= 0)
        throw Exception(path + ": the step must be longer than 0 ms for a timeline");

    // With the rules running, the first steps only fill the two queues and give no output frame.
    // Queues of 5 and 10 make lead 15, so callbacks with n from 15 to 99 count 85 frames.
    std::int64_t frames = 0;
    if (list_path.empty()) {
        // The rules decide as in decide; the frames are those render would write.
        const std::int64_t lead =
            std::int64_t(editor->GetQueueLength()) + editor->GetDetectorQueueLength();
        cli::InterruptGuard interrupt;
        const bool finished = cli::RunSteps(*editor, options, [&](std::int64_t n) {
            // The picture and sound of each step are discarded; what the run leaves behind is the
            // decisions collected by the handler and the frame count.
            editor->Step(true, false);
            editor->PopPicture();
            editor->DropSound();
            if (n >= lead)
                ++frames;
        });
        if (!finished) {
            // Leaves before the output file is opened, so an earlier OUT keeps its content.
            std::fprintf(stderr, "montavo-cli export: interrupted at %d ms\n", editor->GetTime());
            return cli::kExitFailure;
        }
    } else {
        const std::int64_t end = cli::EndTime(*editor, options);
        // Rounds up so that a partly filled last step still gets its frame: with a 40 ms step,
        // 1000 ms gives 25 frames and 1001 ms gives 26. An end time of 0 or less gives none.
        frames = end > 0 ? (end + step - 1) / step : 0;
    }

    std::vector<TTimelineExport::TSource> sources;
    for (int i = 0; i < editor->Sources.Count(); ++i) {
        const TExtendedSource& source = editor->Sources[i];
        TTimelineExport::TSource s;
        s.Camera = source.Camera;
        // The loop counts the editor's sources, not the document's records, so an index past the
        // records gets an empty path, as a camera does.
        s.Path = i < int(editor->Document.sources.size())
                     ? MediaPath(editor->Document.sources[size_t(i)].FileName, editor->DocumentName)
                     : std::string();
        s.Offset = source.Offset;
        s.Length = source.Length;
        s.Rate = source.Rate;
        s.Scale = source.Scale;
        s.Width = source.Width;
        s.Height = source.Height;
        s.Loop = source.Loop != 0;
        s.Video = source.IsReading(TAVFile::StreamVideo);
        s.Audio = source.IsReading(TAVFile::StreamAudio);
        sources.push_back(std::move(s));
    }
    TTimelineExport::TSettings settings;
    settings.StepMs = static_cast<std::int32_t>(step);
    settings.Frames = frames;
    settings.FrameWidth = editor->GetFrameWidth();
    settings.FrameHeight = editor->GetFrameHeight();
    const TRTEditor::TVideoFormat video = editor->GetVideoFormat();
    settings.OutputWidth = video.Width;
    settings.OutputHeight = video.Height;
    // stem() drops the folder and the last extension: "week/part.1.xml" gives the title "part.1".
    settings.Title = fs::path(editor->DocumentName).stem().string();
    settings.Corners = HasCornerFilter();

    TTimelineExport timeline(std::move(sources), settings);
    // Build must run before the text and the shots are asked for. The decisions can be moved away
    // because no step follows that could add to them.
    timeline.Build(std::move(decisions));
    const std::string text = format == "mlt" ? timeline.Mlt() : timeline.Edl();
    {
        // The whole text exists before the file is truncated, so an exception while building it
        // leaves an existing file alone.
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing flushes the buffer, so the test after it also catches a write that fails at the
        // very end, as on a full disk.
        out.close();
        if (!out)
            throw Exception(output + ": could not write the " +
                            std::string(format == "mlt" ? "project" : "EDL"));
    }
    std::fprintf(stderr, "export: %zu shots on %lld frames of %lld ms in %s\n",
                 timeline.Shots().size(), static_cast<long long>(frames),
                 static_cast<long long>(step), output.c_str());
    return cli::kExitOk;
}

cli::CommandSpec ExportCommand()
{
    cli::CommandSpec command;
    command.name = "export";
    command.summary = "write the edit as an MLT project or a CMX 3600 EDL";
    command.usage = "[options] DOC --format mlt|edl -o OUT";
    command.description =
        "Writes the edit of the event document DOC as a timeline of its source media, for "
        "editors that take a project over: with --format mlt an MLT XML project (Shotcut and "
        "Kdenlive open it, melt renders it): one producer per source with the document's "
        "offsets, the shots on a video track, the sound of the first source with sound on an "
        "audio track, zooms and crops as affine and crop filters with keyframes, fades, mixes "
        "and picture-in-picture as further tracks with transitions, text as text filters and "
        "the rectified board through frei0r's corner filter where it is installed; with "
        "--format edl a CMX 3600 EDL of cuts and dissolves, one reel per camera, 1000 / step "
        "frames a second non-drop, other effects as comments. The decisions come from a "
        "result list (--decisions, as render and the desktop program's \"Save\" write it) or, "
        "without it, from running the rules as decide does with the same options. Frame N of "
        "the timeline is frame N of render's output.";
    command.example = "montavo-cli export examples/sample/lecture.xml --format mlt -o lecture.mlt "
                      "--decisions out/sample-lecture.mp4.txt";
    command.options.push_back({"format", 0, "FORMAT", "mlt or edl (required)", ""});
    command.options.push_back({"output", 'o', "OUT", "the file to write (required)", ""});
    command.options.push_back({"decisions", 0, "RESULT",
                               "take the decisions from this result list instead of running "
                               "the rules",
                               "run the rules"});
    cli::AddEditingOptions(command);
    // Exactly one positional argument is declared, which RunExport takes with at(0).
    command.min_positional = 1;
    command.max_positional = 1;
    command.run = RunExport;
    return command;
}

}  // namespace

MONTAVO_COMMAND(ExportCommand());
