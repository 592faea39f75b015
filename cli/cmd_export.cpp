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
    // The name as given wins over the document's folder, so a file in the working directory hides
    // one of the same name beside the document.
    for (const std::string& path :
         {ToBackslashes(name), ToBackslashes(ExtractDir(document) + name)}) {
        std::error_code error;
        // The error_code overloads turn an unreadable or missing folder into "not a file" instead
        // of an exception. The result is absolute and normalised as text, so a part like "x/../"
        // drops out without following links.
        if (!path.empty() && fs::is_regular_file(path, error))
            return fs::absolute(path, error).lexically_normal().string();
    }
    return {};
}

// Where frei0r's plugins are looked for: FREI0R_PATH, else the usual folders.
bool HasCornerFilter()
{
    // A set FREI0R_PATH replaces the usual folders entirely. "/a:/b" gives two folders, while an
    // empty value gives none, so the answer is then false.
    std::vector<std::string> folders;
    if (const char* path = std::getenv("FREI0R_PATH")) {
        std::stringstream list(path);
        for (std::string folder; std::getline(list, folder, ':');)
            folders.push_back(folder);
    } else {
        // HOME may be unset, and a std::string must not be built from a null pointer.
        if (const char* home = std::getenv("HOME"))
            folders.push_back(std::string(home) + "/.frei0r-1/lib");
        folders.insert(folders.end(), {"/usr/local/lib/frei0r-1", "/usr/lib/frei0r-1",
                                       "/usr/lib/x86_64-linux-gnu/frei0r-1",
                                       "/usr/lib/aarch64-linux-gnu/frei0r-1"});
    }
    for (const std::string& folder : folders) {
        std::error_code error;
        // Only the presence of the plugin file on this machine is tested; it is not loaded.
        if (fs::is_regular_file(fs::path(folder) / "c0rners.so", error))
            return true;
    }
    return false;
}

// Gets the decisions either from a saved list or by running the rules, describes the document's
// sources, and lets TTimelineExport build the timeline that the chosen writer turns into text. The
// editor is opened in both cases, since step length, picture sizes and sources come from it.
int RunExport(const cli::Args& args)
{
    const cli::EditingOptions options = cli::ReadEditingOptions(args);
    const std::string& path = args.positional.at(0);
    const std::string format = args.Get("format");
    std::string names;
    const auto& formats = TTimelineExport::Formats();
    // Joins the names for the messages below: three names a, b and c become "a, b or c". Taking
    // them from Formats() keeps the messages in step with the formats there are.
    for (size_t i = 0; i < formats.size(); ++i)
        names += (i == 0 ? "" : i + 1 == formats.size() ? " or " : ", ") + std::string(formats[i].Name);
    if (format.empty())
        throw cli::UsageError("--format is required: " + names);
    const TTimelineExport::TFormat* writer = TTimelineExport::FindFormat(format);
    if (!writer)
        throw cli::UsageError("--format must be " + names + ", not '" + format + "'");
    const std::string output = args.Get("output");
    if (output.empty())
        throw cli::UsageError("-o OUT is required");
    const std::string list_path = args.Get("decisions");
    TTimelineExport::TRate rate;
    if (const std::string fps = args.Get("fps"); !fps.empty()) {
        // A numerator of 0 marks text that is no frame rate. Without --fps, rate keeps its default
        // value and is passed on like that.
        rate = TTimelineExport::ParseRate(fps);
        if (rate.Num == 0)
            throw cli::UsageError("--fps must be a frame rate such as 25, 24, 30, 29.97 (drop frame), "
                                  "29.97ndf or 30000/1001, not '" + fps + "'");
    }
    const std::string reels = args.Get("reel-names");
    // An empty value counts as cam, because only "ax" switches AxReels on further down.
    if (!reels.empty() && reels != "cam" && reels != "ax")
        throw cli::UsageError("--reel-names must be cam or ax, not '" + reels + "'");

    // Declared before the editor so that it outlives it: the decision handler below keeps a
    // reference to this vector.
    std::vector<TTimelineExport::TDecision> decisions;
    if (!list_path.empty()) {
        try {
            // Read before the document is opened, so an unusable list fails early. The error is
            // thrown again with the list's path, to tell it from a problem with DOC.
            decisions = TResultList::Read(cli::ReadResultList(list_path));
        } catch (const TError& error) {
            throw Exception(list_path + ": " + error.what());
        }
    }

    std::unique_ptr<TRTEditor> editor = cli::OpenEditor(path, options);
    // Set only when the rules are to decide, and before Initialize, so decisions from the saved
    // list and from the engine are not mixed.
    if (list_path.empty())
        editor->SetDecisionHandler([&](std::int32_t time, const TParameters& output_description) {
            decisions.push_back({time, output_description});
        });
    editor->Initialize(options.mode_index, options.step_ms, options.queue, options.detector_queue,
                       true, true, TExtendedSources::ReductionNone, TRTEditor::OutputOriginal);
    const std::int64_t step = editor->GetStepLength();
    // The step divides the end time further down and is the length of a frame, so zero must be
    // refused here.
    if (step <= 0)
        throw Exception(path + ": the step must be longer than 0 ms for a timeline");

    std::int64_t frames = 0;
    if (list_path.empty()) {
        // The rules decide as in decide; the frames are those render would write.
        TRun::TSettings settings = cli::RunSettings(*editor, options);
        settings.SkipPictures = true;
        settings.Sound = false;
        // No result list is attached, because the decisions arrive through the handler set above.
        TRun run(*editor, nullptr, settings);
        cli::InterruptGuard interrupt;
        // Lead steps run the editor but yield no output frame, so they are not counted. The
        // parameter named step hides the step length of the enclosing function inside this lambda.
        const bool finished = cli::RunSteps(run, [&](const TRun::TStep& step) {
            if (!step.Lead)
                ++frames;
        });
        // Returns before the output file is opened, so an interrupted run leaves an existing
        // project as it was.
        if (!finished) {
            std::fprintf(stderr, "montavo-cli export: interrupted at %d ms\n", editor->GetTime());
            return cli::kExitFailure;
        }
    } else {
        const std::int64_t end = cli::EndTime(*editor, options);
        // Rounded up, so a last partial step still counts as a frame: with a step of 40 ms, an end
        // at 1000 gives 25 frames and an end at 1001 gives 26. An end of 0 or less gives none.
        frames = end > 0 ? (end + step - 1) / step : 0;
    }

    std::vector<TTimelineExport::TSource> sources;
    // Source i of the editor is paired with record i of the document to find its file. A source
    // beyond the records, or one whose name is no file, gets an empty path.
    for (int i = 0; i < editor->Sources.Count(); ++i) {
        const TExtendedSource& source = editor->Sources[i];
        TTimelineExport::TSource s;
        s.Camera = source.Camera;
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
        // Set from what the opened source is really reading, not from what the document's record
        // says.
        s.Video = source.IsReading(TAVFile::StreamVideo);
        s.Audio = source.IsReading(TAVFile::StreamAudio);
        sources.push_back(std::move(s));
    }
    TTimelineExport::TSettings settings;
    settings.StepMs = static_cast<std::int32_t>(step);
    settings.Frames = frames;
    // Two sizes are passed on: the editor's frame size and, below, the size of its video format.
    // They are asked for separately and need not be equal.
    settings.FrameWidth = editor->GetFrameWidth();
    settings.FrameHeight = editor->GetFrameHeight();
    const TRTEditor::TVideoFormat video = editor->GetVideoFormat();
    settings.OutputWidth = video.Width;
    settings.OutputHeight = video.Height;
    // The file name without folder and extension: "examples/sample/lecture.xml" gives the title
    // "lecture".
    settings.Title = fs::path(editor->DocumentName).stem().string();
    settings.Corners = HasCornerFilter();
    settings.Rate = rate;
    settings.AxReels = reels == "ax";

    TTimelineExport timeline(std::move(sources), settings);
    // Has to come before Write and Shots(), which work on the built timeline. sources and
    // decisions are moved from and must not be used after this.
    timeline.Build(std::move(decisions));
    // The whole text is made before the output is opened, so an error while writing the project
    // text does not truncate an existing file.
    const std::string text = writer->Write(timeline);
    {
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        out << text;
        // Closed before the test, because a full disk may only show when the buffered rest is
        // flushed.
        out.close();
        if (!out)
            throw Exception(output + ": could not write the " + std::string(writer->What));
    }
    // Goes to standard error. The rate is read back from the timeline and not from the local rate,
    // which is only a default value when --fps was not given.
    std::fprintf(stderr, "export: %zu shots on %lld frames of %lld ms in %s, the timeline at %s frames a second\n",
                 timeline.Shots().size(), static_cast<long long>(frames),
                 static_cast<long long>(step), output.c_str(),
                 TTimelineExport::RateText(timeline.Settings().Rate).c_str());
    return cli::kExitOk;
}

cli::CommandSpec ExportCommand()
{
    cli::CommandSpec command;
    command.name = "export";
    command.summary = "write the edit as a Shotcut/MLT or Kdenlive project, OpenTimelineIO or a CMX 3600 EDL";
    command.usage = "[options] DOC --format mlt|kdenlive|otio|edl -o OUT";
    command.description =
        "Writes the edit of the event document DOC as a timeline of its source media, for "
        "editors that take a project over: with --format mlt an MLT XML project (Shotcut opens "
        "it, melt renders it): a producer per shot carrying that shot's filters (crop, corner "
        "pin for the rectified board through frei0r where it is installed, mirror, size and "
        "position for zooms, with keyframes) under the names Shotcut's Filters panel knows, "
        "the shots on a video track, fades, mixes and picture-in-picture on further tracks "
        "with transitions, the sound of the first source with sound on an audio track, text as "
        "text filters; with --format kdenlive the same as a Kdenlive project (its bin, its "
        "tracks, its effect names); with --format otio an OpenTimelineIO timeline (JSON) of "
        "the shots, the layers above them and the sound, the decisions' reasons as markers; "
        "with --format edl a CMX 3600 EDL of cuts and dissolves, one reel per camera (or AX "
        "reels named by their clips), the sound as one event on both audio channels, other "
        "effects as comments. The timeline runs at the sources' own frame rate (or --fps); "
        "the edit's steps are placed on the nearest frame, so nothing drifts however long it "
        "is. The decisions come from a "
        "result list (--decisions, as render and the desktop program's \"Save\" write it) or, "
        "without it, from running the rules as decide does with the same options. Frame N of "
        "the timeline is frame N of render's output.";
    command.example = "montavo-cli export examples/sample/lecture.xml --format mlt -o lecture.mlt "
                      "--decisions out/sample-lecture.mp4.txt";
    // "Required" is only help text here; RunExport itself refuses an empty format or output.
    command.options.push_back({"format", 0, "FORMAT", "mlt, kdenlive, otio or edl (required)", ""});
    command.options.push_back({"fps", 0, "RATE",
                               "the timeline's frame rate: 24, 25, 30, 29.97 (drop frame), "
                               "29.97ndf, 23.976, 30000/1001 ...",
                               "the first camera's"});
    command.options.push_back({"reel-names", 0, "cam|ax",
                               "EDL reels: CAM1, CAM2 ... per camera, or AX with the clip's name "
                               "(for editors that find the media by name)",
                               "cam"});
    command.options.push_back({"output", 'o', "OUT", "the file to write (required)", ""});
    command.options.push_back({"decisions", 0, "RESULT",
                               "take the decisions from this result list instead of running "
                               "the rules",
                               "run the rules"});
    // Adds the options that ReadEditingOptions reads, so the rules can be run with the same
    // settings as in decide.
    cli::AddEditingOptions(command);
    command.min_positional = 1;
    command.max_positional = 1;
    command.run = RunExport;
    return command;
}

}  // namespace

MONTAVO_COMMAND(ExportCommand());
