/*
 * Feeds small configuration texts to ConfigFile and checks what comes out. A table of texts goes
 * through the stream constructor and the whole key map is compared; another text exercises the
 * number readers and their defaults; the last test uses the path constructor on a real file, then
 * on the same path once the file is gone. The tests share no state, so their order does not
 * matter.
 */
#include "detectors/configfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using Contents = std::map<std::string, std::string>;

// One row of the table. expected is the complete map, so a key too many fails the row just as a
// missing one does.
struct Case {
    const char* what;
    const char* text;
    Contents expected;
};

// Comments are cut before the end mark is looked for, and the end mark is looked for before the
// key is split off: "# EndConfigFile" leaves B = 2 readable, while "B = EndConfigFile" leaves no B
// at all. A blank line closes a continued value but a line holding just a comment does not. Blanks
// at the start of a continued line are kept, as the two before "second" show.
const Case kCases[] = {
    {"plain keys, trimmed of every kind of blank",
     "Moving = 50\n \tPresWidth\t=\v640 \r\nPresHeight=480\f\n",
     {{"Moving", "50"}, {"PresWidth", "640"}, {"PresHeight", "480"}}},
    {"a comment runs from the first mark to the end of the line",
     "# the camera in room 5\nPX1 = 102 # top left\nPY1 = 40#no blank\n#PX2 = 9\n",
     {{"PX1", "102"}, {"PY1", "40"}}},
    {"the end line ends the file, wherever it stands on the line",
     "A = 1\nxx EndConfigFile yy\nB = 2\n", {{"A", "1"}}},
    {"an end line inside a comment does not end it",
     "A = 1\n# EndConfigFile\nB = 2\n", {{"A", "1"}, {"B", "2"}}},
    {"an end line in a key's line ends the file before the key",
     "A = 1\nB = EndConfigFile\nC = 3\n", {{"A", "1"}}},
    {"the first separator splits; the value keeps later ones",
     "Formula = a=b=c\n", {{"Formula", "a=b=c"}}},
    {"lines without a separator are not keys",
     "just words\nA = 1\n", {{"A", "1"}}},
    {"a value continues on the following lines, after a line feed",
     "Notes = first\n  second\nthird\n\nA = 1\n", {{"Notes", "first\n  second\nthird"}, {"A", "1"}}},
    {"a line with only a comment adds nothing and the value goes on",
     "Notes = first\n  # aside\nsecond # tail\n", {{"Notes", "first\nsecond"}}},
    {"a blank line ends the value; what follows is not part of it",
     "Notes = first\n \t \nloose words\n", {{"Notes", "first"}}},
    {"a key line ends the value and is read as a key",
     "Notes = first\nsecond\nA = 1\n", {{"Notes", "first\nsecond"}, {"A", "1"}}},
    {"the end line ends the value and then the file",
     "Notes = first\nsecond\nEndConfigFile\nA = 1\n", {{"Notes", "first\nsecond"}}},
    {"a later definition replaces an earlier one",
     "Moving = 50\nMoving = 70\n", {{"Moving", "70"}}},
    {"keys compare exactly, case included",
     "moving = 1\nMoving = 2\n", {{"moving", "1"}, {"Moving", "2"}}},
    {"Windows line ends are blanks",
     "A = 1\r\n\r\nB = 2\r\n", {{"A", "1"}, {"B", "2"}}},
    {"an empty value is a value", "A =\n", {{"A", ""}}},
    {"the last line needs no line end", "A = 1", {{"A", "1"}}},
};

TEST(ConfigFile, Rules) {
    for (const Case& c : kCases) {
        std::istringstream in(c.text);
        const ConfigFile config(in);
        EXPECT_EQ(config.Contents(), c.expected) << c.what;
    }
}

TEST(ConfigFile, NumbersAndFallbacks) {
    std::istringstream in(
        "Int = 640\nNeg = -1\nReal = 10.5\nComma = 10,5\nWords = ten\nHuge = 1e12\nEmpty =\n"
        "Spaced =  12  \n");
    const ConfigFile config(in);
    EXPECT_EQ(config.ReadInt("Int", 0), 640);
    EXPECT_EQ(config.ReadInt("Neg", 0), -1);
    EXPECT_EQ(config.ReadInt("Real", 0), 10);  // truncated
    EXPECT_DOUBLE_EQ(config.ReadFloat("Real", 0), 10.5);
    EXPECT_DOUBLE_EQ(config.ReadFloat("Int", 0), 640.0);
    // Not numbers: the caller's default.
    EXPECT_EQ(config.ReadInt("Comma", 7), 7);
    EXPECT_EQ(config.ReadInt("Words", 7), 7);
    EXPECT_DOUBLE_EQ(config.ReadFloat("Words", 2.5), 2.5);
    // 1e12 is a number but does not fit an int, so ReadInt falls back to 7 while ReadFloat returns
    // it.
    EXPECT_EQ(config.ReadInt("Huge", 7), 7);
    EXPECT_DOUBLE_EQ(config.ReadFloat("Huge", 0), 1e12);
    EXPECT_EQ(config.ReadInt("Empty", 7), 7);
    EXPECT_EQ(config.ReadInt("Spaced", 0), 12);
    // Missing keys.
    EXPECT_FALSE(config.KeyExists("int"));
    // Keys differ by case, so Int = 640 does not answer for int.
    EXPECT_EQ(config.ReadInt("int", 50), 50);
    EXPECT_DOUBLE_EQ(config.ReadFloat("Missing", 10.0), 10.0);
    EXPECT_EQ(config.ReadString("Missing", "x"), "x");
}

TEST(ConfigFile, ReadsAFileAndNamesOneThatIsNotThere) {
    const std::string path = ::testing::TempDir() + "doz-config-" + std::to_string(getpid()) + ".cfg";
    {
        // The inner block closes the stream, so the text is on disk before ConfigFile opens the
        // path.
        std::ofstream out(path);
        out << "PresWidth = 320\nEndConfigFile\nPresWidth = 1\n";
    }
    EXPECT_EQ(ConfigFile(path).ReadInt("PresWidth", 0), 320);
    std::remove(path.c_str());

    // The file was just removed, so the same path now has to throw from the constructor.
    try {
        ConfigFile missing(path);
        FAIL() << "no exception";
    } catch (const ConfigFile::file_not_found& e) {
        EXPECT_EQ(e.filename, path);
    }
}

}  // namespace
