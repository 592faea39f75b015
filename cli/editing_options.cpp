/*
 * Turns parsed command-line arguments into editing options, opens a document in an editor with
 * them and drives that editor step by step to its end. Control passes from ReadEditingOptions to
 * OpenEditor and then RunSteps, whose loop asks the interrupt flag and RunEnd before it calls the
 * caller's step. RunEnd takes the queue lengths and the sources' end when it is built, so the
 * editor has to be set up completely before RunSteps. The interrupt flag is one per process, and
 * signals reach it only once an InterruptGuard has installed its handler.
 */
#include "cli/editing_options.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "detectors/detector.h"
#include "editor/prologsources.h"
#include "events/hubsettings.h"
#include "media/avfile.h"
#include "media/camfile.h"
#include "platform/exception.h"
#include "platform/programpaths.h"
#include "platform/inifile.h"

namespace cli {

namespace {

// sig_atomic_t is the type a signal handler may write while other code reads it, and volatile
// makes the stepping loop load it afresh on each check.
volatile std::sig_atomic_t g_interrupted = 0;

// Does nothing but store the flag, since very little else is allowed inside a signal handler; the
// loop in RunSteps acts on it later.
void OnInterrupt(int) { g_interrupted = 1; }

struct ModeName {
    const char* name;
    int index;
};
constexpr ModeName kModes[] = {
    {"auto", TRTEditor::ModeAuto},
    {"half-rt", TRTEditor::ModeHalfRT},
    {"rt", TRTEditor::ModeRT},
    {"rt-detectors", TRTEditor::ModeRTDetectors},
    {"pregenerated", TRTEditor::ModePregenerated},
};

// Checks the range while the value is still a long, so that the cast to int cannot cut it. With
// lowest 0, "--queue -1" ends in "--queue must be a whole number from 0, not '-1'".
int IntOption(const Args& args, const std::string& name, long fallback, long lowest)
{
    const long value = args.GetInt(name, fallback);
    if (value < lowest || value > INT_MAX)
        throw UsageError("--" + name + " must be a whole number from " + std::to_string(lowest) +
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
    command.options.push_back({"rules", 0, "SOURCE",
                            "a rule source, loaded in the order given: \"Built in 0\" for the "
                            "built-in rule base, or a Prolog file",
                            "\"Built in 0\" and the default configuration shipped with the program (rules/default-config.pl beside it, or share/montavo/rules when installed)", true});
    // The default here is help text; the number used when the option is absent is the fallback 40
    // in ReadEditingOptions, so the two have to change together.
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
    command.options.push_back({"verbose", 'v', "", "show the rule engine's own output and the "
                                                "detectors' console lines on standard error",
                            "quiet"});
    AddConfigOption(command);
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
    if (!args.Has("config"))
        return {};
    const std::string path = args.Get("config");
    // With an error_code the check returns false instead of throwing, so a missing file, a
    // directory and a path that cannot be examined all end in the same usage error.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        throw UsageError("--config names no file: '" + path + "'");
    return ReadHubSettings(platform::TIniFile(path));
}

EditingOptions ReadEditingOptions(const Args& args)
{
    EditingOptions options;
    // Without --mode the index keeps its initial value, ModeAuto.
    if (args.Has("mode")) {
        const std::string mode = args.Get("mode");
        bool known = false;
        for (const ModeName& m : kModes)
            if (mode == m.name) {
                options.mode_index = m.index;
                known = true;
            }
        if (!known)
            throw UsageError("--mode must be auto, half-rt, rt, rt-detectors or pregenerated, "
                             "not '" + mode + "'");
    }
    // Rules that are given replace the defaults and are not added to them: whoever wants the
    // built-in rule base beside a file of their own has to name both.
    options.rules = args.Has("rules") ? args.GetAll("rules") : DefaultRuleSources();
    const long step = args.GetInt("step", 40);
    // Negative steps pass, because they ask for the cameras' shortest frame duration; the bounds
    // are one hour in either direction, which also makes the cast to int harmless.
    if (step == 0 || step < -3600000 || step > 3600000)
        throw UsageError("--step must be a number of milliseconds other than 0, not '" +
                         args.Get("step") + "'");
    options.step_ms = static_cast<int>(step);
    options.queue = IntOption(args, "queue", 0, 0);
    options.detector_queue = IntOption(args, "detector-queue", 0, 0);
    // Left empty when the option is absent, which is how RunEnd and EndTime tell a time limit from
    // a run to the sources' end; a given 0 is a limit too.
    if (args.Has("until"))
        options.until_ms = IntOption(args, "until", 0, 0);
    options.online = args.Has("online");
    options.verbose = args.Has("verbose");
    options.result_path = args.Get("result");
    options.hub = ConfigHubSettings(args);
    return options;
}

std::vector<std::string> DefaultRuleSources()
{
    return {std::string(TPrologSources::Prefix()) + "0",
            (platform::ShareFolder() / "rules" / "default-config.pl").string()};
}

// Applies the rules, the online flag, the hub and the output routing. The mode, the step length
// and the queue lengths in options are not touched here and remain for the caller to set.
std::unique_ptr<TRTEditor> OpenEditor(const std::string& path, const EditingOptions& options)
{
    // Checked before an editor exists, so that a mistyped rule file is reported under its own name
    // and not as a failure of the document.
    for (const std::string& source : options.rules) {
        std::error_code error;
        if (!TPrologSources::IsBuiltIn(source) && !std::filesystem::is_regular_file(source, error))
            throw Exception(source + ": rule source not found");
    }
    // This and the detector routing are static settings that hold for the whole process; they come
    // before OpenDocument so that messages from opening already go to the right place.
    TExtendedSources::SetDiagnosticOutput(&std::cerr);
    RouteDetectorOutput(options.verbose);
    auto editor = std::make_unique<TRTEditor>(options.hub);
    editor->SetOnline(options.online);
    editor->RuleSources = options.rules;
    editor->SetRuleOutput(options.verbose ? TPrologBridge::TOutput::StandardError
                                          : TPrologBridge::TOutput::Nothing);
    try {
        editor->OpenDocument(path);
    } catch (const std::exception& error) {
        // Puts the document's path in front of the reason; the half-opened editor is destroyed by
        // its unique_ptr as the exception leaves.
        throw Exception(path + ": " + error.what());
    }
    return editor;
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
    return options.until_ms ? *options.until_ms : editor.Sources.GetEndTime();
}

// Compares exactly, including case. The result is the position in choices, so reordering that list
// changes what callers receive.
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
    // Joins the choices as a sentence: original, half, quarter becomes "original, half or
    // quarter", and two choices are joined by " or " alone.
    for (size_t i = 0; i < choices.size(); ++i)
        all += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
    throw UsageError("--" + name + " must be " + all + ", not '" + value + "'");
}

// Keeps a reference to options, which must therefore outlive this object. The two queue lengths
// are added as 64-bit numbers, so large values cannot overflow; their sum is the number of extra
// steps the decisions need to catch up.
RunEnd::RunEnd(const TRTEditor& editor, const EditingOptions& options)
    : options_(options),
      catch_up_(std::int64_t(editor.GetQueueLength()) + editor.GetDetectorQueueLength()),
      end_ms_(editor.Sources.GetEndTime())
{
    // A step at or after the sources' end shows no frame; sources that loop never end.
    for (int i = 0; i < editor.Sources.Count(); ++i)
        loops_ = loops_ || (editor.Sources[i].Loop && editor.Sources[i].IsReading(TAVFile::StreamVideo));
    // Only a warning: the run still goes through its catch-up steps and then ends normally.
    if (!options.until_ms && editor.Sources.AllFinished())
        std::fprintf(stderr, "montavo-cli: no source with pictures to play; --until sets an "
                             "end\n");
}

// Changes state: once the sources have ended, each call counts one catch-up step down. It must be
// called exactly once per step, or the run ends too early.
bool RunEnd::Reached(const TRTEditor& editor)
{
    if (options_.until_ms) {
        // The limit applies to the decided time, not to the clock: at time 1000 with a delay of
        // 200 the decisions stand at 800, so --until 800 stops here and --until 1000 goes on.
        const std::int64_t decided = std::int64_t(editor.GetTime()) - editor.GetDecisionDelay();
        if (decided >= *options_.until_ms)
            return true;
    } else {
        // The clock alone ends the run only if no video source loops and the sources have a known
        // end above 0; otherwise AllFinished has to say so.
        const bool ended = editor.Sources.AllFinished() ||
                           (!loops_ && end_ms_ > 0 && editor.GetTime() >= end_ms_);
        // A negative remaining_ means the end has not been seen yet, so the countdown is started a
        // single time.
        if (remaining_ < 0 && ended)
            remaining_ = catch_up_;
        // With a catch-up of 3, the call that sees the end sets 3, lowers it to 2 and lets a step
        // run; two more steps follow, and the fourth call finds 0 and stops.
        if (remaining_ == 0)
            return true;
        if (remaining_ > 0)
            --remaining_;
    }
    // The editing clock would overflow.
    return editor.GetTime() > INT_MAX - std::abs(editor.GetStepLength());
}

namespace {

// A live camera cannot be read faster than it captures: with one among the sources, capture
// starts a second before the first picture is wanted and the steps keep to the wall clock.
class LivePacing {
public:
    explicit LivePacing(TRTEditor& editor)
    {
        // A live source counts only if its video is being read; without one, nothing is started
        // and Wait returns at once.
        for (int i = 0; i < editor.Sources.Count(); ++i)
            live_ = live_ || (editor.Sources[i].Live && editor.Sources[i].IsReading(TAVFile::StreamVideo));
        if (!live_)
            return;
        TCameraDllHandler::Instance().StartAll();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // At least 1 ms, so that a step length of 0 or below cannot give deadlines that stand
        // still or run backwards.
        step_ = std::chrono::milliseconds(std::max(1, editor.GetStepLength()));
        // Taken after the one-second warm-up, so that step 0 is due now and not already a second
        // late.
        start_ = std::chrono::steady_clock::now();
    }
    // Stops the capture on every way out of RunSteps, including an exception thrown by the step.
    ~LivePacing()
    {
        if (live_)
            TCameraDllHandler::Instance().StopAll();
    }
    void Wait(std::int64_t n) const
    {
        // Deadlines are counted from the start and not from the previous step, so delays do not
        // add up: with 40 ms steps, step 25 is due 1000 ms after the start. A deadline already
        // past does not wait, which lets the loop catch up.
        if (live_)
            std::this_thread::sleep_until(start_ + n * step_);
    }

private:
    bool live_ = false;
    std::chrono::milliseconds step_{40};
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

bool RunSteps(TRTEditor& editor, const EditingOptions& options,
              const std::function<void(std::int64_t)>& step)
{
    const LivePacing pacing(editor);
    RunEnd end(editor, options);
    for (std::int64_t n = 0;; ++n) {
        // Asked before the end, so an interrupt that arrives during the last step still returns
        // false. A step under way is finished first.
        if (InterruptGuard::Interrupted())
            return false;
        if (end.Reached(editor))
            break;
        pacing.Wait(n);
        // The callback has to advance the editor; the loop does not move the clock itself, and
        // Reached depends on it.
        step(n);
    }
    return true;
}

void WriteResultList(const std::string& path, const TRTEditor::TResultList& list)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::string& line : list)
        out << line << '\n';
    // Closing writes out what is still buffered, so a full disk shows in the check below. A failed
    // open is caught there too, because the stream stays in its failed state.
    out.close();
    if (!out)
        throw Exception(path + ": could not write the result list");
}

InterruptGuard::InterruptGuard()
{
    // Forgets a signal taken under an earlier guard, which would otherwise stop the new run before
    // its first step.
    g_interrupted = 0;
    // Zeroed, so sa_flags has no SA_RESTART and a blocking system call may return early with EINTR
    // when a signal comes.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_int_);
    sigaction(SIGTERM, &action, &previous_term_);
}

InterruptGuard::~InterruptGuard()
{
    // Once the stop has begun, further signals must not change its exit status.
    if (g_interrupted != 0)
        return;
    sigaction(SIGINT, &previous_int_, nullptr);
    sigaction(SIGTERM, &previous_term_, nullptr);
}

bool InterruptGuard::Interrupted() { return g_interrupted != 0; }

}  // namespace cli
