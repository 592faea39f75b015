// Transcriptions ("Trans") and track annotations ("annotation") opened through Load.

#include <gtest/gtest.h>

#include "events/impexp.h"
#include "fixture.h"
#include "platform/exception.h"

using fixture::TypeName;
using fixture::WriteFile;

namespace {

// Checks how two XML formats, transcriptions and track annotations, turn into events when they go
// through TImpExp::Load. Each test writes small documents with WriteFile, loads them into a fresh
// container and reads back what arrived. Seconds in the document become whole milliseconds, and
// events come back ordered by time rather than in document order, so the indexes in the
// expectations follow time. Bad values are skipped or defaulted in a transcription, while a bad
// number ends the import of an annotation with an EConvertError.
TEST(Transcription, TurnsBecomeSpeakingEvents)
{
    // A Sync gives time and channel, the text after it the content. The Sync at 3 is followed by
    // an element instead of text and yields no event, while the one at 1.2345 is followed by blank
    // space and still yields one.
    const std::string path = WriteFile("trans.xml", R"(<Trans><Episode><Section><Turn>
<Sync time="0.5" chan="0"/>
  hello
<Sync time="1.2345" chan="0"/>
<Sync time="2.0" chan="0"/>world
<Sync time="2.5" chan="default"/>ignored
<Sync time="3" chan="1"/><b>not text</b>
<Sync time="3.5" chan="1"/>..
<Sync time="4" chan="2"/>GAP(OTHER)
<Sync time="4.5"/>no channel
<Sync chan="0"/>no time
<Sync time="-1" chan="0"/>before the start
<Sync time="5x" chan="one"/>bad channel
<Sync time="6" chan="25"/>Zed
</Turn></Section><Section><Turn><Sync time="abc" chan="1"/>zero time</Turn></Section></Episode></Trans>)");
    TImpExp container;
    // Set before the load so that a change by the loader would show; the event times are
    // milliseconds all the same.
    container.TimeInFrames = true;
    container.Load(path, false, true, 4);
    EXPECT_TRUE(container.TimeInFrames);  // untouched, like the sources
    EXPECT_TRUE(container.sources.empty());
    ASSERT_EQ(container.groups.size(), 1u);
    EXPECT_EQ(container.groups[0].Name, "Speaking");
    struct Expected {
        int32_t time;
        const char* type;
        const char* text;
        const char* person;
    };
    // Channels map to letters: 0 is A, 1 is B, 25 is Z. Blank text, ".." and GAP(OTHER) give Stop
    // speaking. The time "abc" is read as 0, so the last turn sorts first, and 1.2345 s comes out
    // as 1234 ms, not 1235. Syncs with a missing or negative time, or without a numeric channel,
    // leave no row.
    const Expected expected[] = {
        {0, "Start speaking", "zero time", "B"},    {500, "Start speaking", "hello", "A"},
        {1234, "Stop speaking", "", "A"},           {2000, "Start speaking", "world", "A"},
        {3500, "Stop speaking", "..", "B"},         {4000, "Stop speaking", "GAP(OTHER)", "C"},
        {6000, "Start speaking", "Zed", "Z"},
    };
    // Has to end the test on a mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(container.events.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const ee::TEvent& event = *container.events[i];
        EXPECT_EQ(event.Time, expected[i].time) << i;
        EXPECT_EQ(TypeName(container, i), expected[i].type) << i;
        EXPECT_EQ(event.Text, expected[i].text) << i;
        // Person is the sole parameter: the camera 4 passed to Load adds none.
        EXPECT_EQ(event.Parameters, (TParameters{{"Person", expected[i].person}})) << i;
    }
}

TEST(Annotation, TracksBecomeEventTypes)
{
    // Two elements give no event: el 2 has no end, and el 4 sits in a track without a name. A
    // decimal comma is accepted, so el 3 runs from 500 to 750 ms.
    const std::string path = WriteFile("annotation.xml", R"(<annotation><body>
  <track name="Head Move">
    <el index="1" start="1.5" end="2.25"><attribute name="gaze target">board</attribute><attribute name="empty"/>
      <attribute>nameless</attribute><attribute name="who">A</attribute></el>
    <el index="2" start="3"/>
    <el index="3" start="0,5" end="0,75"/>
  </track>
  <track><el index="4" start="9" end="10"/></track>
  <track name="head move"><el index="5" start="0.1" end="0.1"/></track>
  <track name="Gesture"><el index="6" start="7" end="6.5"/></track>
</body><body><track name="Other"/></body></annotation>)");
    TImpExp container;
    // Takes index 0 before the load, so types from the document start at 1. The track "head move"
    // adds no type, because names match without regard to case.
    container.EventTypeFor("Existing");
    container.Load(path, false, false, -1);
    ASSERT_EQ(container.types.size(), 4u);
    EXPECT_EQ(container.types[1].Name, "Head Move");
    EXPECT_EQ(container.types[2].Name, "Gesture");
    // The second body is read too, and a track without elements still makes its type.
    EXPECT_EQ(container.types[3].Name, "Other");
    ASSERT_EQ(container.events.size(), 4u);
    EXPECT_EQ(container.events[0]->Time, 100);
    EXPECT_EQ(container.events[0]->Parameters, (TParameters{{"Length", "0"}}));
    EXPECT_EQ(container.events[1]->Time, 500);
    EXPECT_EQ(container.events[1]->Parameters, (TParameters{{"Length", "250"}}));
    EXPECT_EQ(container.events[2]->Time, 1500);
    EXPECT_EQ(TypeName(container, 2), "Head Move");
    // Blanks in an attribute name become underscores; an attribute without a name or without text
    // is dropped. Length is end minus start: 2250 - 1500 = 750.
    EXPECT_EQ(container.events[2]->Parameters,
              (TParameters{{"gaze_target", "board"}, {"who", "A"}, {"Length", "750"}}));
    // An end before the start is kept, not refused: 6500 - 7000 = -500.
    EXPECT_EQ(container.events[3]->Parameters, (TParameters{{"Length", "-500"}}));
}

TEST(Annotation, BadNumbersStopTheImportKeepingWhatCameBefore)
{
    struct Case {
        const char* el;
        const char* message;
    };
    // The first three rows break index, start and end in turn. 1e300 is a well-formed number, yet
    // it is refused with the same message.
    const Case cases[] = {
        {R"(<el index="x" start="1" end="2"/>)", "'x' is not a valid integer value"},
        {R"(<el index="2" start="soon" end="2"/>)", "'soon' is not a valid floating point value"},
        {R"(<el index="2" start="1" end="2.5.1"/>)", "'2.5.1' is not a valid floating point value"},
        {R"(<el index="2" start="1e300" end="2"/>)", "'1e300' is not a valid floating point value"},
    };
    for (const Case& c : cases) {
        const std::string path = WriteFile("bad.xml", std::string(R"(<annotation><body><track name="T">)") +
                                                          R"(<el index="1" start="0" end="1"/>)" + c.el +
                                                          R"(<el index="3" start="5" end="6"/></track></body></annotation>)");
        TImpExp container;
        try {
            container.Load(path, false, false, -1);
            // Reached when Load returns normally; otherwise an accepted number would skip the
            // message check.
            ADD_FAILURE() << c.el;
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.Message(), c.message);
        }
        // Read after the exception: the element before the bad one stays, the one at 5 s is not
        // reached.
        EXPECT_EQ(container.events.size(), 1u) << c.el;
    }
}

}  // namespace
