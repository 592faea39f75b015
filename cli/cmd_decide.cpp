// montavo-cli decide DOC: the editor's decisions for a document, without composing pictures.

#include <cstdio>
#include <exception>
#include <map>
#include <string>

#include "cli/command.h"
#include "cli/editing_options.h"
#include "cli/timeline_option.h"

namespace {

// --explain: the rule base's account of the decision a step made, keyed by the decision's place
// in the result list counted from the oldest.
class Explanations {
public:
    // RunDecide builds this after Initialize, because whether the engine runs is tested here. With
    // --explain off or no engine running, nothing is asked and rules_explain_ stays false.
    Explanations(TRTEditor& editor, bool on) : editor_(editor), on_(on)
    {
        if (!on_ || !editor_.IsEngineRunning())
            return;
        // Asking first whether decision_explanation/1 is defined keeps Text() from querying a
        // predicate that the loaded rules lack.
        rules_explain_ = editor_.RuleEngine().CallText("current_predicate(decision_explanation/1)");
        // Asserted before the first step of the run, so the fact already holds when the first
        // decision is made. It is added whatever the probe answered.
        editor_.RuleEngine().AssertText("explain_decisions");
    }
    // Runs after every step, because the query in Text() names no decision: asked later, the
    // engine would answer for a later state. Only the entries added since the last call are looked
    // at.
    void AfterStep(const TRTEditor::TResultList& results)
    {
        if (!on_)
            return;
        for (std::size_t i = seen_; i < results.size(); ++i) {
            // The list holds the newest entry first, so a place counted from the oldest has to be
            // mirrored. With seen_ = 3 and five entries, i = 3 reads results[1] and i = 4 reads
            // results[0]. The key i stays right while newer entries are put in front.
            const std::string& entry = results[results.size() - 1 - i];
            // rfind with position 0 tests the prefix only. Other entries, such as detected events,
            // get no text and so no comment line.
            if (entry.rfind("event_output(", 0) == 0)
                texts_[i] = Text();
        }
        seen_ = results.size();
    }
    // The comment line to print after the entry at index (from the oldest), if any.
    const std::string* For(std::size_t index) const
    {
        const auto it = texts_.find(index);
        // The pointer leads into the map. Adding further texts leaves it valid, since std::map
        // does not move its elements.
        return it == texts_.end() ? nullptr : &it->second;
    }

private:
    // Gives one of three kinds of line: a fixed note when no engine runs, another when the rules
    // lack the predicate, else the engine's answer. Each starts with "% ", a Prolog comment, so
    // the printed list still reads as facts.
    std::string Text()
    {
        if (!editor_.IsEngineRunning())
            return "% from the document's own \"Output\" events";
        if (!rules_explain_)
            return "% the rules give no explanation (no decision_explanation/1)";
        const std::vector<std::string> texts = editor_.RuleEngine().QueryAll("decision_explanation");
        // Only the first solution is used when the query has several; with none, a placeholder is
        // printed instead.
        return "% " + (texts.empty() ? std::string("no explanation") : texts.front());
    }

    TRTEditor& editor_;
    bool on_;
    bool rules_explain_ = false;
    // Number of entries already handled, which is also the oldest-based index of the next new one.
    std::size_t seen_ = 0;
    std::map<std::size_t, std::string> texts_;
};

// Runs the editor to its end, collecting decisions in results, then writes the optional files and
// standard output. Success needs both a complete run and a working standard output.
int RunDecide(const cli::Args& args)
{
    const cli::EditingOptions options = cli::ReadEditingOptions(args);
    const std::string& path = args.positional.at(0);

    std::unique_ptr<TRTEditor> editor = cli::OpenEditor(path, options);
    TRTEditor::TResultList results;
    // Attached before Initialize, so entries made from that point on are not missed.
    editor->SetResultList(&results);
    editor->Initialize(options.mode_index, options.step_ms, options.queue, options.detector_queue,
                       true, true, TExtendedSources::ReductionNone, TRTEditor::OutputOriginal);

    Explanations explanations(*editor, args.Has("explain"));

    // The decisions, oldest first, each with its explanation when asked for.
    const auto print = [&] {
        // Index i counts from the oldest here as in Explanations, so For(i) finds the text that
        // belongs to the line just added.
        std::string out;
        for (std::size_t i = 0; i < results.size(); ++i) {
            out += results[results.size() - 1 - i];
            out += '\n';
            if (const std::string* comment = explanations.For(i)) {
                out += *comment;
                out += '\n';
            }
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        return std::fflush(stdout) == 0;
    };
    // Writes the list in the order it is held, newest first, and does nothing without a result
    // path.
    const auto keep = [&] {
        if (!options.result_path.empty())
            cli::WriteResultList(options.result_path, results);
    };

    cli::InterruptGuard interrupt;
    TRun::TSettings settings = cli::RunSettings(*editor, options);
    settings.SkipPictures = true;
    settings.Sound = false;
    TRun run(*editor, &results, settings);
    bool finished = false;
    {
        // Lives only while the steps run. When they end in an error, the decisions made so far are
        // still printed and saved; the normal path does both itself after this block.
        const cli::KeepOnError kept([&] {
            print();
            keep();
        });
        // False when the run was interrupted. The callback takes the explanations while the engine
        // still stands at the step that made the decision.
        finished = cli::RunSteps(run, [&](TRun::TStep&) { explanations.AfterStep(results); });
    }

    // The files come before standard output, so a closed pipe does not cost the user the saved
    // list.
    keep();
    // The timeline ends where deciding has got to, which is the decision delay behind the editor's
    // clock: at 65000 ms with a delay of 5000 ms it ends at 60000 ms.
    cli::WriteTimelineIfAsked(args, results, editor->GetTime() - editor->GetDecisionDelay());
    if (!print()) {
        std::fprintf(stderr, "montavo-cli decide: cannot write the result list\n");
        return cli::kExitFailure;
    }
    // An interrupted run has already delivered its decisions above; only the exit code and this
    // message tell it from a complete one.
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
    command.options.push_back({"explain", 0, "",
                            "after each decision, a comment line (\"% ...\") saying which rule "
                            "chose the camera, every rule's value for it and the candidates' "
                            "scores",
                            "no comments"});
    cli::AddTimelineOption(command);
    // Exactly one positional argument, which RunDecide relies on when it reads positional.at(0).
    command.min_positional = 1;
    command.max_positional = 1;
    command.run = RunDecide;
    return command;
}

}  // namespace

MONTAVO_COMMAND(DecideCommand());
