// montavo-cli as a command-line tool: what every subcommand shares (help, usage errors, the
// version), and the rule engine's output kept off standard output where the rules run.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;

using clirun::CliRun;
using clirun::kProgram;
using clirun::ProcessFolder;
using clirun::Quote;
using clirun::RunCli;
using clirun::WriteFile;

// The first test compares this list as a set with what the program's help prints, so a subcommand
// added to or dropped from the program fails there until the array follows. The second test runs
// its help and usage checks once for each entry. The order of the entries does not matter to
// either.
const char* const kCommands[] = {"check", "compose", "decide", "detect", "export", "facts", "frame", "prepare",
                                 "listen", "play", "probe", "render", "rules"};

std::vector<std::string> Lines(const std::string& text)
{
    // A line break at the very end adds no empty entry, but an empty line in the middle stays as
    // an empty string; the help test needs that to see where the command list ends.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Two one-second cameras and speakers, no "Output" events: the rules decide. Made once.
std::string SpeakerDocument()
{
    // The lambda runs on the first call alone, so ffmpeg is started once per test process and
    // later callers get the same path back.
    static const std::string document = [] {
        const std::string one = (ProcessFolder() / "one.mp4").string();
        const std::string two = (ProcessFolder() / "two.mp4").string();
        // The first camera gets a sine tone, the second has no sound stream at all. With "&&" a
        // failure of either encoding gives a nonzero status, and -nostdin keeps ffmpeg from
        // reading the input of the test run.
        const std::string make =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i "
            "sine=frequency=440:sample_rate=48000 -t 1 -c:v libx264 -preset ultrafast -c:a aac " +
            Quote(one) + " && ffmpeg -nostdin -v error -y -f lavfi -i color=c=blue:size=64x48:rate=25 "
            "-t 1 -c:v libx264 -preset ultrafast " + Quote(two);
        // An ASSERT_ macro returns without a value and so cannot stand in a lambda that returns a
        // string; a failed encoding is recorded here and the document is written all the same.
        EXPECT_EQ(std::system(make.c_str()), 0) << make;
        return WriteFile(
            "speakers.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AVEvents>\n<EventTypes>\n"
            "<Type><ID>2</ID><Name>Start speaking</Name></Type>\n"
            "<Type><ID>3</ID><Name>Stop speaking</Name></Type>\n"
            "</EventTypes>\n<File>\n<TimeFormat>Milliseconds</TimeFormat>\n"
            "<Source Camera=\"1\">" + one + "</Source>\n"
            "<Source Camera=\"2\">" + two + "</Source>\n"
            "<Event><ID>2</ID><Time>0</Time><Parameters Person=\"Ann\" Camera=\"1\"/></Event>\n"
            "<Event><ID>3</ID><Time>400</Time><Parameters Person=\"Ann\" Camera=\"1\"/></Event>\n"
            "<Event><ID>2</ID><Time>500</Time><Parameters Person=\"Bob\" Camera=\"2\"/></Event>\n"
            "</File>\n</AVEvents>\n");
    }();
    return document;
}

// The built-in rule base and the default configuration, with ties broken alike in every run.
std::string SeededRules()
{
    // Without the seed, two runs could break ties differently, and comparing the output of one
    // with the other would prove nothing.
    const std::string seed =
        WriteFile("seed.pl", "% A fixed seed makes two runs comparable.\n:- set_random(seed(7)).\n");
    return "--rules 'Built in 0' --rules " + Quote(MONTAVO_BINARY_DIR "/bin/rules/default-config.pl") +
           " --rules " + Quote(seed);
}

// Usage errors end with status 2 and leave standard output empty, so a script can tell them from a
// result that could not be written, which ends with status 1.
TEST(Cli, ProgramHelpVersionAndUnknownCommands)
{
    const CliRun help = RunCli("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // Every command is listed with its summary, and nothing that is none.
    std::set<std::string> listed;
    // Set by the "Commands:" heading and cleared by the next empty line, so option and example
    // lines are not taken for commands. A name starts after two spaces and ends at the next one:
    // for "  check  ..." the space is found at 7, and 7 - 2 = 5 characters give "check".
    bool in_commands = false;
    for (const std::string& line : Lines(help.out)) {
        if (line == "Commands:")
            in_commands = true;
        else if (line.empty())
            in_commands = false;
        else if (in_commands)
            listed.insert(line.substr(2, line.find(' ', 2) - 2));
    }
    EXPECT_EQ(listed, std::set<std::string>(std::begin(kCommands), std::end(kCommands))) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos);
    EXPECT_NE(help.out.find("Example:\n  montavo-cli "), std::string::npos);
    EXPECT_EQ(RunCli("-h").out, help.out);

    const CliRun version = RunCli("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    // regex_match has to cover the whole text, so a second line or a missing line break at the end
    // fails too.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("montavo-cli [0-9][0-9A-Za-z.+-]*\n")))
        << version.out;

    struct Case {
        std::string arguments;
        std::string in_error;
    };
    // An option in the place of the command is reported as an unknown command, not as an unknown
    // option.
    const Case usage[] = {
        {"", "no command given"},
        {"nosuch", "unknown command 'nosuch'"},
        {"--bogus", "unknown command '--bogus'"},
    };
    for (const Case& c : usage) {
        const CliRun run = RunCli(c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments;
        EXPECT_EQ(run.out, "") << c.arguments;
        EXPECT_NE(run.err.find(c.in_error), std::string::npos) << c.arguments << "\n" << run.err;
        EXPECT_NE(run.err.find("montavo-cli --help"), std::string::npos) << run.err;
    }
}

TEST(Cli, EveryCommandHasHelpAndRejectsWrongUsage)
{
    for (const std::string command : kCommands) {
        const CliRun help = RunCli(command + " --help");
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_EQ(help.err, "") << command;
        // rfind with position 0 looks at the start of the text alone, so this is a "starts with"
        // test. The space after the name demands that something follows it.
        EXPECT_EQ(help.out.rfind("Usage: montavo-cli " + command + " ", 0), 0u) << help.out;
        EXPECT_NE(help.out.find("\nOptions:\n  -h, --help"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("\nExample:\n  montavo-cli " + command + " "), std::string::npos)
            << help.out;
        // --help wins over everything else on the line, even what would be wrong.
        EXPECT_EQ(RunCli(command + " a b c --help").out, help.out) << command;

        struct Case {
            std::string arguments;
            std::string error;  // the whole of standard error, or a part of it
            bool whole;
        };
        // The line break belongs to the hint: where the whole of standard error is compared, the
        // message must be this one line and nothing after it.
        const std::string hint = "; see 'montavo-cli " + command + " --help'\n";
        // The arguments carry their own leading space because they are appended straight to the
        // command name.
        const Case cases[] = {
            {" --no-such-option x", "montavo-cli " + command + ": unknown option --no-such-option" + hint,
             true},
            {" -Z x", "montavo-cli " + command + ": unknown option -Z" + hint, true},
            {" --help=yes", "montavo-cli " + command + ": --help takes no value" + hint, true},
            {"", "missing argument", false},
            {" a b c", "unexpected argument", false},
        };
        for (const Case& c : cases) {
            if (c.arguments.empty() && command == "rules")
                continue;  // the one command that needs no argument
            const CliRun run = RunCli(command + c.arguments);
            EXPECT_EQ(run.status, 2) << command << c.arguments;
            EXPECT_EQ(run.out, "") << command << c.arguments;
            if (c.whole)
                EXPECT_EQ(run.err, c.error) << command << c.arguments;
            else
                EXPECT_NE(run.err.find(c.error), std::string::npos) << command << c.arguments << "\n"
                                                                    << run.err;
        }
    }
}

TEST(Cli, TheRuleEngineSpeaksOnStandardErrorOnlyWhenAsked)
{
    const std::string document = Quote(SpeakerDocument());
    // Matched against whole lines, so any other text on a line of standard output fails the test.
    const std::regex decision(R"(event_output\(\d+, \[.*\]\)\.)");

    // decide: the decisions alone on standard output, with or without --verbose.
    const CliRun quiet = RunCli("decide --quiet " + SeededRules() + " " + document);
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    // With no output at all the loop below would check nothing and pass.
    ASSERT_FALSE(quiet.out.empty());
    for (const std::string& line : Lines(quiet.out))
        EXPECT_TRUE(std::regex_match(line, decision)) << line;
    const CliRun verbose = RunCli("decide --quiet --verbose " + SeededRules() + " " + document);
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    // Equal output needs both the shared seed and an engine whose extra lines all go to standard
    // error.
    EXPECT_EQ(verbose.out, quiet.out);
    // The engine's progress texts and its own lines of every decision.
    EXPECT_NE(verbose.err.find("... done."), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("event_output("), std::string::npos) << verbose.err;

    // render: nothing on standard output; standard error holds progress lines alone unless
    // --verbose adds the engine's.
    for (const bool loud : {false, true}) {
        const std::string out = (ProcessFolder() / (loud ? "loud.mp4" : "quiet.mp4")).string();
        // No seeded rules here: the two films are not compared, just the streams the texts went
        // to. The document is already quoted for the shell.
        const CliRun run = RunCli(std::string("render --quiet ") + (loud ? "-v " : "") + document +
                                  " -o " + Quote(out));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(fs::file_size(out) > 0);
        // Becomes true at the first line that does not start with "render: ". The quiet run must
        // have no such line, the loud run at least one.
        bool engine = false;
        for (const std::string& line : Lines(run.err)) {
            const bool progress = line.rfind("render: ", 0) == 0;
            EXPECT_TRUE(loud || progress) << line;
            engine = engine || !progress;
        }
        EXPECT_EQ(engine, loud) << run.err;
        EXPECT_NE(run.err.find("render: 1.0 s of 1.0 s"), std::string::npos) << run.err;
    }
}

// A result that cannot be written (a full disk) fails the call with a message, whatever it is.
TEST(Cli, AResultThatCannotBeWrittenFailsTheCall)
{
    const std::string document = Quote(SpeakerDocument());
    // The film exists only because SpeakerDocument() was called on the line before; keep that
    // order.
    const std::string camera = Quote((ProcessFolder() / "one.mp4").string());
    const std::string calls[] = {
        "--help", "--version", "decide --help", "facts " + document, "probe " + camera,
        "decide " + document,
    };
    for (const std::string& call : calls) {
        // Every write to /dev/full fails as on a full disk. The redirection is simply part of the
        // command line.
        const CliRun run = RunCli(call + " >/dev/full");
        EXPECT_EQ(run.status, 1) << call;
        EXPECT_NE(run.err.find("cannot write"), std::string::npos) << call << "\n" << run.err;
    }
}

// Standard error on a terminal: the progress is a bar redrawn in place, ended by a line break.
TEST(Cli, RenderProgressIsABarOnATerminal)
{
    // Not quoted, unlike in the other tests: execl hands the path over as it is, without a shell
    // that would remove the quotes.
    const std::string document = SpeakerDocument();
    const std::string out = (ProcessFolder() / "terminal.mp4").string();
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0)
        GTEST_SKIP() << "no pseudo terminal here: " << std::strerror(errno);
    // Both calls have to come before the other side of the terminal can be opened.
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    // Held open here too, so what the child wrote stays readable after it has gone.
    const int side = open(ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(side, 0);
    int from_stdout[2];
    ASSERT_EQ(pipe(from_stdout), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Standard error goes to the terminal and standard output to the pipe, so the test can
        // tell them apart. The original descriptors are closed once they are duplicated.
        dup2(side, STDERR_FILENO);
        dup2(from_stdout[1], STDOUT_FILENO);
        close(side);
        close(terminal);
        close(from_stdout[0]);
        close(from_stdout[1]);
        execl(kProgram, "montavo-cli", "render", document.c_str(), "-o", out.c_str(),
              static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and buffers copied from the
        // test process, and 127 then shows up in the status check below.
        _exit(127);
    }
    // While the parent holds a writing end open, the read loop below would never see the end of
    // the pipe.
    close(from_stdout[1]);
    std::string stdout_text;
    char buffer[512];
    for (ssize_t n; (n = read(from_stdout[0], buffer, sizeof buffer)) > 0;)
        stdout_text.append(buffer, size_t(n));
    close(from_stdout[0]);
    int status = 0;
    // Waited for after the pipe is drained, so the child cannot hang on a full pipe while the
    // parent waits for it.
    waitpid(child, &status, 0);
    // The other side is still open here, so a read of the emptied terminal would block for good;
    // with O_NONBLOCK it fails instead and ends the loop.
    fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);
    std::string shown;
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, size_t(n));
    close(side);
    close(terminal);

    // The exit status has a meaning only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << shown;
    EXPECT_EQ(stdout_text, "");
    // The carriage return in front puts each drawing over the last one; the full bar must appear
    // at the end of the one-second film.
    EXPECT_NE(shown.find("\r[##############################] 1.0 s of 1.0 s"), std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("render: "), std::string::npos) << shown;  // no plain lines
    EXPECT_EQ(shown.back(), '\n') << shown;
}

}  // namespace
