// montavo-cli decide DOC: the editor's decisions for a document, without composing pictures.

#include <cstdio>
#include <exception>
#include <string>

#include "cli/command.h"
#include "cli/editing_options.h"
#include "cli/timeline_option.h"

namespace {

int RunDecide(const cli::Args& args)
{
    const cli::EditingOptions options = cli::ReadEditingOptions(args);
    const std::string& path = args.positional.at(0);

    std::unique_ptr<TRTEditor> editor = cli::OpenEditor(path, options);
    TRTEditor::TResultList results;
    editor->SetResultList(&results);
    editor->Initialize(options.mode_index, options.step_ms, options.queue, options.detector_queue,
                       true, true, TExtendedSources::ReductionNone, TRTEditor::OutputOriginal);

    cli::InterruptGuard interrupt;
    const bool finished = cli::RunSteps(*editor, options, [&](std::int64_t) {
        editor->Step(true, false);
        editor->PopPicture();
        editor->DropSound();
    });

    if (!options.result_path.empty())
        cli::WriteResultList(options.result_path, results);
    cli::WriteTimelineIfAsked(args, results, editor->GetTime() - editor->GetDecisionDelay());
    std::string out;
    for (auto it = results.rbegin(); it != results.rend(); ++it) {
        out += *it;
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "montavo-cli decide: cannot write the result list\n");
        return cli::kExitFailure;
    }
    if (!finished) {
        std::fprintf(stderr, "montavo-cli decide: interrupted at %d ms\n", editor->GetTime());
        return cli::kExitFailure;
    }
    return cli::kExitOk;
}

cli::CommandSpec DecideCommand()
{
    cli::CommandSpec command;
    command.name = "decide";
    command.summary = "print the editing decisions for a document";
    command.usage = "[options] DOC";
    command.description =
        "Opens the event document DOC with its media and runs the real-time editor without "
        "composing pictures: the sources and the events run, the rules (or, in the mode "
        "pregenerated, the document's own \"Output\" events) decide step by step. Prints the "
        "result list oldest first, one decision (an \"Output\" fact) per line; in the mode "
        "rt-detectors the detected events are listed too. The rule engine's own output stays "
        "off standard output. An error of the rules shows the engine's message and fails the "
        "command.";
    command.example = "montavo-cli decide --queue 5 --until 60000 examples/lecture.xml";
    cli::AddEditingOptions(command);
    command.options.push_back({"result", 0, "FILE",
                            "also write the result list to FILE as the desktop program saves "
                            "it (newest first)",
                            "none"});
    cli::AddTimelineOption(command);
    command.min_positional = 1;
    command.max_positional = 1;
    command.run = RunDecide;
    return command;
}

}  // namespace

MONTAVO_COMMAND(DecideCommand());
