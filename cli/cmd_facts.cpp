// montavo-cli facts DOC: the rule facts of a document's events, as the editor hands them over.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "cli/command.h"
#include "cli/editing_options.h"
#include "events/client.h"
#include "events/facts.h"
#include "events/impexp.h"

namespace {

// --hub HOST[:PORT] over the defaults and --config.
THubSettings HubOption(const cli::Args& args)
{
    // Starts from the configured settings, so a --hub without a port changes the host and keeps
    // the configured port.
    THubSettings hub = cli::ConfigHubSettings(args);
    if (!args.Has("hub")) return hub;
    const std::string text = args.Get("hub");
    // The last colon separates the port: "db:4100" gives host "db" and port 4100. Without a colon,
    // substr takes the whole text as the host.
    const size_t colon = text.rfind(':');
    hub.Host = text.substr(0, colon);
    if (colon != std::string::npos) {
        const std::string port = text.substr(colon + 1);
        char* end = nullptr;
        const long number = std::strtol(port.c_str(), &end, 10);
        // The test on *end refuses trailing text such as "4000x". A number too large for long
        // comes back as LONG_MAX and fails the range check, so errno need not be looked at.
        if (port.empty() || *end != '\0' || number < 1 || number > 65535)
            throw cli::UsageError("--hub needs HOST[:PORT] with a port from 1 to 65535, not '" + text + "'");
        hub.Port = static_cast<int>(number);
    }
    // Catches a text such as ":4000", where nothing stands before the colon.
    if (hub.Host.empty()) throw cli::UsageError("--hub needs a host, not '" + text + "'");
    return hub;
}

int RunFacts(const cli::Args& args)
{
    const std::string& path = args.positional.at(0);
    TImpExp document(HubOption(args));
    // The event server's errors go to standard error; they fail the command, and the facts
    // of what arrived are still printed.
    bool hubFailed = false;
    // The handler refers to a local variable of this function, so the previous handler has to be
    // put back before returning, after a failed Load as well.
    const Client::TDiagnosticHandler previous = Client::SetDiagnosticHandler([&](const std::string& line) {
        hubFailed = true;
        std::fputs(line.c_str(), stderr);
    });
    try {
        document.Load(path, false, false, -1);
    } catch (const std::exception& error) {
        Client::SetDiagnosticHandler(previous);
        std::fprintf(stderr, "montavo-cli facts: %s: %s\n", path.c_str(), error.what());
        return cli::kExitFailure;
    }
    Client::SetDiagnosticHandler(previous);
    // Facts are gathered in one string and written in blocks of about 64 KiB, so a long document
    // needs neither a write for each event nor memory for its whole output.
    std::string out;
    out.reserve(1 << 16);
    for (const auto& event : document.events) {
        // event->Type is an index into document.types and must lie within it.
        AppendFactText(out, event->Time, document.types[static_cast<size_t>(event->Type)].Name,
                       event->Parameters);
        if (out.size() >= (1 << 16)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    // Writes what is left since the last full block; for a short document that is the whole
    // output.
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Flushing here brings a failed write to light while the exit status can still report it.
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "montavo-cli facts: cannot write the facts\n");
        return cli::kExitFailure;
    }
    if (hubFailed) {
        std::fprintf(stderr, "montavo-cli facts: %s: the event server was not read completely\n",
                     path.c_str());
        return cli::kExitFailure;
    }
    return cli::kExitOk;
}

cli::CommandSpec FactsCommand()
{
    cli::CommandSpec command;
    command.name = "facts";
    command.summary = "print the rule facts of a document's events";
    command.usage = "[options] DOC";
    command.description =
        "Loads the event document DOC (an \"AVEvents\" file, a \"Trans\" transcription or an "
        "\"annotation\" track file) as the editor opens it, and prints the Prolog fact of every "
        "event in time order, one per line, exactly as the rules receive it. A DOC that begins "
        "with \"*HUB*\" is read from the event server instead (document name: the last folder "
        "of the rest); its errors are reported and fail the command, printing the facts of what "
        "arrived.";
    command.example = "montavo-cli facts examples/lecture.xml";
    command.options.push_back({"hub", 0, "HOST[:PORT]", "event server for \"*HUB*\" documents "
                                                 "(over --config)",
                            "127.0.0.1:4000"});
    // HubOption reads the configured settings first and lets --hub override them.
    cli::AddConfigOption(command);
    command.min_positional = 1;
    command.max_positional = 1;
    command.run = RunFacts;
    return command;
}

}  // namespace

MONTAVO_COMMAND(FactsCommand());
