// Values and settings that used to take the program down or read wrongly: each case ends with
// the answer a user can act on.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/inifile.h"
#include "tests/hardening/limited_run.h"
#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;
using clirun::ProcessFolder;
using clirun::ReadAll;
using clirun::WriteFile;

// Returns what WriteFile gives for the new file, which the callers pass on as the document's path.
// The person goes into the XML unescaped, so a text with < or & would break the document. A second
// call with the same name reuses the file, as the loop over numbers below does.
std::string SpeakingDocument(const std::string& name, const std::string& person)
{
    return WriteFile(name,
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AVEvents>\n<EventTypes>\n"
                     "<Type><ID>1</ID><Name>Output</Name></Type>\n"
                     "<Type><ID>2</ID><Name>Start speaking</Name></Type>\n</EventTypes>\n<File>\n"
                     "<TimeFormat>Milliseconds</TimeFormat>\n<Source Camera=\"1\">none.avi</Source>\n"
                     "<Event><ID>2</ID><Time>0</Time><Parameters><Person>" + person +
                         "</Person><Camera>1</Camera></Parameters></Event>\n</File>\n</AVEvents>\n");
}

// Two commands look at the same document: "facts" shows how the value is written for the rules,
// and "decide" shows that the rules can then read it.
TEST(HostileValues, NumbersTheRulesCannotReadAreAtoms)
{
    struct Case {
        const char* person;
        const char* fact;  // what "facts" prints
    };
    // A double ends near 1.8e308 and its smallest positive value is near 4.9e-324. So 1e400 and
    // -2.5e308 would overflow and 1e-999 would become zero; they are expected as quoted atoms with
    // their spelling kept. 1e300 fits and stays a bare number, which guards against quoting too
    // much.
    const Case cases[] = {
        {"1e400", "event_start_speaking(0, [(person, '1e400'), (camera, 1)]).\n"},
        {"-2.5e308", "event_start_speaking(0, [(person, '-2.5e308'), (camera, 1)]).\n"},
        {"1e-999", "event_start_speaking(0, [(person, '1e-999'), (camera, 1)]).\n"},
        {"1e300", "event_start_speaking(0, [(person, 1e300), (camera, 1)]).\n"},
    };
    limited::Limits limits;
    limits.wall_seconds = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.person);
        const std::string document = SpeakingDocument("value.xml", c.person);
        const limited::Run facts = limited::RunCli({"facts", document}, limits);
        EXPECT_EQ(facts.status, 0) << limited::Describe(facts);
        // The whole output is compared, so an additional fact or a lost line end fails as well.
        EXPECT_EQ(facts.out, c.fact);
        // The document names none.avi, which this test does not create, hence the option for
        // missing sources.
        const limited::Run decide = limited::RunCli({"decide", "--allow-missing-sources", "--until", "200", document}, limits);
        EXPECT_EQ(decide.status, 0) << limited::Describe(decide);
        // Status 0 alone would not show that the fact was read, so the error text is searched too,
        // and an output event at time 0 proves that a decision came out.
        EXPECT_EQ(decide.err.find("Syntax error"), std::string::npos) << decide.err;
        EXPECT_NE(decide.out.find("event_output(0,"), std::string::npos) << decide.out;
    }
}

// The cases are read as they stand, then written to and parsed again; the erasing of a section
// follows on its own.
TEST(HostileValues, CarriageReturnAtTheEndOfAnIniFileEndsTheLine)
{
    struct Case {
        const char* text;
        const char* section;
        const char* key;    // empty: only the section is looked for
        const char* value;
    };
    const Case cases[] = {
        {"[Main\r", "Main", "", ""},
        {"[Hub]\nHost=127.0.0.1\r", "Hub", "Host", "127.0.0.1"},
        {"[Hub]\r\nHost=127.0.0.1\r", "Hub", "Host", "127.0.0.1"},
        {"[Hub]\nHost=a\rb", "Hub", "Host", "a\rb"},  // inside a line it stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const platform::TIniText text(c.text);
        EXPECT_TRUE(text.SectionExists(c.section));
        if (*c.key) {
            std::string value;
            EXPECT_TRUE(text.Find(c.section, c.key, value));
            EXPECT_EQ(value, c.value);
        }
        // Written back and read again, a key added after it is a line of its own.
        platform::TIniText changed(c.text);
        changed.Write(c.section, "Added", "1");
        const platform::TIniText again(changed.Text());
        std::string added;
        EXPECT_TRUE(again.Find(c.section, "Added", added));
        EXPECT_EQ(added, "1");
    }
    // A line of a stray carriage return before a section that is erased keeps its line end,
    // so it does not become the file's last line and a section of its own (found by fuzzing).
    platform::TIniText erased("[Main\r\r\n[Main]");
    // Step goes into the second, well-formed section, which is then erased with it. The first line
    // must keep both returns and the newline: cut down to "[Main\r" it would read as section Main,
    // as in the first case above.
    erased.Write("Main", "Step", "1");
    erased.EraseSection("Main");
    EXPECT_EQ(erased.Text(), "[Main\r\r\n");
    EXPECT_FALSE(platform::TIniText(erased.Text()).SectionExists("Main"));
}

// The rule sources of a configuration that edits: the built-in rules and the shipped settings.
std::string RuleSources()
{
    // The directory macro is joined to its neighbours at compile time, so it has to be a string
    // literal. The text ends in a newline so that callers can append further sections.
    return "[Sources]\n0=Built in 0\n1=" MONTAVO_BINARY_DIR "/bin/rules/default-config.pl\n";
}

TEST(HostileSettings, TheDesktopProgramEndsWithItsAnswer)
{
    struct Case {
        const char* name;
        std::function<std::string()> configuration;  // made when the case runs; its path
        int status;
        const char* in_error;  // a part of standard error, or empty
        std::function<void(const std::string& configuration)> check = {};
    };
    const std::string document = SpeakingDocument("batch.xml", "a");
    // The text is captured by value because the returned check runs long after the parameter has
    // gone.
    const auto unchanged = [](const std::string& text) {
        return [text](const std::string& path) { EXPECT_EQ(ReadAll(path), text); };
    };
    const std::string read_only = RuleSources() + "[Main]\nControl=5\n";
    const std::string others = RuleSources() + "[Main]\nStep=80\n";
    const std::vector<Case> cases = {
        {"window sizes far beyond the screens are cut to them",
         [] {
             // The extremes are the limits of a 32-bit int, where adding a position to a size
             // would overflow.
             return WriteFile("huge.ini", RuleSources() +
                                              "[Form - Montavo]\nLeft=-2147483648\nTop=2147483647\n"
                                              "Width=2147483647\nHeight=2147483647\n[Images]\n"
                                              "Width=2147483647\nInterval=0\nSlide count=2147483647\n"
                                              "Output aspect ratio=1e308\n[Main]\nMode=99\nQuality=-7\n");
         },
         0, "",
         [](const std::string& path) {
             const platform::TIniFile file(path);
             EXPECT_LE(file.ReadInteger("Form - Montavo", "Width", -1), 100000);
             EXPECT_LE(file.ReadInteger("Form - Montavo", "Height", -1), 100000);
             EXPECT_LE(file.ReadInteger("Form - Montavo", "Top", -1), 100000);
             EXPECT_GE(file.ReadInteger("Form - Montavo", "Left", 0), -100000);
             // With -1 as the default, a missing key fails here too instead of passing for a
             // corrected value.
             EXPECT_EQ(file.ReadInteger("Main", "Mode", -1), 0);
             EXPECT_EQ(file.ReadInteger("Main", "Quality", -1), 1);
         }},
        {"a read-only file is not written over and a warning says so",
         [&] {
             const std::string path = WriteFile("read-only.ini", read_only);
             chmod(path.c_str(), 0444);
             return path;
         },
         0, "Settings not saved: ", unchanged(read_only)},
        {"a link to another user's file is not written through",
         [&] {
             const std::string target = WriteFile("others.ini", others);
             // Giving a file to another user takes root, so the change of owner and the later look
             // at the contents both depend on it.
             if (geteuid() == 0) {
                 EXPECT_EQ(chown(target.c_str(), 65534, 65534), 0);
             }
             const fs::path link = ProcessFolder() / "link-to-others.ini";
             // Removes a link left by an earlier run, since create_symlink fails on an existing
             // path; the link goes, not its target.
             fs::remove(link);
             fs::create_symlink(target, link);
             return link.string();
         },
         0, "Settings not saved: ",
         [&](const std::string& link) {
             // Saving by renaming a new file into place would replace the link itself, so its type
             // is checked apart from the target's text.
             EXPECT_TRUE(fs::is_symlink(link));
             if (geteuid() == 0) {
                 EXPECT_EQ(ReadAll(link), others);
             }
         }},
        {"rule sources that do not load end a batch run with their message",
         [] { return WriteFile("bad-rules.ini", "[Sources]\n0=" + (ProcessFolder() / "missing.pl").string() + "\n"); },
         1, "missing.pl"},
    };
    limited::Limits limits;
    limits.wall_seconds = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file has to exist before the program starts, and the check reads what the run left
        // in it.
        const std::string configuration = c.configuration();
        const limited::Run run = limited::RunDesktop({"-config", configuration, "-input", document}, limits);
        EXPECT_EQ(run.status, c.status) << limited::Describe(run);
        if (*c.in_error) {
            EXPECT_NE(run.err.find(c.in_error), std::string::npos) << run.err;
        }
        if (c.check)
            c.check(configuration);
    }
}

TEST(HostileSettings, TheIniWriterLeavesWhatItMayNotReplace)
{
    const fs::path folder = ProcessFolder();
    // Opening a FIFO plainly waits for a partner at the other end, and there is none here, so a
    // writer that opened it before looking at its type would hang the test.
    const auto fifo = [&](const char* name) {
        const fs::path path = folder / name;
        fs::remove(path);
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        return path;
    };
    // The target need not exist, which is how the dangling case is made.
    const auto link = [&](const char* name, const fs::path& target) {
        const fs::path path = folder / name;
        fs::remove(path);
        fs::create_symlink(target, path);
        return path;
    };
    const std::string kept = "[Main]\nStep=40\n";
    const fs::path read_only = WriteFile("kept-read-only.ini", kept);
    chmod(read_only.c_str(), 0444);
    struct Case {
        fs::path path;
        const char* said;
    };
    const std::vector<Case> cases = {
        {fifo("settings.fifo"), "is not a regular file."},
        {link("fifo-link.ini", fifo("target.fifo")), "is a link to something other than a regular file of your own."},
        {link("dangling.ini", folder / "nothing-here.ini"), "is a link to something other than a regular file of your own."},
        {read_only, "is read-only."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        // symlink_status looks at the link and not at what it points to, so a link replaced by a
        // regular file shows up in the comparison after the write.
        const fs::file_status before = fs::symlink_status(c.path);
        platform::TIniFile file(c.path.string());
        try {
            // The refusal is expected from this call itself; reaching the next line means that
            // nothing was thrown.
            file.WriteString("Main", "Step", "80");
            ADD_FAILURE() << "written";
        } catch (const platform::TIniFile::ENotSaved& e) {
            EXPECT_EQ(e.Message(), "Settings not saved: " + c.path.string() + " " + c.said);
        }
        EXPECT_EQ(fs::symlink_status(c.path).type(), before.type());
    }
    EXPECT_EQ(ReadAll(read_only), kept);
}

// 100000 lies far above the limit of 250, and both options must refuse it with status 2 and name
// the permitted range.
TEST(HostileSettings, QueuesHaveAnUpperBound)
{
    const std::string document = SpeakingDocument("queue.xml", "a");
    for (const char* option : {"--queue", "--detector-queue"}) {
        SCOPED_TRACE(option);
        const limited::Run run = limited::RunCli({"decide", option, "100000", document});
        EXPECT_EQ(run.status, 2) << limited::Describe(run);
        EXPECT_NE(run.err.find("from 0 to 250"), std::string::npos) << run.err;
    }
}

}  // namespace
