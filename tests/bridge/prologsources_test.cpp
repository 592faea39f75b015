/*
 * Checks how a rule source name leads to a built-in text: the prefix decides whether it is built
 * in at all, and the number after it is the index into the texts held by TPrologSources.
 */
#include "editor/prologsources.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PrologSources, BuiltInNamesResolveByTheNumberAfterThePrefix) {
    const TPrologSources sources;
    ASSERT_EQ(sources.Count(), 1u);
    ASSERT_NE(sources.TextAt(0), nullptr);
    EXPECT_EQ(sources.TextAt(1), nullptr);
    EXPECT_STREQ(TPrologSources::Prefix(), "Built in ");

    struct Case {
        const char* name;
        bool built_in;
        const char* text;  // null: no text
    };
    // GetText is compared with this pointer by address, so the stored text itself must come back,
    // not an equal copy.
    const char* base = sources.TextAt(0);
    const Case cases[] = {
        {"Built in 0", true, base},
        {"Built in  0", true, base},   // leading blanks are skipped
        {"Built in 0abc", true, base},  // reading stops at the first non-digit
        {"Built in x", true, base},    // no digits read as 0
        {"Built in ", true, base},
        {"Built in 1", true, nullptr},
        {"Built in -1", true, nullptr},
        {"Built in 99999999999999999999", true, nullptr},
        {"built in 0", false, nullptr},  // case counts: a file path
        {"Built in0", false, nullptr},
        {"rules/my.pl", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Tested apart from the text because "Built in 1" counts as built in and yet has none.
        EXPECT_EQ(TPrologSources::IsBuiltIn(c.name), c.built_in);
        EXPECT_EQ(sources.GetText(c.name), c.text);
    }
}

TEST(PrologSources, MoreTextsAreIndexedInOrder) {
    const char first[] = "a.\n";
    const char second[] = "b.\n";
    // Texts given here take the place of the default one, so index 0 is first.
    const TPrologSources sources({first, second});
    EXPECT_EQ(sources.GetText("Built in 1"), second);
    EXPECT_EQ(sources.GetText("Built in 0"), first);
    EXPECT_EQ(sources.GetText("Built in 2"), nullptr);
}

}  // namespace
