// The toolkit's number conversions: what reads as an integer or a real, and the exact
// messages of what does not.

#include <gtest/gtest.h>

#include <limits>

#include "platform/convert.h"
#include "platform/exception.h"
#include "platform/textcase.h"

namespace {

TEST(Convert, Integers)
{
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    // Blanks around the number are accepted, inside it they are not. Both "$" and "0x" start a
    // hexadecimal number, so "$1F" is 16 + 15 = 31. The limits of int32_t still read, and
    // 2147483648, one above the maximum, is refused rather than wrapped. The value of a refused
    // text is not compared.
    const Case cases[] = {
        {"42", true, 42},         {"-7", true, -7},           {"+7", true, 7},
        {" 12 ", true, 12},       {"$1F", true, 31},          {"0x10", true, 16},
        {"2147483647", true, std::numeric_limits<int32_t>::max()},
        {"-2147483648", true, std::numeric_limits<int32_t>::min()},
        {"2147483648", false, 0}, {"99999999999999999999", false, 0},
        {"1.0", false, 0},        {"", false, 0},             {"-", false, 0},
        {"1 2", false, 0},        {"0x", false, 0},           {"12a", false, 0},
    };
    for (const Case& c : cases) {
        int32_t value = 0;
        EXPECT_EQ(platform::TryStrToInt(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        } else {
            try {
                platform::StrToInt(c.text);
                // Reached only if StrToInt did not throw. ADD_FAILURE records that and lets the
                // remaining cases run.
                ADD_FAILURE() << c.text;
            } catch (const EConvertError& error) {
                // The text is quoted exactly as passed, so the empty text gives a pair of quotes
                // with nothing between them.
                EXPECT_EQ(error.Message(), std::string("'") + c.text + "' is not a valid integer value");
            }
        }
    }
    EXPECT_EQ(platform::StrToIntDef("x", -1), -1);
}

TEST(Convert, LeadingRealsAsTheCLibraryReadsThem)
{
    struct Case {
        const char* text;
        double value;
    };
    // Reading stops at the first character that does not fit, and text with no number at its start
    // gives 0 instead of an error. "1e" has no exponent digits and reads as 1, "1,5" stops at the
    // comma, and 1e-400 is too small for a double and becomes 0.
    const Case cases[] = {
        {"1.2345", 1.2345}, {"  2.5s", 2.5}, {"-3", -3}, {"1e3x", 1000}, {"1e", 1},
        {".5", 0.5},        {"abc", 0},      {"", 0},    {"1,5", 1},     {"1e-400", 0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(platform::LeadingFloat(c.text), c.value) << c.text;
}

TEST(TextCase, LowerCaseAndComparison)
{
    EXPECT_EQ(platform::AnsiLowerCase("Start SPEAKING"), "start speaking");
    EXPECT_EQ(platform::AnsiLowerCase("ÜBER Ærø"), "über ærø");
    // Not valid UTF-8: only ASCII letters change, the other bytes stay.
    EXPECT_EQ(platform::AnsiLowerCase("AB\xC3(\xFF"), "ab\xC3(\xFF");
    // Letters beyond ASCII are folded on both sides, while a trailing blank still counts as a
    // difference.
    EXPECT_TRUE(platform::AnsiSameText("Über", "üBER"));
    EXPECT_FALSE(platform::AnsiSameText("Camera", "Camera "));
    EXPECT_FALSE(platform::AnsiSameText("", "a"));
}

}  // namespace
