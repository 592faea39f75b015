// montavo-cli facts, run as a program: standard output carries exactly the facts.

#include <gtest/gtest.h>

#include <string>

#include "events/facts.h"
#include "events/impexp.h"
#include "fixture.h"

namespace {

using clirun::CliRun;
using clirun::RunCli;

TEST(CliFacts, PrintsExactlyTheFactsOfTheExample)
{
    const std::string path = MONTAVO_SOURCE_DIR "/examples/lecture.xml";
    // The expected text is built in this process from the same document with no load options, so
    // the test follows the example when it changes and checks the program against EventFact, not
    // against a fixed listing.
    TImpExp container;
    container.Load(path, false, false, -1);
    std::string expected;
    for (const auto& event : container.events) expected += container.EventFact(*event);
    // Without this check a document that yielded no facts would let two empty strings compare
    // equal.
    ASSERT_FALSE(expected.empty());
    const CliRun run = RunCli("facts '" + path + "'");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
}

TEST(CliFacts, EmptyDocumentPrintsNothing)
{
    // A valid root with no events is a success: status 0 and no output, so only the status tells
    // it from a refused file.
    const CliRun run = RunCli("facts '" + fixture::WriteFile("none.xml", "<AVEvents/>") + "'");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
}

TEST(CliFacts, FailuresAndUsage)
{
    const std::string missing = "/nonexistent/doc.xml";
    const std::string foreign = fixture::WriteFile("foreign.xml", "<html/>");
    struct Case {
        std::string arguments;
        int status;
        std::string inError;
    };
    // Status 1 means the document could not be loaded, 2 that the command line itself is wrong: no
    // file, two files or an unknown option.
    const Case cases[] = {
        {"facts " + missing, 1, missing + ": Could not open file!"},
        {"facts '" + foreign + "'", 1, foreign + ": Document of the wrong type!"},
        {"facts", 2, "facts"},
        {"facts a.xml b.xml", 2, "facts"},
        {"facts --bogus a.xml", 2, "bogus"},
    };
    for (const Case& c : cases) {
        const CliRun run = RunCli(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_EQ(run.out, "") << c.arguments;
        EXPECT_NE(run.err.find(c.inError), std::string::npos) << c.arguments << ": " << run.err;
    }
    // The parser's own complaints stay quiet: one line on standard error, naming the file.
    const std::string badEncoding =
        fixture::WriteFile("encoding.xml", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><AVEvents/>");
    // The whole of standard error is compared, newline included, so one extra line from the parser
    // fails the test. Column 38 is the question mark right after the encoding value.
    const CliRun quiet = RunCli("facts '" + badEncoding + "'");
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.err, "montavo-cli facts: " + badEncoding +
                             ": Could not open file! (encoding.xml:1:38: Document labelled UTF-16 "
                             "but has UTF-8 content)\n");

    // Asked-for help goes to standard output with status 0, whereas the usage errors above leave
    // standard output empty.
    const CliRun help = RunCli("facts --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("montavo-cli facts examples/lecture.xml"), std::string::npos);
}

}  // namespace
