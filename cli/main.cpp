// montavo-cli: the headless front end. Each subcommand registers itself (cli/command.h).

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "cli/command.h"

namespace {

void PrintProgramHelp()
{
    std::printf(
        "Usage: montavo-cli COMMAND [options] [arguments]\n\n"
        "Edits multi-camera recordings of meetings and lectures by rules, without a window.\n\n"
        "Commands:\n");
    // The list comes from the registered commands, so a new command appears without a change here.
    // Names are padded to 10 characters to keep the summaries aligned.
    for (const auto& [name, command] : cli::Commands())
        std::printf("  %-10s %s\n", name.c_str(), command.summary.c_str());
    std::printf(
        "\nOptions:\n"
        "  -h, --help     show this help; 'montavo-cli COMMAND --help' for a command\n"
        "  --version      print the version\n\n"
        "Exit status: 0 success, 1 the work failed, 2 wrong usage.\n\n"
        "Example:\n  montavo-cli facts examples/lecture.xml\n");
}

// Help and version texts are the result of their call: a failed write fails it.
int Flushed()
{
    // printf may only have filled the buffer; flushing forces the write, so that a full disk, for
    // example, becomes a failure status.
    if (std::fflush(stdout) == 0)
        return cli::kExitOk;
    std::fprintf(stderr, "montavo-cli: cannot write to standard output\n");
    return cli::kExitFailure;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "montavo-cli: no command given; see 'montavo-cli --help'\n");
        return cli::kExitUsage;
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        PrintProgramHelp();
        return Flushed();
    }
    if (first == "--version") {
        std::printf("montavo-cli %s\n", MONTAVO_VERSION);
        return Flushed();
    }
    // Looks for the exact name; abbreviations are not accepted.
    auto it = cli::Commands().find(first);
    if (it == cli::Commands().end()) {
        std::fprintf(stderr, "montavo-cli: unknown command '%s'; see 'montavo-cli --help'\n",
                     first.c_str());
        return cli::kExitUsage;
    }
    const cli::CommandSpec& command = it->second;
    try {
        // Skips the program name and the command: for "montavo-cli facts a.xml", argc is 3 and
        // Parse gets the single argument a.xml.
        cli::Args args = cli::Parse(command, argc - 2, argv + 2);
        // Looked at only after parsing, so an error thrown by Parse takes precedence over --help.
        if (args.Has("help")) {
            cli::PrintCommandHelp(command);
            return Flushed();
        }
        // The command's return value becomes the exit status; running it inside the try turns its
        // exceptions into messages and statuses below.
        return command.run(args);
    } catch (const cli::UsageError& error) {
        // This handler stands before the general one so that wrong usage keeps its own exit
        // status.
        std::fprintf(stderr, "montavo-cli %s: %s; see 'montavo-cli %s --help'\n", first.c_str(),
                     error.what(), first.c_str());
        return cli::kExitUsage;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "montavo-cli %s: %s\n", first.c_str(), error.what());
        return cli::kExitFailure;
    } catch (...) {
        // Catches what does not derive from std::exception, which would otherwise terminate the
        // program without a message.
        std::fprintf(stderr, "montavo-cli %s: failed with an error of unknown kind\n", first.c_str());
        return cli::kExitFailure;
    }
}
