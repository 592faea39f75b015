/*
 * Turns the command line of the editing commands into a loaded editor and a run that can be
 * interrupted. The Add functions declare what a command accepts; ReadEditingOptions then checks
 * the values and gathers them in an EditingOptions, from which OpenEditor sets process-wide output
 * and limits and loads the document. RunSettings works out from the opened sources where the run
 * ends, and RunSteps drives it, watching the flag that InterruptGuard's signal handler sets. Bad
 * option values raise UsageError, while rule sources and documents that cannot be used raise
 * Exception.
 */
#include "cli/editing_options.h"

#include <algorithm>
#include <cstdlib>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <fstream>
#include <iostream>

#include "cli/document_warnings.h"
#include "detectors/detector.h"
#include "editor/prologsources.h"
#include "editor/resultfile.h"
#include "editor/resultlist.h"
#include "events/hubsettings.h"
#include "media/avfile.h"
#include "media/camfile.h"
#include "media/fflog.h"
#include "platform/exception.h"
#include "platform/programpaths.h"
#include "platform/inifile.h"

namespace cli {

namespace {

// Shared between the signal handler and the normal code, so it has the one plain integer type that
// the language lets a handler write. InterruptGuard's constructor clears it.
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int)
{
    // Set before the rule step is stopped, so that code which sees the step break off already
    // finds the flag raised.
    g_interrupted = 1;
    TPrologBridge::Interrupt();  // a rule step that runs now stops too
}

struct ModeName {
    const char* name;
    int index;
};
// The names --mode accepts and the editor's index for each. The help text and the usage error in
// ReadEditingOptions list the names by hand, so a new mode has to be added there too.
constexpr ModeName kModes[] = {
    {"auto", TRTEditor::ModeAuto},
    {"half-rt", TRTEditor::ModeHalfRT},
    {"rt", TRTEditor::ModeRT},
    {"rt-detectors", TRTEditor::ModeRTDetectors},
    {"pregenerated", TRTEditor::ModePregenerated},
};

// Compares as long before narrowing, so a value too large for int is refused instead of wrapping.
// The fallback goes through the same check and must lie in the range too. The message leaves out
// an upper bound of INT_MAX: a lowest of 16 and a value of 8 give "must be a whole number from 16,
// not '8'".
int IntOption(const Args& args, const std::string& name, long fallback, long lowest,
              long highest = INT_MAX)
{
    const long value = args.GetInt(name, fallback);
    if (value < lowest || value > highest)
        throw UsageError("--" + name + " must be a whole number from " + std::to_string(lowest) +
                         (highest < INT_MAX ? " to " + std::to_string(highest) : std::string()) +
                         ", not '" + args.Get(name) + "'");
    return static_cast<int>(value);
}

}  // namespace

void AddPictureOptions(CommandSpec& command)
{
    command.options.push_back({"input-size", 0, "SIZE",
                            "original, half or quarter: the size the sources are read at",
                            "original"});
    command.options.push_back({"output-size", 0, "SIZE",
                            "original, half or quarter: the size the pictures are composed at",
                            "original"});
    command.options.push_back({"quality", 0, "LEVEL",
                            "low, standard, high or best: the resampling of the pictures",
                            "standard"});
}

void AddEditingOptions(CommandSpec& command)
{
    command.options.push_back({"mode", 0, "MODE",
                            "auto, half-rt, rt, rt-detectors or pregenerated; auto replays a "
                            "document's \"Output\" events when it has any and runs the rules "
                            "with all events known (half-rt) otherwise",
                            "auto"});
    // Kept in a function of its own so that a command which loads rules but edits nothing can take
    // these options alone.
    AddRuleSourceOptions(command);
    command.options.push_back({"step", 0, "MS",
                            "step length in milliseconds; below 0: the shortest frame duration "
                            "of the cameras",
                            "40"});
    command.options.push_back({"queue", 0, "N", "editing queue in steps: how far the decisions lag "
                                             "behind the sources",
                            "0"});
    command.options.push_back({"detector-queue", 0, "N", "detector queue in steps", "0"});
    command.options.push_back({"online", 0, "",
                            "in the mode rt-detectors, the face and slide-change detectors of "
                            "cameras 1 to 4 (the desktop program's \"Online\" box)",
                            "the position and presentation detectors"});
    command.options.push_back({"until", 0, "MS",
                            "stop when the decisions reach this time in milliseconds",
                            "until every source has ended"});
    command.options.push_back({"verbose", 'v', "", "show the rule engine's own output, the "
                                                "detectors' console lines and all of FFmpeg's "
                                                "messages on standard error",
                            "quiet: FFmpeg's warnings and errors, each kind once per file"});
    command.options.push_back(AllowMissingSourcesOption());
    command.options.push_back({"quiet", 'q', "", "do not warn about what of the document the loader or the rules ignore (montavo-cli check)", ""});
    AddConfigOption(command);
}

void AddRuleSourceOptions(CommandSpec& command)
{
    // The closing true marks the option as repeatable; ReadRuleSources collects its values with
    // GetAll.
    command.options.push_back({"rules", 0, "SOURCE",
                            "a rule source, loaded in the order given: \"Built in 0\" for the "
                            "built-in rule base, or a Prolog file",
                            "\"Built in 0\" and the default configuration shipped with the program (rules/default-config.pl beside it, or share/montavo/rules when installed)", true});
    command.options.push_back({"add-rules", 0, "FILE",
                               "a rule file loaded after the rule sources of --rules (or the "
                               "default ones), in the order given",
                               "none", true});
    command.options.push_back({"step-timeout", 0, "MS",
                               "longest time one rule step may take; past it the run fails "
                               "(half-rt) or the step is skipped (rt, rt-detectors); 0: no limit",
                               "10000"});
    // The default is kept in bytes and shown in megabytes: shifting right by 20 divides by
    // 1048576, so 1073741824 bytes are shown as 1024.
    command.options.push_back({"rules-memory", 0, "MB",
                               "most memory the rule engine may use for its stacks and for the "
                               "clauses the rules hold; past it the run fails",
                               std::to_string(TPrologBridge::DefaultMemoryBytes() >> 20)});
}

void CheckRuleSources(const std::vector<std::string>& sources)
{
    for (const std::string& source : sources) {
        // With an error code the file test does not throw: a path that cannot be examined, such as
        // one in an unreadable folder, ends in the same "not found" message as a missing one.
        std::error_code error;
        if (!TPrologSources::IsBuiltIn(source) && !std::filesystem::is_regular_file(source, error))
            throw Exception(source + ": rule source not found");
    }
}

std::vector<std::string> ReadRuleSources(const Args& args)
{
    // --rules replaces the default sources, whereas --add-rules extends whichever list is in
    // force. With only --add-rules x.pl the result is the two defaults followed by x.pl.
    std::vector<std::string> rules = args.Has("rules") ? args.GetAll("rules") : DefaultRuleSources();
    if (args.Has("add-rules"))
        for (const std::string& file : args.GetAll("add-rules"))
            rules.push_back(file);
    return rules;
}

TPrologBridge::TLimits ReadRuleLimits(const Args& args)
{
    TPrologBridge::TLimits limits;
    limits.step_timeout_ms = IntOption(args, "step-timeout", limits.step_timeout_ms, 0);
    // Read only when given, because the fallback of 0 would fail the lower bound of 16. The value
    // is widened to 64 bits before the shift: 4096 MB is 4294967296 bytes, which no longer fits a
    // 32-bit int.
    if (args.Has("rules-memory"))
        limits.memory_bytes = std::int64_t(IntOption(args, "rules-memory", 0, 16)) << 20;
    return limits;
}

void AddConfigOption(CommandSpec& command)
{
    command.options.push_back({"config", 0, "FILE",
                               "configuration file of the desktop program; its \"Hub\" section "
                               "(Host, Port, ConnectTimeout_ms, ReceiveTimeout_ms, "
                               "MaxAnswer_bytes) sets the event server for \"*HUB*\" documents",
                               "none: 127.0.0.1:4000"});
}

THubSettings ConfigHubSettings(const Args& args)
{
    // Without the option the hub settings keep their default values.
    if (!args.Has("config"))
        return {};
    const std::string path = args.Get("config");
    std::error_code error;
    // Tested before the file is read, so that a mistyped name is reported as a usage error and
    // does not pass for a configuration without settings.
    if (!std::filesystem::is_regular_file(path, error))
        throw UsageError("--config names no file: '" + path + "'");
    return ReadHubSettings(platform::TIniFile(path));
}

EditingOptions ReadEditingOptions(const Args& args)
{
    EditingOptions options;
    if (args.Has("mode")) {
        const std::string mode = args.Get("mode");
        bool known = false;
        // The mode stays at ModeAuto unless a name matches exactly, upper and lower case included.
        for (const ModeName& m : kModes)
            if (mode == m.name) {
                options.mode_index = m.index;
                known = true;
            }
        if (!known)
            throw UsageError("--mode must be auto, half-rt, rt, rt-detectors or pregenerated, "
                             "not '" + mode + "'");
    }
    options.rules = ReadRuleSources(args);
    options.rule_limits = ReadRuleLimits(args);
    // Not read through IntOption, since the range has a hole at 0. Negative values pass and ask
    // for the cameras' shortest frame duration; either way the size is limited to 3600000 ms, one
    // hour.
    const long step = args.GetInt("step", 40);
    if (step == 0 || step < -3600000 || step > 3600000)
        throw UsageError("--step must be a number of milliseconds other than 0, not '" +
                         args.Get("step") + "'");
    options.step_ms = static_cast<int>(step);
    options.queue = IntOption(args, "queue", 0, 0, TRTEditor::kMaxQueueLength);
    options.detector_queue = IntOption(args, "detector-queue", 0, 0, TRTEditor::kMaxQueueLength);
    // Left unset when the option is missing, which keeps "no end given" apart from --until 0, a
    // valid end at time 0.
    if (args.Has("until"))
        options.until_ms = IntOption(args, "until", 0, 0);
    options.online = args.Has("online");
    options.verbose = args.Has("verbose");
    options.allow_missing_sources = args.Has("allow-missing-sources");
    options.quiet = args.Has("quiet");
    options.result_path = args.Get("result");
    options.hub = ConfigHubSettings(args);
    return options;
}

std::vector<std::string> DefaultRuleSources()
{
    // The order matters, as sources are loaded in the order listed: the built-in rule base comes
    // first and the configuration after it.
    return {std::string(TPrologSources::Prefix()) + "0",
            (platform::ShareFolder() / "rules" / "default-config.pl").string()};
}

std::string ReadResultList(const std::string& path)
{
    // Binary mode hands the bytes on unchanged, line ends included.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Exception(path + ": could not read the result list");
    std::stringstream text;
    // Copies the whole file in one go. An empty file only marks the string stream as failed, so
    // the caller gets an empty string and no exception.
    text << in.rdbuf();
    if (in.bad())
        throw Exception(path + ": could not read the result list");
    return text.str();
}

// Makes the editor in a fixed order: rule sources are checked before anything is set up, output
// and limits are set before the document is opened, and the checks on the opened document follow.
// The static setters act on the whole process, so the options of the latest call hold for other
// editors as well.
std::unique_ptr<TRTEditor> OpenEditor(const std::string& path, const EditingOptions& options)
{
    CheckRuleSources(options.rules);
    // Set ahead of OpenDocument so that messages about sources that fail while it opens them
    // already reach standard error.
    TExtendedSources::SetDiagnosticOutput(&std::cerr);
    RouteDetectorOutput(options.verbose);
    fflog::Install();
    fflog::SetVerbose(options.verbose);
    TPrologBridge::SetLimits(options.rule_limits);
    auto editor = std::make_unique<TRTEditor>(options.hub);
    editor->SetOnline(options.online);
    // The sources, their order included, are in place before the document is opened.
    editor->RuleSources = options.rules;
    editor->SetRuleOutput(options.verbose ? TPrologBridge::TOutput::StandardError
                                          : TPrologBridge::TOutput::Nothing);
    try {
        // Wrapped so that the text starts with the path, whatever standard exception the loading
        // raised.
        editor->OpenDocument(path);
    } catch (const std::exception& error) {
        throw Exception(path + ": " + error.what());
    }
    try {
        // Opening can succeed although the events were not read completely, so this is asked
        // separately. It has its own handler because the error is caught as TError and its text
        // taken from Message().
        editor->Document.CheckComplete();
    } catch (const TError& error) {
        throw Exception(path + ": " + error.Message());
    }
    // Comes before the check for pictures because it can name the source that failed, while
    // RefuseNoPictures passes a document as soon as one source did not open.
    if (!options.allow_missing_sources)
        RefuseMissingSources(path, editor->Sources);
    RefuseNoPictures(path, editor->Sources);
    // Last, so that a refused document gives its error alone, without warnings in front of it.
    if (!options.quiet) WarnAboutDocument(path, *editor);
    return editor;
}

OptionSpec AllowMissingSourcesOption()
{
    return {"allow-missing-sources", 0, "",
            "carry on when a source's file does not open, showing it as a camera that gives "
            "no pictures",
            "such a source fails the command"};
}

void RefuseMissingSources(const std::string& path, const TExtendedSources& sources)
{
    // Stops at the first source, in index order, with text in NotOpened; that text goes into the
    // message as it stands.
    for (int i = 0; i < sources.Count(); ++i)
        if (!sources[i].NotOpened.empty())
            throw Exception(path + ": source " + sources[i].NotOpened +
                            "; --allow-missing-sources carries on without it");
}

void RefuseNoPictures(const std::string& path, const TExtendedSources& sources)
{
    // A source let through by --allow-missing-sources stands as a camera without pictures.
    for (int i = 0; i < sources.Count(); ++i)
        if (!sources[i].NotOpened.empty()) return;
    int width = 0, height = 0;
    if (!sources.GetOutputSize(width, height))
        throw Exception(path + ": no source with pictures");
}

void RouteDetectorOutput(bool verbose)
{
    if (verbose)
        TDetector::SetDiagnosticOutput(&std::cerr);
    else
        TDetector::SilenceDiagnostics();
}

std::int32_t EndTime(const TRTEditor& editor, const EditingOptions& options)
{
    // Tests whether a time was given, not its value, so --until 0 gives 0 and not the end of the
    // sources.
    return options.until_ms ? *options.until_ms : editor.Sources.GetEndTime();
}

// The result is a position in choices, so callers must keep that list in the order of the values
// they map it to. Matching is exact, and fallback is returned without being checked against the
// list.
int ChoiceOption(const Args& args, const std::string& name,
                 const std::vector<std::string>& choices, int fallback)
{
    if (!args.Has(name))
        return fallback;
    const std::string value = args.Get(name);
    for (size_t i = 0; i < choices.size(); ++i)
        if (value == choices[i])
            return static_cast<int>(i);
    std::string all;
    // Joins the names as a sentence would: low, high and best become "low, high or best", and a
    // single choice stands alone.
    for (size_t i = 0; i < choices.size(); ++i)
        all += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
    throw UsageError("--" + name + " must be " + all + ", not '" + value + "'");
}

TRun::TSettings RunSettings(const TRTEditor& editor, const EditingOptions& options)
{
    TRun::TSettings settings;
    settings.End = TRun::TEnd::Decided;
    settings.UntilMs = options.until_ms;
    // Sources that loop never end (OpenEditor refused a document without pictures).
    if (!options.until_ms && editor.Sources.AllFinished())
        throw Exception("no source with pictures ends; --until sets an end");
    // Past the end of every source there is nothing but black to show.
    bool endless = false;
    // A looping or live source counts only while its video stream is being read; one that gives
    // nothing but sound does not keep the picture going.
    for (int i = 0; i < editor.Sources.Count(); ++i)
        endless = endless || ((editor.Sources[i].Loop || editor.Sources[i].Live) &&
                              editor.Sources[i].IsReading(TAVFile::StreamVideo));
    const std::int32_t end_ms = editor.Sources.GetEndTime();
    // Only when the sources have a real end can --until lie beyond it. With sources ending at
    // 60000 ms and --until 90000 the warning is printed and the limit dropped, so the run ends
    // with the sources; with --until 50000 the limit stays.
    if (options.until_ms && !endless && !editor.Sources.AllFinished() && *options.until_ms > end_ms) {
        std::fprintf(stderr, "montavo-cli: warning: --until %d ms is after the end of every "
                             "source (%d ms); the run stops there\n",
                     int(*options.until_ms), int(end_ms));
        settings.UntilMs.reset();
    }
    return settings;
}

bool RunSteps(TRun& run, const std::function<void(TRun::TStep&)>& handle)
{
    // Calls Stop on each way out: the normal end, an interrupt, and an exception from a step or
    // from handle. It is made before Start, so a Start that throws is followed by Stop as well.
    struct TStopper {
        TRun& run;
        ~TStopper() { run.Stop(); }
    } stopper{run};
    run.Start();
    while (!run.Ended()) {
        // Looked at between steps, so a step that has begun is finished or broken off by the rule
        // engine before the loop leaves.
        if (InterruptGuard::Interrupted())
            return false;
        run.Next(handle);
    }
    return true;
}

void WriteResultList(const std::string& path, const TRTEditor::TResultList& list)
{
    if (!TResultList::Save(path, list))
        throw Exception(path + ": could not write the result list");
}

KeepOnError::~KeepOnError()
{
    // Compares with the count taken at construction instead of with zero, so the guard also works
    // inside a destructor that runs during unwinding. Built at 0 and destroyed at 1, it calls
    // keep_; built at 1 and left normally at 1, it does not.
    if (std::uncaught_exceptions() <= exceptions_)
        return;
    // Nothing may leave this destructor: a second exception during unwinding would end the
    // process.
    try {
        keep_();
    } catch (...) {
    }
}

InterruptGuard::InterruptGuard()
{
    // Cleared before the handlers are installed; done afterwards, it could wipe out a signal that
    // had just arrived.
    g_interrupted = 0;
    // Zeroed, so SA_RESTART is not set and a blocking system call that a signal interrupts can
    // return with EINTR instead of carrying on.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_int_);
    sigaction(SIGTERM, &action, &previous_term_);
    sigaction(SIGHUP, &action, &previous_hup_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous_pipe_);
}

InterruptGuard::~InterruptGuard()
{
    // Once the stop has begun, further signals must not change its exit status.
    if (g_interrupted != 0)
        return;
    // Reached only when no signal came. Each saved action goes back to the signal it was taken
    // from.
    sigaction(SIGINT, &previous_int_, nullptr);
    sigaction(SIGTERM, &previous_term_, nullptr);
    sigaction(SIGHUP, &previous_hup_, nullptr);
    sigaction(SIGPIPE, &previous_pipe_, nullptr);
}

// Static, so that RunSteps can ask without being handed the guard.
bool InterruptGuard::Interrupted() { return g_interrupted != 0; }

}  // namespace cli
