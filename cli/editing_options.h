#pragma once
// What the editing commands share: the editing options, opening a document into a real-time
// editor, the run of its steps, the result list file and the interrupt.

#include <csignal>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "editor/rteditor.h"
#include "media/sources.h"
#include "editor/run.h"

namespace cli {

struct EditingOptions {
    int mode_index = TRTEditor::ModeAuto;
    std::vector<std::string> rules;  // in load order
    TPrologBridge::TLimits rule_limits;
    int step_ms = 40;
    int queue = 0;
    int detector_queue = 0;
    std::optional<std::int32_t> until_ms;
    bool online = false;  // "RT + Detectors" with the face detectors, else the position detectors
    bool verbose = false;
    bool allow_missing_sources = false;  // a source that does not open is a camera, as before
    bool quiet = false;   // no document warnings
    std::string result_path;  // empty: none (decide) or beside the output (render)
    THubSettings hub;         // from --config
};

// --config FILE: a configuration file of the desktop program, whose "Hub" section sets the
// event server for "*HUB*" documents.
void AddConfigOption(CommandSpec& command);
// The defaults with the "Hub" section of --config over them; a file that is not there is a
// usage error.
THubSettings ConfigHubSettings(const Args& args);

// --rules SOURCE and --add-rules FILE (both repeatable), --step-timeout MS and --rules-memory MB:
// what every command that loads rules takes.
void AddRuleSourceOptions(CommandSpec& command);
// A source that is neither built in nor a file raises Exception naming it.
void CheckRuleSources(const std::vector<std::string>& sources);
// --rules (or the default sources), then every --add-rules file.
std::vector<std::string> ReadRuleSources(const Args& args);
TPrologBridge::TLimits ReadRuleLimits(const Args& args);

// Appends --mode, --rules, --add-rules, --step-timeout, --rules-memory, --step, --queue,
// --detector-queue, --online, --until, --verbose, --quiet, --allow-missing-sources, --config
// (each command adds its own --result).
void AddEditingOptions(CommandSpec& command);
// Reads them; wrong values are usage errors naming the option.
EditingOptions ReadEditingOptions(const Args& args);
// Appends --input-size, --output-size and --quality, for the commands that compose pictures.
void AddPictureOptions(CommandSpec& command);

// "Built in 0" and the shipped default configuration beside the program
// (rules/default-config.pl in the program's share folder).
std::vector<std::string> DefaultRuleSources();

// Opens the document into a new editor with the options' rule sources, rule output and
// online flag; diagnostics of the sources go to standard error, the detectors' console lines
// and all of FFmpeg's too with --verbose (none, and FFmpeg's warnings once, without). Throws
// Exception whose text names path, also for an event server that was not read completely and,
// without --allow-missing-sources, for a source whose file did not open, and for a document
// without a source that gives pictures.
std::unique_ptr<TRTEditor> OpenEditor(const std::string& path, const EditingOptions& options);

// --allow-missing-sources: what the commands that open a document's sources take.
OptionSpec AllowMissingSourcesOption();
// Exception "PATH: source NAME: REASON (looked for in FOLDERS); --allow-missing-sources ..."
// for the first source whose file did not open.
void RefuseMissingSources(const std::string& path, const TExtendedSources& sources);
// Exception "PATH: no source with pictures" when no source gives pictures: nothing to edit,
// whatever --until says. A source let through as missing counts as a camera.
void RefuseNoPictures(const std::string& path, const TExtendedSources& sources);

// The text of a saved result list; Exception "PATH: could not read the result list".
std::string ReadResultList(const std::string& path);

// The detectors' console lines: standard error with --verbose, nowhere without.
void RouteDetectorOutput(bool verbose);

// The value of option name as the index of one of choices; fallback when not given. Any other
// value is a usage error naming the option and the choices.
int ChoiceOption(const Args& args, const std::string& name,
                 const std::vector<std::string>& choices, int fallback);

// The run of a command (editor/run.h): ended by --until, else once every source has ended
// and the decisions have caught up with it. Says on standard error when nothing ends it.
TRun::TSettings RunSettings(const TRTEditor& editor, const EditingOptions& options);

// Starts run, then runs its steps until it ends or the interrupt comes, handing each to
// handle; stops it. Returns false when interrupted.
bool RunSteps(TRun& run, const std::function<void(TRun::TStep&)>& handle);

// The time the run ends at, for progress: --until, else the sources' end.
std::int32_t EndTime(const TRTEditor& editor, const EditingOptions& options);

// The result list as "Save" writes it (TResultList::Save). Throws Exception naming the file
// when it cannot be written.
void WriteResultList(const std::string& path, const TRTEditor::TResultList& list);

// Runs keep() when the scope it lives in is left by an exception, so that what a command made
// before an error (the decisions before a rules error) is printed and kept all the same; what
// keep() throws itself is dropped, the first error being the one to report.
class KeepOnError {
public:
    explicit KeepOnError(std::function<void()> keep) : keep_(std::move(keep)) {}
    ~KeepOnError();
    KeepOnError(const KeepOnError&) = delete;
    KeepOnError& operator=(const KeepOnError&) = delete;

private:
    std::function<void()> keep_;
    int exceptions_ = std::uncaught_exceptions();
};

// Ctrl-C (SIGINT), SIGTERM and SIGHUP (the terminal gone) set a flag instead of ending the
// process while an instance lives, and SIGPIPE is ignored (a closed pipe of standard error
// must not kill the work; the write fails instead); the previous handlers come back when it
// goes, unless a signal came (the process is then stopping, and later signals only set the
// flag again).
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
    static bool Interrupted();

private:
    struct sigaction previous_int_ {};
    struct sigaction previous_term_ {};
    struct sigaction previous_hup_ {};
    struct sigaction previous_pipe_ {};
};

}  // namespace cli
