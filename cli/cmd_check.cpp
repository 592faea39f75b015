// montavo-cli check DOC: what of an event document the loader or the built-in rules will pass
// over, one line each with its line in the document.

#include <cstdio>
#include <exception>
#include <string>

#include "cli/command.h"
#include "cli/document_warnings.h"
#include "editor/documentcheck.h"
#include "editor/editor.h"

namespace cli {

// Reports what CheckDocument finds in an event document, one line for each warning, in two ways.
// WarnAboutDocument uses the document and sources an editor already holds and writes to standard
// error, so a command's own output stays apart. RunCheck starts from the path alone, writes to
// standard output and turns the result into the exit status.
void WarnAboutDocument(const std::string& path, const TEditor& editor)
{
    for (const TDocumentWarning& warning : CheckDocument(path, editor.Document, editor.Sources))
        std::fprintf(stderr, "%s\n", WarningLine(path, warning).c_str());
}

}  // namespace cli

namespace {

int RunCheck(const cli::Args& args)
{
    const std::string& path = args.positional.at(0);
    std::vector<TDocumentWarning> warnings;
    try {
        warnings = CheckDocument(path);
    } catch (const std::exception& error) {
        // Goes to standard error, so standard output holds nothing but warnings.
        std::fprintf(stderr, "montavo-cli check: %s: %s\n", path.c_str(), error.what());
        return cli::kExitFailure;
    }
    for (const TDocumentWarning& warning : warnings) std::printf("%s\n", WarningLine(path, warning).c_str());
    // Printed lines may still sit in the buffer, and a full disk can show only when they are
    // flushed. Without this test a cut-off list could pass for a complete one.
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "montavo-cli check: cannot write the warnings\n");
        return cli::kExitFailure;
    }
    return warnings.empty() ? cli::kExitOk : cli::kExitFailure;
}

cli::CommandSpec CheckCommand()
{
    cli::CommandSpec command;
    command.name = "check";
    command.summary = "say what of a document the loader or the rules will ignore";
    command.usage = "DOC";
    command.description =
        "Reads the event document DOC and opens its sources as the editor does, and prints one "
        "line for everything that would be ignored or missing, with its line in DOC: unknown "
        "elements, events whose type is not declared or that lack what the built-in rules read, "
        "event type names the rules do not know but nearly match (\"Presentation board\" for "
        "\"Prezentation board\"), persons who speak but have no \"Head\" in any camera, camera "
        "numbers without a source, sources that do not open, events after the end of every "
        "source. decide, render, export and play print the same on standard error unless "
        "--quiet. Exit status 0 when nothing is wrong, 1 when something is (or DOC cannot be "
        "read).";
    command.example = "montavo-cli check lecture.xml";
    // RunCheck takes the first positional argument without counting them, so at least one is
    // needed.
    command.min_positional = 1;
    command.max_positional = 1;
    command.run = RunCheck;
    return command;
}

}  // namespace

MONTAVO_COMMAND(CheckCommand());
