// montavo-cli rules: what a list of rule sources loads, without a document.

#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/editing_options.h"
#include "editor/prologbridge.h"
#include "editor/prologsources.h"

namespace {

// Prints the source names in load order, then has a fresh engine load the same list and print its
// own account of the result. There is no failure return: kExitOk is reached only if no call
// throws.
int RunRules(const cli::Args& args)
{
    const std::vector<std::string> sources = cli::ReadRuleSources(args);
    cli::CheckRuleSources(sources);
    TPrologBridge::SetLimits(cli::ReadRuleLimits(args));
    std::printf("Rule sources:\n");
    for (const std::string& source : sources)
        std::printf("  %s\n", source.c_str());
    // The engine may write to standard output through its own buffer, so the names held in stdio's
    // buffer go out first; otherwise a piped listing could show them after the engine's text.
    std::fflush(stdout);

    TPrologBridge bridge;
    bridge.SetOutput(TPrologBridge::TOutput::StandardOutput);
    bridge.StartEngine();
    bridge.LoadRuleSources(sources, TPrologSources());
    // The goal ends in flush_output so that the engine's buffered text is out before the command
    // returns.
    bridge.CallText("host_print_rules, flush_output");
    return cli::kExitOk;
}

// Both positional limits stay at their default of 0, as the command takes no document.
cli::CommandSpec RulesCommand()
{
    cli::CommandSpec command;
    command.name = "rules";
    command.summary = "list what the rule sources load: extension points and configuration";
    command.usage = "[options]";
    command.description =
        "Loads the rule sources as an edit would (the same --rules and --add-rules) and lists "
        "them in load order, then every extension point of the rule base with the number of "
        "clauses it has after loading (and the source that replaced it, if one did), then "
        "every configuration clause with the source that set it. A source that does not load "
        "cleanly fails the command with the engine's messages.";
    command.example = "montavo-cli rules --add-rules examples/rules/changed-weight.pl";
    cli::AddRuleSourceOptions(command);
    command.run = RunRules;
    return command;
}

}  // namespace

MONTAVO_COMMAND(RulesCommand());
