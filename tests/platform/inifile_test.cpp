/*
 * Checks settings text at two levels: TIniText finds and edits entries in a string held in memory,
 * and TIniFile does the same for a file named by its path. The first group compares whole texts
 * after an edit, because lines that were not addressed must come through byte for byte. The second
 * group covers defaults, number formats, refused names and values, and what happens on disk. These
 * tests use separate file names in one process folder, and each test creates, overwrites or
 * removes its own file first, so none depends on another.
 */
#include "platform/inifile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/exception.h"
#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;
using platform::TIniFile;
using platform::TIniText;

fs::path Scratch(const std::string& name) { return clirun::ProcessFolder() / name; }

// Binary mode keeps carriage returns as they are, so the comparisons see the exact bytes.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // TIniFile looks at it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(IniText, LooksUpWithoutLetterCaseAndTrimsBlanks)
{
    const TIniText text("; settings\n[Main]\n  Step = 40 \nMode=2\n[Form - Montavo]\nLeft=-500\n");
    std::string value;
    ASSERT_TRUE(text.Find("main", "STEP", value));
    EXPECT_EQ(value, "40");
    ASSERT_TRUE(text.Find("FORM - MONTAVO", "left", value));
    EXPECT_EQ(value, "-500");
    EXPECT_FALSE(text.Find("Main", "Left", value));   // keys belong to their section
    EXPECT_FALSE(text.Find("Missing", "Step", value));
    EXPECT_TRUE(text.SectionExists("form - montavo"));
    // Keys come back in file order and in the spelling of the file, whatever case the lookups
    // used.
    EXPECT_EQ(text.Keys("Main"), (std::vector<std::string>{"Step", "Mode"}));
}

TEST(IniText, FirstOfTwoEqualSectionsOrKeysWins)
{
    // K repeats k, and [a] repeats [A]. The later section is not merged into the first, so its key
    // "other" cannot be found even though no earlier one exists.
    const TIniText text("[A]\nk=1\nK=2\n[a]\nk=3\nother=4\n");
    std::string value;
    ASSERT_TRUE(text.Find("A", "k", value));
    EXPECT_EQ(value, "1");
    EXPECT_FALSE(text.Find("A", "other", value));
}

TEST(IniText, ValueKeepsEverythingAfterTheFirstEquals)
{
    const TIniText text("[Sources]\n0=C:\\rules\\a=b.pl\n1=\n");
    std::string value;
    ASSERT_TRUE(text.Find("Sources", "0", value));
    EXPECT_EQ(value, "C:\\rules\\a=b.pl");  // backslashes and "=" as they are
    // Find returns true for a key with nothing after "=", which tells an empty value from a
    // missing key.
    ASSERT_TRUE(text.Find("Sources", "1", value));
    EXPECT_EQ(value, "");
}

TEST(IniText, WritingKeepsEveryOtherLine)
{
    TIniText text("; made by hand\r\n[Main]\r\nStep=40\r\nUnknown=x\r\n\r\n[Images]\r\nWidth=256\r\n");
    text.Write("main", "step", "80");           // replaces the line, in the caller's spelling
    // The new line goes before the blank line that separates the sections, not after it, and takes
    // the "\r\n" the text uses.
    text.Write("Main", "Queue1", "3");          // a new key goes after the section's last key
    text.Write("Hub", "Port", "4001");          // a new section goes at the end
    EXPECT_EQ(text.Text(),
              "; made by hand\r\n[Main]\r\nstep=80\r\nUnknown=x\r\nQueue1=3\r\n\r\n[Images]\r\n"
              "Width=256\r\n\r\n[Hub]\r\nPort=4001\r\n");
}

// Found by fuzzing: a stray carriage return before a line end ("[Other\r\r\n" in a file of
// "\n" lines) turned the line into a section header once the text was written back.
TEST(IniText, EachLineKeepsItsOwnLineEnd)
{
    // The lines end in "\n", "\r\r\n" and "\r\n", and the last has no end at all. Changing Step
    // must leave each of these as it is.
    TIniText text("[Main]\nStep=40\n[Other\r\r\nk=20\r\nx=1");
    ASSERT_FALSE(text.SectionExists("Other"));
    text.Write("Main", "Step", "80");
    EXPECT_EQ(text.Text(), "[Main]\nStep=80\n[Other\r\r\nk=20\r\nx=1");
    // The written text is parsed again, since an edit must not change how the untouched lines
    // read.
    EXPECT_FALSE(TIniText(text.Text()).SectionExists("Other"));
}

TEST(IniText, EraseSectionTakesItsLinesUpToTheNextSection)
{
    // The section occurs twice in different case, and both go, including the comment line inside
    // the first. Erasing only the first would make 3=b.pl visible to lookups.
    TIniText text("[Sources]\n0=Built in 0\n; a note\n1=a.pl\n[Main]\nStep=40\n[sources]\n3=b.pl\n");
    text.EraseSection("SOURCES");
    EXPECT_EQ(text.Text(), "[Main]\nStep=40\n");
    text.DeleteKey("Main", "step");
    EXPECT_EQ(text.Text(), "[Main]\n");
}

TEST(IniText, NamesThatCouldNotBeReadBackAreInvalid)
{
    EXPECT_TRUE(TIniText::IsValidSection("Form - Input 2"));
    EXPECT_TRUE(TIniText::IsValidKey("Output aspect ratio"));
    // A section name ends at "]" and a line at a line break, so neither can be part of the name,
    // and a name of blanks would be trimmed to nothing.
    for (const char* section : {"", "  ", "a]b", "a\nb"})
        EXPECT_FALSE(TIniText::IsValidSection(section)) << section;
    // A key ends at the first "=", and a line that starts with "[", ";" or "#" would not be read
    // as a key.
    for (const char* key : {"", " ", "a=b", "[x", ";x", "#x", "a\rb"})
        EXPECT_FALSE(TIniText::IsValidKey(key)) << key;
    // The part after the line break would read back as a separate key named two.
    EXPECT_FALSE(TIniText::IsValidValue("one\ntwo=evil"));
}

TEST(IniFile, MissingFileReadsDefaultsAndWritingCreatesIt)
{
    const fs::path path = Scratch("missing.ini");
    // A file left by an earlier run would hide the defaults this test looks for.
    fs::remove(path);
    TIniFile file(path.string());
    EXPECT_EQ(file.ReadString("Main", "Step", "40"), "40");
    EXPECT_EQ(file.ReadInteger("Main", "Mode", 7), 7);
    EXPECT_DOUBLE_EQ(file.ReadFloat("Images", "Output aspect ratio", 0.5), 0.5);
    EXPECT_FALSE(file.SectionExists("Main"));
    file.WriteInteger("Main", "Mode", 3);
    EXPECT_EQ(ReadAll(path), "[Main]\nMode=3\n");
}

TEST(IniFile, NumbersReadAsTheToolkitReadsThem)
{
    const fs::path path = Scratch("numbers.ini");
    WriteAll(path, "[N]\nhex=$1F\nhex2=0x10\nbad=12a\nfloat=0.75\ncomma=0,75\nempty=\n");
    const TIniFile file(path.string());
    EXPECT_EQ(file.ReadInteger("N", "hex", 0), 31);
    EXPECT_EQ(file.ReadInteger("N", "hex2", 0), 16);
    // Text that is not wholly a number gives the caller's default instead of an exception or the
    // leading 12. The same holds for "0,75" as a float below, which gives 9 and not 0.
    EXPECT_EQ(file.ReadInteger("N", "bad", -1), -1);
    EXPECT_EQ(file.ReadInteger("N", "empty", -1), -1);
    EXPECT_DOUBLE_EQ(file.ReadFloat("N", "float", 0), 0.75);
    EXPECT_DOUBLE_EQ(file.ReadFloat("N", "comma", 9), 9);
}

TEST(IniFile, FloatsAreWrittenShortestAndReadBackExactly)
{
    const fs::path path = Scratch("floats.ini");
    fs::remove(path);
    TIniFile file(path.string());
    // 16.0 / 9.0 has no finite decimal form, so EXPECT_EQ, which allows no rounding difference,
    // shows that enough digits are written.
    for (double value : {0.0, 1.5, 16.0 / 9.0, -2.25e-7, 1e300}) {
        file.WriteFloat("Images", "Output aspect ratio", value);
        EXPECT_EQ(file.ReadFloat("Images", "Output aspect ratio", -1), value);
    }
    file.WriteFloat("Images", "Output aspect ratio", 0);
    EXPECT_EQ(ReadAll(path), "[Images]\nOutput aspect ratio=0\n");
}

TEST(IniFile, EveryOperationSeesTheFileAsItIsNow)
{
    const fs::path path = Scratch("shared.ini");
    fs::remove(path);
    // Both objects exist before the first write, so contents kept from construction would make the
    // reads below fail.
    TIniFile first(path.string()), second(path.string());
    first.WriteString("Sources", "0", "Built in 0");
    EXPECT_EQ(second.ReadString("Sources", "0", ""), "Built in 0");
    second.EraseSection("Sources");
    EXPECT_FALSE(first.ValueExists("Sources", "0"));
}

TEST(IniFile, RefusesWhatItCouldNotReadBack)
{
    const fs::path path = Scratch("refuse.ini");
    WriteAll(path, "[Sources]\n0=a.pl\n");
    TIniFile file(path.string());
    // Written as it is, this value would add a [Main] section with a Step of its own to the file.
    EXPECT_THROW(file.WriteString("Sources", "1", "a.pl\n[Main]\nStep=0"), Exception);
    EXPECT_THROW(file.WriteString("Form - a]b", "Left", "0"), Exception);
    EXPECT_THROW(file.WriteString("Sources", "x=y", "0"), Exception);
    // The refusals come before anything is written, so the file still has its original bytes.
    EXPECT_EQ(ReadAll(path), "[Sources]\n0=a.pl\n");
}

TEST(IniFile, WritesThroughASymbolicLinkAndKeepsThePermissions)
{
    const fs::path target = Scratch("target.ini");
    const fs::path link = Scratch("link.ini");
    WriteAll(target, "[Main]\nStep=40\n");
    // Limits access to the owner, so that a write which replaced the file with default permissions
    // could show up below.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(link);
    fs::create_symlink(target, link);
    TIniFile file(link.string());
    file.WriteString("Main", "Step", "80");
    // The write must go to the target. Replacing the path with a new file would turn the link into
    // an ordinary file and leave the target at 40.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadAll(target), "[Main]\nStep=80\n");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(IniFile, AFileThatCannotBeWrittenFailsWithTheToolkitsMessage)
{
    const std::string path = (Scratch("no-such-folder") / "x.ini").string();
    // Constructed outside the try block: a path that cannot be used is reported by the write, not
    // by the constructor.
    TIniFile file(path);
    try {
        file.WriteString("Main", "Step", "40");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + path);
    }
}

}  // namespace
