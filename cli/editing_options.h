#pragma once
// What `decide` and `render` share: the editing options, opening a document into a real-time
// editor, the stepping loop with its end, the result list file and the interrupt.

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "editor/rteditor.h"

namespace cli {

struct EditingOptions {
    int mode_index = TRTEditor::ModeAuto;
    std::vector<std::string> rules;  // in load order
    int step_ms = 40;
    int queue = 0;
    int detector_queue = 0;
    std::optional<std::int32_t> until_ms;
    bool online = false;  // "RT + Detectors" with the face detectors, else the position detectors
    bool verbose = false;
    std::string result_path;  // empty: none (decide) or beside the output (render)
    THubSettings hub;         // from --config
};

// --config FILE: a configuration file of the desktop program, whose "Hub" section sets the
// event server for "*HUB*" documents.
void AddConfigOption(CommandSpec& command);
// The defaults with the "Hub" section of --config over them; a file that is not there is a
// usage error.
THubSettings ConfigHubSettings(const Args& args);

// Appends --mode, --rules, --step, --queue, --detector-queue, --online, --until, --verbose,
// --config (each command adds its own --result).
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
// too with --verbose (none without). Throws Exception whose text names path.
std::unique_ptr<TRTEditor> OpenEditor(const std::string& path, const EditingOptions& options);

// The detectors' console lines: standard error with --verbose, nowhere without.
void RouteDetectorOutput(bool verbose);

// The value of option name as the index of one of choices; fallback when not given. Any other
// value is a usage error naming the option and the choices.
int ChoiceOption(const Args& args, const std::string& name,
                 const std::vector<std::string>& choices, int fallback);

// Where a run ends, as RunSteps below sees it: ask Reached() before every step.
class RunEnd {
public:
    RunEnd(const TRTEditor& editor, const EditingOptions& options);
    bool Reached(const TRTEditor& editor);

private:
    const EditingOptions& options_;
    std::int64_t catch_up_ = 0;
    std::int64_t remaining_ = -1;  // steps left once every source has ended
    bool loops_ = false;
    std::int32_t end_ms_ = 0;
};

// Runs steps until the interrupt, until --until is reached by the decided time T - D, or, by
// default, until every source has ended (the clock has reached the end of the last one that
// does not loop) and the decisions have caught up with it (D more).
// step(n) runs the n-th step (n from 0) and handles its output. With a live camera among the
// sources, capture runs for the loop's duration and the steps keep to the wall clock.
// Returns false when interrupted.
bool RunSteps(TRTEditor& editor, const EditingOptions& options,
              const std::function<void(std::int64_t)>& step);

// The time the run ends at, for progress: --until, else the sources' end.
std::int32_t EndTime(const TRTEditor& editor, const EditingOptions& options);

// The result list as "Save" writes it: one entry a line, newest first. Throws Exception
// naming the file when it cannot be written.
void WriteResultList(const std::string& path, const TRTEditor::TResultList& list);

// Ctrl-C (SIGINT) and SIGTERM set a flag instead of ending the process while an instance
// lives; the previous handlers come back when it goes, unless a signal came (the process is
// then stopping, and later signals only set the flag again).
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
};

}  // namespace cli
