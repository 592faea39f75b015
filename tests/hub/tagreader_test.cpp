// The tolerant tag reader and the triple store, on texts written here.

#include <gtest/gtest.h>

#include "events/qvxmlparser.h"

namespace {

// Inside quotes the case is kept, and a backslash shields the one character after it: in AB\CD the
// C stays and the D is lowered.
TEST(TagReader, LowerCasesOnlyOutsideQuotesAndNotAfterBackslash)
{
    struct Case {
        std::string text, lowered;
    } cases[] = {
        {R"(<TimedTriple Object="M.Events.Event" VALUE="X\"Y">)",
         R"(<timedtriple object="M.Events.Event" value="X\"Y">)"},
        {R"(AB\CD)", R"(ab\Cd)"},
        {R"(A"B\"C"D)", R"(a"B\"C"d)"},  // the escaped quote does not close the value
        {"\xC4Z", "\xC4z"},              // bytes beyond ASCII stay as they are
    };
    for (const Case& c : cases) {
        // LowerCase changes its argument in place, so it works on a copy and the original is left
        // for the failure message.
        std::string text = c.text;
        QvXMLParser::LowerCase(text);
        EXPECT_EQ(text, c.lowered) << c.text;
    }
}

// Quoted text is passed over as a whole. In the first case the quoted piece begins at 6, but the
// match is at 19, just after the tag that holds it.
TEST(TagReader, SearchSkipsQuotedEscapedAndBlankStarts)
{
    struct Case {
        std::string text, piece;
        size_t found;
    } cases[] = {
        {R"(<a v="<uptodate/>"><uptodate/>)", "<uptodate/>", 19},
        {R"(\<a<)", "<", 3},                 // the escaped "<" is ordinary
        {R"("\"<" <)", "<", 6},              // an escaped quote keeps the value open
        {"a  b", " b", std::string::npos},   // never starts at a blank
        {"<uptodate/", "<uptodate/>", std::string::npos},
        {"", "<", std::string::npos},
    };
    for (const Case& c : cases) EXPECT_EQ(QvXMLParser::Search(c.text, c.piece), c.found) << c.text;
    // The third argument is where to begin. The result still counts from the start of the text, so
    // it is 3, not 2.
    EXPECT_EQ(QvXMLParser::Search("<a><b>", "<", 1), 3u);
}

// NextTag moves pos past the tag it returns and skips text between tags. A ">" inside quotes does
// not end a tag.
TEST(TagReader, TakesTagsInTurnAndStopsAtAnUnfinishedOne)
{
    const std::string text = R"(junk <?xml version="1.0"?>
<updates><t v="a>b"/> <cut)";
    size_t pos = 0;
    EXPECT_EQ(QvXMLParser::NextTag(text, pos), R"(<?xml version="1.0"?>)");
    EXPECT_EQ(QvXMLParser::NextTag(text, pos), "<updates>");
    EXPECT_EQ(QvXMLParser::NextTag(text, pos), R"(<t v="a>b"/>)");
    // An unfinished tag gives an empty string and leaves pos alone, so the position does not run
    // past text that has not been taken.
    const size_t before = pos;
    EXPECT_EQ(QvXMLParser::NextTag(text, pos), "");
    EXPECT_EQ(pos, before);
}

// The name starts after an opening slash and blanks and ends before a closing slash, while a
// leading "?" belongs to it.
TEST(TagReader, TagNamesAndAttributeValues)
{
    EXPECT_EQ(QvXMLParser::TagName(R"(<?xml version="1.0"?>)"), "?xml");
    EXPECT_EQ(QvXMLParser::TagName("<uptodate/>"), "uptodate");
    EXPECT_EQ(QvXMLParser::TagName("</ Queries>"), "Queries");
    EXPECT_EQ(QvXMLParser::TagName("<>"), "");

    const std::string tag = R"(<timedtriple time="5" object= "M.x" value="a\"b\\"/>)";
    EXPECT_EQ(QvXMLParser::AttributeValue(tag, "time="), "5");
    EXPECT_EQ(QvXMLParser::AttributeValue(tag, "object="), "M.x");
    EXPECT_EQ(QvXMLParser::AttributeValue(tag, "value="), R"(a\"b\\)");
    // An attribute that is absent gives an empty string, the same as one with an empty value.
    EXPECT_EQ(QvXMLParser::AttributeValue(tag, "attribute="), "");
    // Only the tag up to its first ">" is read.
    EXPECT_EQ(QvXMLParser::AttributeValue(R"(<a> x="1")", "x="), "");
}

// A triple is a repeat if object, attribute and value all match, whatever its time, and also when
// it comes in a later Append. Of the five tags, "other" is ignored and time 3 is a repeat, which
// leaves three.
TEST(TimedTriples, ReadsTripleTagsInAnyCaseAndDropsRepeats)
{
    TTimedTriples store;
    store.Append(R"(<TIMEDTRIPLE TIME="1" OBJECT="M.Events.Event" ATTRIBUTE="Count" VALUE="2"/>
<other time="9" object="M.Events.Event" attribute="Count" value="7"/>
<timedtriple time="2" object="M.Events.Event.0" attribute="Text" value="say \"hi\""/>)");
    store.Append(R"(<timedtriple time="3" object="M.Events.Event" attribute="Count" value="2"/>
<timedtriple time="4" object="M.Events.Event" attribute="Count" value="3"/>)");

    ASSERT_EQ(store.Triples.size(), 3u);
    EXPECT_NE(store.Buffer.find("TIMEDTRIPLE"), std::string::npos);  // kept as handed over
    const tagTimedTriple& first = store.Triples[0];
    EXPECT_EQ(first.Time, "1");  // the repeat at time 3 was dropped
    EXPECT_EQ(first.Object, "M.Events.Event");
    EXPECT_EQ(first.Attribute, "Count");
    EXPECT_EQ(first.Value, "2");
    // Text holds the tag with its names lowered, in contrast to Buffer, and its quoted values
    // untouched.
    EXPECT_EQ(first.Text, R"(<timedtriple time="1" object="M.Events.Event" attribute="Count" value="2"/>)");
    EXPECT_EQ(store.Triples[1].Value, R"(say \"hi\")");
    EXPECT_EQ(store.Triples[2].Value, "3");
}

// An empty criterion matches anything, but three empty ones find nothing. The first match in
// stored order wins, so "B" alone gives time 2 and "B" with "y" gives time 3. Case matters: "a"
// finds time 4, not time 1.
TEST(TimedTriples, FindTripleMatchesTheGivenCriteria)
{
    TTimedTriples store;
    store.Append(R"(<timedtriple time="1" object="A" attribute="x" value="1"/>
<timedtriple time="2" object="B" attribute="x" value="2"/>
<timedtriple time="3" object="B" attribute="y" value="2"/>
<timedtriple time="4" object="a" attribute="x" value="4"/>)");
    struct Case {
        std::string object, attribute, value;
        std::string time;  // empty: nothing found
    } cases[] = {
        {"B", "", "", "2"},   {"B", "y", "", "3"},  {"B", "y", "2", "3"}, {"", "x", "", "1"},
        {"", "", "2", "2"},   {"", "y", "2", "3"},  {"a", "x", "", "4"},  {"B", "x", "9", ""},
        {"C", "", "", ""},    {"", "", "", ""},
    };
    for (const Case& c : cases) {
        tagTimedTriple found;
        const bool ok = store.FindTriple(found, c.object, c.attribute, c.value);
        EXPECT_EQ(ok, !c.time.empty()) << c.object << "/" << c.attribute << "/" << c.value;
        // The found triple is looked at only after a success; empty times in the table mark the
        // searches that must fail.
        if (ok) {
            EXPECT_EQ(found.Time, c.time) << c.object << "/" << c.attribute << "/" << c.value;
        }
    }
}

}  // namespace
