// The event model: parameter readers, the container's lookups, insertion order, built-in
// types and time conversion.

#include <gtest/gtest.h>

#include <clocale>

#include "events/facts.h"
#include "events/impexp.h"
#include "platform/exception.h"
#include "platform/shortcut.h"

namespace {

// Exercises the model on literal lists and on containers built inside each test, without reading
// documents. The readers are first checked on plain TParameters; those results then serve as the
// reference for the compact ee::TEventParameters that events carry. The container tests lean on
// AddEvent, which finds or creates the type by name and places the event by time, and on types and
// groups being referred to by index. The locale test is the one that changes state of the whole
// process, and it puts the old locale back at its end.
TEST(Readers, FindParameterJoinsPrefixAndIgnoresCase)
{
    // Both near-duplicates are deliberate: "pipl2x" beside "x" shows whether the prefix was
    // joined, and "Camera" beside "camera" shows which of two matches wins.
    const TParameters list{{"pipl2x", "1"}, {"x", "2"}, {"Camera", "1"}, {"camera", "2"}};
    ASSERT_NE(FindParameter(list, "X", "PIPL2"), nullptr);
    EXPECT_EQ(FindParameter(list, "X", "PIPL2")->Value, "1");
    EXPECT_EQ(FindParameter(list, "X", nullptr)->Value, "2");
    EXPECT_EQ(FindParameter(list, "X", std::string("PIPL2"))->Value, "1");
    EXPECT_EQ(FindParameter(list, "PIPL2"), nullptr);  // whole names only
    // The name asked for is not trimmed, so a trailing blank prevents the match.
    EXPECT_EQ(FindParameter(list, "x ", nullptr), nullptr);
    int32_t camera = 0;
    ASSERT_TRUE(ReadInt(list, "Camera", camera));
    EXPECT_EQ(camera, 1);  // the first match
}

TEST(Readers, TextReadersLeaveOutputAloneWhenAbsent)
{
    const TParameters list{{"Name", "Ann"}, {"Empty", ""}};
    std::string text = "unchanged";
    EXPECT_FALSE(ReadText(list, "Missing", text));
    EXPECT_EQ(text, "unchanged");
    // A parameter that is present but empty counts as found: the call returns true and overwrites
    // the old text with an empty one.
    EXPECT_TRUE(ReadText(list, "empty", text));
    EXPECT_EQ(text, "");
    EXPECT_EQ(ReadTextOr(list, "name", "x"), "Ann");
    EXPECT_EQ(ReadTextOr(list, "Other", "x"), "x");
    // The value 7 is a marker: a reader that cleared its output before searching would leave 0
    // here.
    float f = 7;
    int32_t i = 7;
    uint32_t h = 7;
    EXPECT_FALSE(ReadFloat(list, "Missing", f));
    EXPECT_FALSE(ReadInt(list, "Missing", i));
    EXPECT_FALSE(ReadHex(list, "Missing", h));
    EXPECT_EQ(f, 7);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(list.size(), 2u);
}

TEST(Readers, NumbersReadWithPointOrCommaWhateverTheLocale)
{
    // A locale whose decimal mark is a comma (where the machine has one) changes nothing.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // Where the machine lacks this locale, setlocale returns null and leaves the current one in
    // place, so the cases still run. The previous name was copied into a string because a later
    // setlocale call may overwrite the buffer it returned.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    struct Case {
        const char* value;
        float real;
        int32_t integer;
    };
    // Integers are cut towards zero, not rounded: "2.7" gives 2, "-2.7" gives -2 and "-0,5" gives
    // 0. Blanks around the number are accepted.
    const Case cases[] = {
        {"0.75", 0.75f, 0}, {"0,75", 0.75f, 0}, {"2.7", 2.7f, 2},   {"-2.7", -2.7f, -2},
        {"3,9", 3.9f, 3},   {" 12 ", 12.f, 12}, {"1e3", 1000.f, 1000}, {"-0,5", -0.5f, 0},
    };
    for (const Case& c : cases) {
        const TParameters list{{"V", c.value}};
        float real = 0;
        int32_t integer = 0;
        ASSERT_TRUE(ReadFloat(list, "V", real)) << c.value;
        EXPECT_FLOAT_EQ(real, c.real) << c.value;
        ASSERT_TRUE(ReadInt(list, "V", integer)) << c.value;
        EXPECT_EQ(integer, c.integer) << c.value;
    }
    // Without this, later tests in the same process would run under the comma locale.
    std::setlocale(LC_NUMERIC, previous.c_str());
}

TEST(Readers, NonNumbersFailWithTheToolkitMessage)
{
    // Several of these are accepted by strtod, namely "0x10", "nan" and "inf", so the readers have
    // to be stricter than it. The empty value also fails here, although ReadText accepts it.
    for (const char* value : {"abc", "", "1.5.2", "1,5.2", "0x10", "1e", "--1", "1 2", "nan", "inf"}) {
        const TParameters list{{"V", value}};
        float real;
        int32_t integer;
        try {
            ReadFloat(list, "V", real);
            // Reached just when ReadFloat did not throw.
            ADD_FAILURE() << "read '" << value << "'";
        } catch (const EConvertError& error) {
            // The message quotes the value as it was written; for "1,5.2" the comma must not
            // already have become a point.
            EXPECT_EQ(error.Message(), std::string("'") + value + "' is not a valid floating point value");
        }
        EXPECT_THROW(ReadInt(list, "V", integer), EConvertError) << value;
    }
    // Numbers that are real but do not fit an integer fail rather than wrap.
    const TParameters huge{{"V", "1e30"}};
    int32_t integer;
    // 1e30 is within the range of a float but far beyond int32_t, so the failure comes from the
    // integer range check.
    EXPECT_THROW(ReadInt(huge, "V", integer), EConvertError);
    // 1e999 exceeds even a double, so it must fail instead of reading as infinity.
    const TParameters beyondDouble{{"V", "1e999"}};
    float real;
    EXPECT_THROW(ReadFloat(beyondDouble, "V", real), EConvertError);
}

TEST(Readers, HexScansLikePercentX)
{
    struct Case {
        const char* value;
        bool ok;
        uint32_t number;
    };
    // Scanning skips leading blanks and stops at the first character that is no hex digit, so
    // "12zz" gives 0x12. "-1" wraps to all ones, while "123456789abc" is clamped to 0xFFFFFFFF;
    // keeping the low 32 bits would have given 0x56789abc.
    const Case cases[] = {
        {"ff", true, 255},      {"0x1F", true, 31},       {" a", true, 10},   {"FF0000", true, 0xFF0000},
        {"12zz", true, 0x12},   {"0xg", true, 0},         {"g1", false, 0},   {"", false, 0},
        {"  ", false, 0},       {"-1", true, 0xFFFFFFFF}, {"123456789abc", true, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        const TParameters list{{"Color", c.value}};
        uint32_t number = 0;
        EXPECT_EQ(ReadHex(list, "color", number), c.ok) << c.value;
        // For a failed read the number in the table is just a filler and is not compared.
        if (c.ok) {
            EXPECT_EQ(number, c.number) << c.value;
        }
    }
}

// An event keeps its parameters in a compact form of its own (decimals as numbers): every
// value must come back as the same text and read as the plain list reads it.
TEST(Readers, EventParametersReadAsThePlainList)
{
    // Spellings such as "-0", "007", "1." and "+1" would change if the number alone were kept.
    // Others sit at length boundaries: 18 and 19 digits, 17 and 18 decimals, 31 and 32 characters.
    const std::string values[] = {
        "346.0", "0", "-0", "0.0", "-0.0", "-0.5", "007", "1.", ".5", "1e3", "+1", " 12 ", "0,75", "10.50",
        "123456789012345678", "1234567890123456789", "-999999999999999999", "0.00000000000000001",
        "0.000000000000000001", "", "abc", "ff", "0x1F", "2147483648", "-2147483648.9", "1e30", "\xc3\xa9",
        std::string(31, 'x'), std::string(32, 'y'), std::string(300, '7'),
    };
    for (const std::string& value : values) {
        // The value under test is at index 1, and a second entry with the same name in another
        // case follows it, so a reader that took the last match would return "second".
        const TParameters plain{{"Other", "x"}, {"PIPL2V", value}, {"pipl2v", "second"}};
        ee::TEvent event;
        event.Parameters = plain;
        EXPECT_EQ(event.Parameters.List(), plain) << value;
        EXPECT_EQ(event.Parameters.Value(1), value);
        // Turns a conversion error into text, so values such as "abc" can be compared between both
        // lists instead of ending the test. The readers passed in must return std::string, because
        // both return statements have to deduce the same type.
        auto outcome = [](const auto& list, auto read) {
            try {
                return read(list);
            } catch (const EConvertError& error) {
                return "error " + error.Message();
            }
        };
        // The three helpers split and capitalise PIPL2V differently, two with a prefix and one as
        // a whole name, so joining and case folding are tested on the compact form too.
        auto floatOf = [](const auto& list) {
            float real = 0;
            return ReadFloat(list, "v", real, "PIPL2") ? std::to_string(real) : std::string("absent");
        };
        auto intOf = [](const auto& list) {
            int32_t integer = 0;
            return ReadInt(list, "V", integer, "pipl2") ? std::to_string(integer) : std::string("absent");
        };
        auto hexOf = [](const auto& list) {
            uint32_t number = 0;
            return ReadHex(list, "PIPL2v", number) ? std::to_string(number) : std::string("false");
        };
        EXPECT_EQ(outcome(event.Parameters, floatOf), outcome(plain, floatOf)) << value;
        EXPECT_EQ(outcome(event.Parameters, intOf), outcome(plain, intOf)) << value;
        EXPECT_EQ(outcome(event.Parameters, hexOf), outcome(plain, hexOf)) << value;
        // An empty value must come back empty; the fallback "none" is for an absent parameter.
        EXPECT_EQ(ReadTextOr(event.Parameters, "v", "none", "PIPL2"), value);
        EXPECT_EQ(FactText(5, "Head", event.Parameters), FactText(5, "Head", plain)) << value;
    }
}

TEST(Readers, EventParametersChangeInPlace)
{
    ee::TEventParameters list;
    EXPECT_TRUE(list.empty());
    // An absent name gives -1, which must be ruled out before the result is used as an index.
    EXPECT_EQ(list.Find("Camera"), -1);
    list = {{"Camera", "1"}, {"Person", "a"}};
    list.push_back({"camera", "2"});
    EXPECT_EQ(list.size(), 3u);
    // Both index 0 and index 2 match without regard to case, and the first one wins.
    EXPECT_EQ(list.Find("CAMERA"), 0);
    // Text replaces a number here and a number replaces text on the next line, so a value may
    // change kind in place without disturbing its neighbours.
    list.SetValue(0, "Room 4");
    list.SetValue(1, "12.5");
    EXPECT_EQ(list.List(), (TParameters{{"Camera", "Room 4"}, {"Person", "12.5"}, {"camera", "2"}}));
    ee::TEventParameters copy = list;
    EXPECT_TRUE(copy == list);
    // The old value was "2". As numbers the two are equal, but equality goes by the text, so the
    // lists now differ. It also shows that changing the copy leaves the original alone.
    copy.SetValue(2, "2.0");
    EXPECT_FALSE(copy == list);
    std::vector<std::string> seen;
    for (const ee::TParameter& parameter : copy) seen.push_back(parameter.Name + "=" + parameter.Value);
    EXPECT_EQ(seen, (std::vector<std::string>{"Camera=Room 4", "Person=12.5", "camera=2.0"}));
}

// Lists the event times in stored order, so a test can check sorting with one comparison.
std::vector<int32_t> Times(const TImpExp& container)
{
    std::vector<int32_t> times;
    for (const auto& event : container.events) times.push_back(event->Time);
    return times;
}

TEST(Container, EqualTimesKeepInsertionOrder)
{
    TImpExp container;
    const char* names[] = {"first", "b", "second", "d"};
    const int32_t times[] = {5, 3, 5, 1};
    // Traced through: 5, then 3 5, then 3 5 5 with the newer 5 last, then 1 3 5 5. The parameter n
    // tells the two events at 5 apart.
    for (int i = 0; i < 4; ++i) container.AddEvent(times[i], "T", {{"n", names[i]}});
    EXPECT_EQ(Times(container), (std::vector<int32_t>{1, 3, 5, 5}));
    EXPECT_EQ(container.events[2]->Parameters[0].Value, "first");
    EXPECT_EQ(container.events[3]->Parameters[0].Value, "second");
    // AddEvent reuses the type "T" after the first call.
    EXPECT_EQ(container.types.size(), 1u);
}

TEST(Container, TypesIgnoreCaseGroupsDoNot)
{
    TImpExp container;
    // This also creates the group "Speaking" at index 0, which the group checks below rely on.
    const int32_t start = container.BuiltInTypeFor(TImpExp::btStartSpeaking);
    EXPECT_EQ(container.EventTypeFor("Start Speaking"), start);
    EXPECT_EQ(container.FindEventType("START SPEAKING"), start);
    EXPECT_EQ(container.FindGroup("speaking"), -1);
    EXPECT_EQ(container.FindGroup("Speaking"), 0);
    // Since groups are matched by exact case, "speaking" is a new group and gets index 1. The
    // lookup for it above has to come first, while it is still absent.
    EXPECT_EQ(container.GroupFor("speaking"), 1);
    EXPECT_EQ(container.FindEventType("Start"), -1);
}

TEST(Container, BuiltInTypesMakeTheirGroupOnce)
{
    TImpExp container;
    // The Find call must not create anything; the next line would not get index 0 as a new type
    // otherwise.
    EXPECT_EQ(container.FindBuiltInType(TImpExp::btStartSpeaking), -1);
    ASSERT_EQ(container.BuiltInTypeFor(TImpExp::btStartSpeaking), 0);
    ASSERT_EQ(container.groups.size(), 1u);
    EXPECT_EQ(container.groups[0].Name, "Speaking");
    EXPECT_EQ(container.groups[0].Meaning, "State");
    EXPECT_TRUE(container.groups[0].Enabled);
    const ee::TEventType& start = container.types[0];
    EXPECT_EQ(start.Name, "Start speaking");
    EXPECT_EQ(start.Key, platform::TextToShortCut("F2"));
    EXPECT_EQ(start.Group, 0);
    EXPECT_EQ(start.GroupIndex, 0);

    // The second speaking type joins the existing group, and its GroupIndex of 1 is its place
    // within that group.
    ASSERT_EQ(container.BuiltInTypeFor(TImpExp::btStopSpeaking), 1);
    EXPECT_EQ(container.groups.size(), 1u);
    EXPECT_EQ(container.types[1].Group, 0);
    EXPECT_EQ(container.types[1].GroupIndex, 1);
    EXPECT_EQ(container.types[1].Key, platform::TextToShortCut("F3"));

    // Output has neither shortcut nor group, which is stored as key 0 and group -1, so a group
    // index must be checked before it is used.
    const int32_t output = container.BuiltInTypeFor(TImpExp::btOutput);
    EXPECT_EQ(container.types[output].Name, "Output");
    EXPECT_EQ(container.types[output].Key, 0);
    EXPECT_EQ(container.types[output].Group, -1);
    EXPECT_EQ(container.BuiltInTypeFor(TImpExp::btOutput), output);
    EXPECT_EQ(TImpExp::BuiltInTypeRow(TImpExp::btDetector).Name, "Detector");
    // A row number outside the table throws rather than reading past it.
    EXPECT_THROW(TImpExp::BuiltInTypeRow(6), TError);
}

TEST(Container, ClearKeepsGroupsAndRenumbersTypes)
{
    TImpExp container;
    // Creates the group "Speaking", the one thing expected to survive Clear.
    container.BuiltInTypeFor(TImpExp::btStopSpeaking);
    container.AddEvent(10, "Head", {});
    container.sources.push_back({});
    container.Clear();
    EXPECT_TRUE(container.types.empty());
    EXPECT_TRUE(container.events.empty());
    EXPECT_TRUE(container.sources.empty());
    EXPECT_EQ(container.groups.size(), 1u);
    // Type numbering starts again at 0, so type indices taken before Clear must not be used
    // afterwards.
    EXPECT_EQ(container.EventTypeFor("Head"), 0);
}

TEST(Container, AppendEventsCopiesByTypeName)
{
    TImpExp source, target;
    // Takes index 0 in the target, which in the source belongs to "Head". Copying bare type
    // indices would therefore turn Head events into Other.
    target.EventTypeFor("Other");
    source.AddEvent(20, "Head", {{"Camera", "1"}});
    source.AddEvent(10, "Slide", {});
    TImpExp::AppendEvents(target, source);
    ASSERT_EQ(target.events.size(), 2u);
    EXPECT_EQ(target.types[target.events[0]->Type].Name, "Slide");
    EXPECT_EQ(target.types[target.events[1]->Type].Name, "Head");
    EXPECT_EQ(target.events[1]->Parameters[0].Value, "1");
    EXPECT_EQ(source.events.size(), 2u);
    // Into itself: each original event once more, nothing else.
    TImpExp::AppendEvents(source, source);
    // Appending to itself must work from the original two events; a loop that followed the growing
    // list would not stop at four.
    EXPECT_EQ(Times(source), (std::vector<int32_t>{10, 10, 20, 20}));
}

TEST(Container, SortedInsertionAppends)
{
    TImpExp container;
    // Halving gives the times 0 to 499, two events at each, added in order.
    for (int32_t t = 0; t < 1000; ++t) container.AddEvent(t / 2, "T", {});
    for (size_t i = 1; i < container.events.size(); ++i)
        ASSERT_LE(container.events[i - 1]->Time, container.events[i]->Time);
    container.AddEvent(-5, "T", {});
    container.AddEvent(250, "T", {{"mid", "1"}});
    EXPECT_EQ(container.events.front()->Time, -5);
    // Times 0 to 250 account for 502 events, and the one at -5 shifts them to indices 1 to 502, so
    // the new event lands at 503.
    EXPECT_EQ(container.events[503]->Parameters.size(), 1u);  // after both events at 250
}

TEST(Container, ConvertTimeAndSourceOffset)
{
    TImpExp container;
    TImpExp::TSource pal;
    // 25 frames per second make 40 ms a frame. The offset of 400 takes no part in ConvertTime, as
    // the results below show.
    pal.Camera = 1, pal.Rate = 25, pal.Scale = 1, pal.Offset = 400;
    TImpExp::TSource ntsc;
    ntsc.Camera = 2, ntsc.Rate = 30000, ntsc.Scale = 1001;
    TImpExp::TSource broken;
    broken.Camera = 3, broken.Rate = 0, broken.Scale = 0;
    // A second source for camera 1 that must be ignored: at its rate of 50, three frames would
    // give 60 instead of 120.
    TImpExp::TSource later = pal;
    later.Offset = 999, later.Rate = 50;
    container.sources = {pal, ntsc, broken, later};

    // The two flags say whether the input and the wanted result are in frames. Here 3 frames times
    // 40 ms give 120; the next lines go back, with 130 / 40 = 3.25 rounded to 3.
    EXPECT_EQ(container.ConvertTime(1, 3, true, false), 120);
    EXPECT_EQ(container.ConvertTime(1, 130, false, true), 3);   // 3.25
    EXPECT_EQ(container.ConvertTime(1, 140, false, true), 4);   // 3.5: halves away from zero
    EXPECT_EQ(container.ConvertTime(1, -140, false, true), -4);
    EXPECT_EQ(container.ConvertTime(2, 1, true, false), 33);    // 33.37
    // A source without a usable rate leaves the time unchanged, which also avoids a division by
    // zero; an unknown camera is treated the same way.
    EXPECT_EQ(container.ConvertTime(3, 77, true, false), 77);   // rate 0
    EXPECT_EQ(container.ConvertTime(3, 77, false, true), 77);   // scale 0
    EXPECT_EQ(container.ConvertTime(9, 77, true, false), 77);   // no such camera
    // Both sides are in the same unit, so nothing is converted.
    EXPECT_EQ(container.ConvertTime(1, 77, true, true), 77);
    // Times 40 this passes the int32_t range, so the result stops at the maximum instead of
    // wrapping to a negative time.
    EXPECT_EQ(container.ConvertTime(1, 2147483647, true, false), 2147483647);  // saturates
    EXPECT_EQ(container.SourceOffset(1), 400);  // the first source of the camera
    EXPECT_EQ(container.SourceOffset(7), 0);
}

TEST(ShortCut, ToolkitCodes)
{
    struct Case {
        const char* text;
        int32_t code;
    };
    // The low byte is the key and the modifiers are added as bits: 0x2000 for Shift, 0x4000 for
    // Ctrl, 0x8000 for Alt. Alt+Shift+Del thus becomes 0xA02E. Unknown keys or modifiers, and a
    // modifier without a key, give 0.
    const Case cases[] = {
        {"F1", 0x70},          {"F2", 0x71},  {"F12", 0x7B},       {"f3", 0x72},
        {"A", 'A'},            {"z", 'Z'},    {"7", '7'},          {"Ctrl+S", 0x4000 | 'S'},
        {"Shift+F5", 0x2000 | 0x74},          {"Alt+Shift+Del", 0x8000 | 0x2000 | 0x2E},
        {"Space", 0x20},       {"F13", 0},    {"F0", 0},           {"", 0},
        {"Ctrl+", 0},          {"Hyper+A", 0}, {"Foo", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::TextToShortCut(c.text), c.code) << c.text;
        if (c.code != 0) {
            // The round trip compares codes and not texts, because spelling is not kept: "f3" and
            // "F3" share one code. Code 0 means no shortcut and is left out.
            EXPECT_EQ(platform::TextToShortCut(platform::ShortCutToText(c.code)), c.code);
        }
    }
}

}  // namespace
