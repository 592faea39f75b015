// montavo-cli facts DOC: the rule facts of a document's events, as the editor hands them over.

#include <cstdio>
#include <exception>
#include <string>

#include "cli/command.h"
#include "events/facts.h"
#include "events/impexp.h"

namespace {

int RunFacts(const cli::Args& args)
{
    const std::string& path = args.positional.at(0);
    TImpExp document;
    try {
        document.Load(path, false, false, -1);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "montavo-cli facts: %s: %s\n", path.c_str(), error.what());
        return cli::kExitFailure;
    }
    std::string out;
    out.reserve(1 << 16);
    for (const auto& event : document.events) {
        AppendFactText(out, event->Time, document.types[static_cast<size_t>(event->Type)].Name,
                       event->Parameters);
        if (out.size() >= (1 << 16)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "montavo-cli facts: cannot write the facts\n");
        return cli::kExitFailure;
    }
    return cli::kExitOk;
}

cli::CommandSpec FactsCommand()
{
    cli::CommandSpec spec;
    spec.name = "facts";
    spec.summary = "print the rule facts of a document's events";
    spec.usage = "DOC";
    spec.description =
        "Loads the event document DOC (an \"AVEvents\" file, a \"Trans\" transcription or an "
        "\"annotation\" track file) as the editor opens it, and prints the Prolog fact of every "
        "event in time order, one per line, exactly as the rules receive it.";
    spec.example = "montavo-cli facts examples/lecture.xml";
    spec.min_positional = 1;
    spec.max_positional = 1;
    spec.run = RunFacts;
    return spec;
}

}  // namespace

MONTAVO_COMMAND(FactsCommand());
