// Loading event documents: both forms of groups and types, sources, events, the load
// options, and what bad numbers and foreign files do.

#include <filesystem>

#include <gtest/gtest.h>

#include "events/facts.h"
#include "events/impexp.h"
#include "fixture.h"
#include "platform/exception.h"
#include "platform/shortcut.h"

using fixture::TypeName;
using fixture::WriteFile;

namespace {

// Loads into a fresh container and turns the outcome into text, so that an unexpected success
// shows up as "loaded" in a failed comparison. Only TError is caught; another exception type
// escapes and fails the calling test.
std::string LoadError(const std::string& path)
{
    TImpExp container;
    try {
        container.Load(path, false, false, -1);
    } catch (const TError& error) {
        return error.Message();
    }
    return "loaded";
}

TEST(Document, RefusedFilesGiveTheThreeMessages)
{
    // The text is a std::string because the binary case starts with a zero byte: its length, 4, is
    // passed explicitly, as a plain literal would end before its first character.
    struct Case {
        const char* name;
        std::string text;  // may hold zero bytes
        const char* message;
    };
    // An unreadable file's message says where and why after the fixed text.
    const Case cases[] = {
        {"malformed.xml", "<AVEvents><File></AVEvents>",
         "Could not open file! (malformed.xml:1:28: Opening and ending tag mismatch: File line 1 and AVEvents)"},
        {"empty.xml", "", "Could not open file! (empty.xml:1:1: Document is empty)"},
        {"binary.xml", std::string("\0\1\2\3", 4), "Could not open file! (binary.xml:1:1: Document is empty)"},
        {"lower.xml", "<avevents/>", "Document of the wrong type!"},
        {"other.xml", "<html><body/></html>", "Document of the wrong type!"},
        {"wrongcase.xml", "<TRANS/>", "Document of the wrong type!"},
    };
    // In the malformed case the position is just past the bad closing tag: the text is 27
    // characters long and the error is at column 28. Root names compare by case, so avevents is
    // refused like any foreign root.
    for (const Case& c : cases) EXPECT_EQ(LoadError(WriteFile(c.name, c.text)), c.message) << c.name;
    EXPECT_EQ(LoadError("/nonexistent/folder/doc.xml"),
              "Could not open file! (doc.xml: No such file or directory)");
    // A folder gets a message of its own, and the trailing slash passed below must not cost it its
    // name: folder.xml is still what the message shows.
    const std::filesystem::path folder = clirun::TestFolder() / "folder.xml";
    std::filesystem::create_directories(folder);
    EXPECT_EQ(LoadError(folder.string() + "/"),
              "Could not open file! (folder.xml: is a folder, not a file)");
    // The event-server prefix is exact: in lower case it is part of a file name.
    EXPECT_EQ(LoadError("*hub*/nonexistent/doc.xml"),
              "Could not open file! (doc.xml: No such file or directory)");
}

TEST(Document, EntitiesExpandWithinBounds)
{
    // The outside entity points at a real, readable file, so the empty place after the bar in the
    // expected text comes from the reference not being followed, not from a missing file.
    const std::string secret = WriteFile("secret.txt", "do not read");
    const std::string path = WriteFile("entities.xml", "<!DOCTYPE AVEvents [<!ENTITY who \"Ann &amp; Bob\">"
        "<!ENTITY outside SYSTEM \"file://" + secret + "\">]>"
        "<AVEvents><EventTypes><Type><ID>1</ID><Name>T</Name></Type></EventTypes><File>"
        "<Event><ID>1</ID><Time>1</Time><Text>[&who;|&outside;]</Text><Parameters a=\"&who;\"><b>&#65;&who;</b></Parameters></Event>"
        "</File></AVEvents>");
    TImpExp container;
    container.Load(path, false, false, -1);
    ASSERT_EQ(container.events.size(), 1u);
    EXPECT_EQ(container.events[0]->Text, "[Ann & Bob|]");
    // Internal entities expand in attributes and in child elements alike. In b the character
    // reference 65 gives "A", which the entity's "Ann & Bob" follows, hence the doubled letter.
    EXPECT_EQ(container.events[0]->Parameters, (TParameters{{"a", "Ann & Bob"}, {"b", "AAnn & Bob"}}));

    // A small file whose entities would expand to gigabytes is refused, quickly.
    std::string amplified = "<!DOCTYPE AVEvents [<!ENTITY big \"" + std::string(100000, 'x') +
                            "\">]><AVEvents><EventTypes><Type><ID>1</ID><Name>T</Name></Type></EventTypes><File>";
    // Each event refers once to an entity of 100,000 characters, so 1000 of them ask for 100
    // million characters of text from a file of under 200 KB. The refusal carries the fixed
    // message alone, with no position after it.
    for (int i = 0; i < 1000; ++i) amplified += "<Event><ID>1</ID><Time>1</Time><Text>&big;</Text></Event>";
    amplified += "</File></AVEvents>";
    EXPECT_EQ(LoadError(WriteFile("amplified.xml", amplified)), "Could not open file!");
}

TEST(Document, MinimalDocumentInFrames)
{
    const std::string path = WriteFile("minimal.xml", R"(<AVEvents>
  <EventTypes><Type><ID>7</ID><Name>Head</Name></Type></EventTypes>
  <File><TimeFormat>Frames</TimeFormat><Source Camera="1" Rate="25">cam1.avi</Source>
    <Event><ID>7</ID><Time>50</Time><Parameters Camera="1"/></Event></File>
</AVEvents>)");
    TImpExp container;
    container.Load(path, false, false, -1);
    ASSERT_EQ(container.types.size(), 1u);
    EXPECT_EQ(container.types[0].Name, "Head");
    ASSERT_EQ(container.sources.size(), 1u);
    const TImpExp::TSource& source = container.sources[0];
    EXPECT_EQ(source.FileName, "cam1.avi");
    EXPECT_EQ(source.Camera, 1);
    EXPECT_EQ(source.Rate, 25u);
    // Scale and Offset are not written in the source: 1 and 0 are their defaults.
    EXPECT_EQ(source.Scale, 1u);
    EXPECT_EQ(source.Offset, 0);
    EXPECT_TRUE(container.TimeInFrames);
    ASSERT_EQ(container.events.size(), 1u);
    // The time stays the 50 frames written in the file. At rate 25 that would be 2000 ms, but a
    // plain load takes over the document's unit instead of converting.
    EXPECT_EQ(container.events[0]->Time, 50);
    EXPECT_EQ(container.events[0]->Parameters, (TParameters{{"Camera", "1"}}));
}

TEST(Document, NewerFormGroupsTypesAndSecondaryKeys)
{
    // The container starts with a group and a type so that the load has names to meet. The
    // document's Speaking must join the existing group, and HEAD the type Head.
    TImpExp container;
    container.AddGroup({"Speaking", "Kept", false});
    container.EventTypeFor("Head");
    const std::string path = WriteFile("newer.xml", R"(<AVEvents>
  <EventGroups>
    <Group><ID>5</ID><Name>Speaking</Name><Enabled>1</Enabled><Meaning>Other</Meaning></Group>
    <Group><ID>6</ID><Name>Slides</Name><Enabled>yes</Enabled></Group>
    <Group><ID>x</ID><Name>Skipped</Name></Group>
    <Group><Name>NoID</Name></Group>
    <Group><ID>8</ID><Name>On</Name><Enabled>2</Enabled><Meaning/></Group>
  </EventGroups>
  <EventTypes>
    <Type><ID>1</ID><Name>Talk</Name><Key>F4</Key><Offset>-30</Offset><Group>5</Group><GroupIndex>2</GroupIndex>
      <Parameters a="1" b="2"><c>3</c></Parameters>
      <Secondary><Key>Ctrl+A</Key><Offset>x</Offset><Parameters p="q"/></Secondary>
      <Secondary><Offset>5</Offset></Secondary>
      <Secondary><Key>B</Key><Offset>7</Offset></Secondary>
    </Type>
    <Type><ID>2</ID><Name>HEAD</Name><Key>F9</Key><Group>6</Group></Type>
    <Type><ID>3</ID><Name>Lost</Name><Group>9</Group><GroupIndex>1</GroupIndex><Offset>abc</Offset></Type>
    <Type><ID>4</ID><Name>NoIndex</Name><Group>6</Group></Type>
    <Type><ID>5</ID><Name>BadIndex</Name><Group>6</Group><GroupIndex>one</GroupIndex></Type>
    <Type><ID>6</ID><Name>BadGroup</Name><Group>six</Group><GroupIndex>1</GroupIndex></Type>
    <Type><ID>z</ID><Name>Skipped</Name></Type>
  </EventTypes>
  <EventTypes><Type><ID>9</ID><Name>SecondSection</Name></Type></EventTypes>
</AVEvents>)");
    container.Load(path, false, false, -1);

    // Four groups: the one added beforehand, Slides, On, and one made for the type that refers to
    // ID 9. The entries whose ID is "x" or absent are skipped.
    ASSERT_EQ(container.groups.size(), 4u);
    EXPECT_EQ(container.groups[0].Meaning, "Kept");  // existing group: document's values ignored
    EXPECT_FALSE(container.groups[0].Enabled);
    EXPECT_EQ(container.groups[1].Name, "Slides");
    EXPECT_FALSE(container.groups[1].Enabled);  // "yes" is no integer
    // An absent Meaning gives "State", while an empty Meaning element, as in the group On below,
    // gives an empty string.
    EXPECT_EQ(container.groups[1].Meaning, "State");
    EXPECT_EQ(container.groups[2].Name, "On");
    // Enabled is read as an integer and 2 counts as true, so the test is for nonzero, not for 1.
    EXPECT_TRUE(container.groups[2].Enabled);
    EXPECT_EQ(container.groups[2].Meaning, "");
    // No group has the ID 9, so the type Lost causes one to be made, named after the number,
    // enabled and with the default meaning, and placed after the groups read from the document.
    EXPECT_EQ(container.groups[3].Name, "Group 9");
    EXPECT_EQ(container.groups[3].Meaning, "State");
    EXPECT_TRUE(container.groups[3].Enabled);

    // Head was there before; Talk, Lost, NoIndex, BadIndex and BadGroup are added. HEAD adds no
    // entry and the type with ID "z" is skipped, which is why Talk sits at index 1 and Lost at 2.
    ASSERT_EQ(container.types.size(), 6u);
    EXPECT_EQ(container.types[0].Name, "Head");  // "HEAD" mapped onto it, nothing else taken
    EXPECT_EQ(container.types[0].Key, 0);
    EXPECT_EQ(container.types[0].Group, -1);
    const ee::TEventType& talk = container.types[1];
    EXPECT_EQ(talk.Key, platform::TextToShortCut("F4"));
    EXPECT_EQ(talk.Offset, -30);
    // Group holds an index into the container's groups, not the document's ID: 5 becomes 0 because
    // Speaking was already the first group, 6 becomes 1 and 9 becomes 3.
    EXPECT_EQ(talk.Group, 0);
    EXPECT_EQ(talk.GroupIndex, 2);
    // Child elements do count for the parameters of an event, so the two readings must not be
    // merged: here the element c is dropped.
    EXPECT_EQ(talk.Parameters, (TParameters{{"a", "1"}, {"b", "2"}}));  // attributes only
    // Three secondary entries are written, but the middle one has no key and is left out. A bad
    // offset does not drop an entry: "x" is read as 0.
    ASSERT_EQ(talk.SecondaryKeys.size(), 2u);
    EXPECT_EQ(talk.SecondaryKeys[0].Key, platform::TextToShortCut("Ctrl+A"));
    EXPECT_EQ(talk.SecondaryKeys[0].Offset, 0);
    EXPECT_EQ(talk.SecondaryKeys[0].Parameters, (TParameters{{"p", "q"}}));
    // A single letter without modifiers has its character code as shortcut.
    EXPECT_EQ(talk.SecondaryKeys[1].Key, 'B');
    EXPECT_EQ(talk.SecondaryKeys[1].Offset, 7);
    const ee::TEventType& lost = container.types[2];
    EXPECT_EQ(lost.Group, 3);
    EXPECT_EQ(lost.GroupIndex, 1);
    EXPECT_EQ(lost.Offset, 0);
    EXPECT_EQ(container.types[3].Group, 1);  // no GroupIndex child: group kept
    EXPECT_EQ(container.types[3].GroupIndex, -1);
    EXPECT_EQ(container.types[4].Group, -1);  // GroupIndex no integer: both dropped
    EXPECT_EQ(container.types[4].GroupIndex, -1);
    EXPECT_EQ(container.types[5].Name, "BadGroup");
    // The written GroupIndex of 1 is a good number, yet it goes too: without a readable group it
    // would refer to nothing.
    EXPECT_EQ(container.types[5].Group, -1);
    EXPECT_EQ(container.types[5].GroupIndex, -1);
    EXPECT_EQ(container.FindEventType("SecondSection"), -1);  // only the first section is read
}

TEST(Document, OlderFormGroupsAndTypes)
{
    // In the older form the types stand in an Events section, with attributes where the newer form
    // has child elements and the name as the element's text.
    const std::string path = WriteFile("older.xml", R"(<AVEvents>
  <Groups><Name ID="1" Enabled="1">Speaking</Name><Name ID="2">Quiet</Name><Name Enabled="1">NoID</Name>
    <Name ID="3" Enabled="x">Odd</Name></Groups>
  <Events>
    <Name ID="10" Key="F2" Group="1" GroupIndex="0">Start speaking</Name>
    <Name ID="11" Group="1">NoIndex</Name>
    <Name ID="12" Group="4" GroupIndex="3">Made</Name>
    <Name ID="13" Key="Nonsense">Plain</Name>
  </Events>
  <File><Event><ID>10</ID><Time>5</Time></Event><Event><ID>13</ID><Time>1</Time></Event></File>
</AVEvents>)");
    TImpExp container;
    container.Load(path, false, false, -1);
    ASSERT_EQ(container.groups.size(), 4u);
    EXPECT_TRUE(container.groups[0].Enabled);
    // Enabled must be present and an integer to switch a group on: absent and "x" both give false.
    // The Name without an ID makes no group.
    EXPECT_FALSE(container.groups[1].Enabled);  // absent
    EXPECT_FALSE(container.groups[2].Enabled);  // not an integer
    EXPECT_EQ(container.groups[3].Name, "Group 4");
    ASSERT_EQ(container.types.size(), 4u);
    EXPECT_EQ(container.types[0].Key, platform::TextToShortCut("F2"));
    EXPECT_EQ(container.types[0].Group, 0);
    EXPECT_EQ(container.types[0].GroupIndex, 0);
    // This is where the two forms differ: in the newer one a type without GroupIndex keeps its
    // group and gets index -1.
    EXPECT_EQ(container.types[1].Group, -1);  // a missing GroupIndex attribute drops both
    EXPECT_EQ(container.types[1].GroupIndex, -1);
    EXPECT_EQ(container.types[2].Group, 3);
    EXPECT_EQ(container.types[2].GroupIndex, 3);
    // A key name that cannot be read leaves the type without a shortcut; the type itself is kept.
    EXPECT_EQ(container.types[3].Key, 0);
    ASSERT_EQ(container.events.size(), 2u);
    // The events are written with times 5 and 1 and come out in order of time, so the type with ID
    // 13 is first.
    EXPECT_EQ(TypeName(container, 0), "Plain");
    EXPECT_EQ(TypeName(container, 1), "Start speaking");
    // Without a TimeFormat element the times count as milliseconds.
    EXPECT_FALSE(container.TimeInFrames);
}

TEST(Document, EventsSkippedForBadNumbersOthersRead)
{
    const std::string path = WriteFile("events.xml", R"(<AVEvents>
  <EventTypes><Type><ID>1</ID><Name>A</Name></Type></EventTypes>
  <File>
    <Event><ID>1</ID><Time>10</Time><Text>kept &amp; read</Text></Event>
    <Event><ID>3</ID><Time>20</Time></Event>
    <Event><ID>1</ID></Event>
    <Event><ID>1</ID><Time>soon</Time></Event>
    <Event><ID>one</ID><Time>25</Time></Event>
    <Event><Time>26</Time></Event>
    <Event><ID>1</ID><Time>30</Time><Parameters a="1"><b>2</b><c/><d><![CDATA[x<y]]></d></Parameters></Event>
    <Event><ID>1</ID><Time>-5</Time></Event>
  </File>
</AVEvents>)");
    TImpExp container;
    container.Load(path, false, false, -1);
    // Of eight events three remain. The others have an ID that no type carries, no time, a time or
    // an ID that is not a number, or no ID.
    ASSERT_EQ(container.events.size(), 3u);
    // A negative time is valid, and sorting puts it first although it is written last.
    EXPECT_EQ(container.events[0]->Time, -5);
    EXPECT_EQ(container.events[1]->Text, "kept & read");
    EXPECT_EQ(container.events[2]->Time, 30);
    // The empty element c yields no parameter, not one with an empty value, and CDATA is taken as
    // plain text.
    EXPECT_EQ(container.events[2]->Parameters, (TParameters{{"a", "1"}, {"b", "2"}, {"d", "x<y"}}));
}

TEST(Document, SourcesTakeDefaultsForBadAttributes)
{
    const std::string path = WriteFile("sources.xml", R"(<AVEvents><File>
  <Source Camera="x" Rate="abc" Scale="" Offset="12" Loop="1" Width="720" Height="576" Length="9"/>
  <Source Camera="2">cams\cam2.avi</Source>
</File></AVEvents>)");
    TImpExp container;
    container.Load(path, false, false, -1);
    ASSERT_EQ(container.sources.size(), 2u);
    const TImpExp::TSource& first = container.sources[0];
    EXPECT_EQ(first.FileName, "");
    // A bad attribute costs only its own value: camera falls back to -1, rate and scale to 1, and
    // the good numbers beside them are still read. A source without a file name is kept too.
    EXPECT_EQ(first.Camera, -1);
    EXPECT_EQ(first.Rate, 1u);
    EXPECT_EQ(first.Scale, 1u);
    EXPECT_EQ(first.Offset, 12);
    EXPECT_EQ(first.Loop, 1);
    EXPECT_EQ(first.Width, 720);
    EXPECT_EQ(first.Height, 576);
    EXPECT_EQ(first.Length, 9);
    EXPECT_EQ(container.sources[1].FileName, "cams\\cam2.avi");  // kept as written
}

// The options: forced camera, source offsets, events only with time conversion.
TEST(Document, LoadOptions)
{
    // After the path, the arguments of Load are: events only, add source offsets, and the camera
    // to force, with -1 for none. The two sources differ in rate and offset, so the times expected
    // below show which one was used.
    const std::string path = WriteFile("options.xml", R"(<AVEvents>
  <EventTypes><Type><ID>1</ID><Name>Head</Name></Type></EventTypes>
  <File><TimeFormat>Frames</TimeFormat>
    <Source Camera="1" Rate="25" Scale="1" Offset="100"/>
    <Source Camera="3" Rate="50" Scale="1" Offset="7"/>
    <Event><ID>1</ID><Time>50</Time><Parameters Camera="1"/></Event>
    <Event><ID>1</ID><Time>60</Time><Parameters Other="x"/></Event>
    <Event><ID>1</ID><Time>70</Time><Parameters Camera="left"/></Event>
  </File>
</AVEvents>)");
    {
        // Sources taken, times stay frames, offsets added in frames.
        TImpExp container;
        container.Load(path, false, true, -1);
        // The event with camera "left" is dropped, since an offset needs a numeric camera.
        ASSERT_EQ(container.events.size(), 2u);
        // The event without a camera gets no offset and stays at 60. The one of camera 1 moves
        // from 50 to 50 + 100 = 150 and so comes after it.
        EXPECT_EQ(container.events[0]->Time, 60);
        EXPECT_EQ(container.events[1]->Time, 150);
    }
    {
        // Without the options a camera that is no number is never read as one.
        TImpExp container;
        container.Load(path, false, false, -1);
        EXPECT_EQ(container.events.size(), 3u);
    }
    {
        // Events only into a millisecond container that has the sources: frames to ms.
        TImpExp container;
        // The first load supplies the types and sources. Its events are then cleared and the unit
        // switched, so the second load finds a millisecond container and has to convert.
        container.Load(path, false, false, -1);
        container.events.clear();
        container.TimeInFrames = false;
        container.Load(path, true, false, -1);
        // Still two sources, not four: an events-only load appends none, and the line below shows
        // that the container keeps its own unit as well.
        EXPECT_EQ(container.sources.size(), 2u);
        EXPECT_FALSE(container.TimeInFrames);
        ASSERT_EQ(container.events.size(), 2u);  // the camera "left" is dropped here
        EXPECT_EQ(container.events[0]->Time, 60);
        // 50 frames at 25 per second are 50 * 1000 / 25 = 2000 ms. The offset of 100 frames is not
        // added, as that option is off. The event without a camera has no rate to convert by and
        // keeps 60.
        EXPECT_EQ(container.events[1]->Time, 2000);
    }
    {
        // Forced camera 3: the value is replaced before it is used, events without keep none.
        TImpExp container;
        container.Load(path, false, true, 3);
        // The event with camera "left" survives here, because the forced 3 replaces the text
        // before it is read as a number.
        ASSERT_EQ(container.events.size(), 3u);
        // Source 3 has the offset 7, so 50 becomes 57 and, for the former "left", 70 becomes 77.
        // The event without a camera stays at 60 and gets no Camera parameter.
        EXPECT_EQ(container.events[0]->Time, 57);
        EXPECT_EQ(container.events[0]->Parameters, (TParameters{{"Camera", "3"}}));
        EXPECT_EQ(container.events[1]->Time, 60);
        EXPECT_EQ(container.events[1]->Parameters, (TParameters{{"Other", "x"}}));
        EXPECT_EQ(container.events[2]->Time, 77);
    }
}

TEST(Document, LoadingTwiceAppendsAndReusesNames)
{
    const std::string path = WriteFile("twice.xml", R"(<AVEvents>
  <EventGroups><Group><ID>1</ID><Name>G</Name></Group></EventGroups>
  <EventTypes><Type><ID>1</ID><Name>T</Name><Group>1</Group></Type></EventTypes>
  <File><Source Camera="1"/><Event><ID>1</ID><Time>1</Time></Event></File></AVEvents>)");
    TImpExp container;
    container.Load(path, false, false, -1);
    container.Load(path, false, false, -1);
    // Groups and types are matched by name and so stay single, while sources and events are
    // appended without a check for duplicates. A caller that wants to replace events must clear
    // them first, as LoadOptions does.
    EXPECT_EQ(container.groups.size(), 1u);
    EXPECT_EQ(container.types.size(), 1u);
    EXPECT_EQ(container.sources.size(), 2u);
    EXPECT_EQ(container.events.size(), 2u);
}

TEST(Document, DocumentNameIsTheLastFolder)
{
    const std::string path = WriteFile("doc.xml", "<AVEvents/>");
    TImpExp container;
    container.Load(path, false, false, -1);
    // The expected folder is named after this suite and test, so renaming the test means changing
    // this string.
    EXPECT_EQ(container.DocumentName, "Document.DocumentNameIsTheLastFolder");
    // Windows paths name the same folder; the event-server prefix is not part of it.
    for (const char* windows : {"C:\\rec\\meeting1\\events.xml", "*HUB*C:\\rec\\meeting1\\events.xml",
                                "*HUB*meeting1\\events.xml", "/rec/meeting1/events.xml"}) {
        // A fresh container for each path, so that a name left from the one before cannot pass the
        // check.
        TImpExp other;
        // These paths need not exist. The name comes from the path alone and must be set even when
        // Load throws, so the error is dropped and the name checked afterwards.
        try {
            other.Load(windows, false, false, -1);
        } catch (const TError&) {
        }
        EXPECT_EQ(other.DocumentName, "meeting1") << windows;
    }
}

TEST(Document, ExampleDocumentLoads)
{
    TImpExp container;
    container.Load(MONTAVO_SOURCE_DIR "/examples/lecture.xml", false, false, -1);
    EXPECT_EQ(container.sources.size(), 4u);
    EXPECT_EQ(container.sources[0].FileName, "cams\\cam1.avi");
    EXPECT_FALSE(container.TimeInFrames);
    // Only a lower bound, so events can be added to the example without touching this test; the
    // number of sources above is exact.
    EXPECT_GE(container.events.size(), 10u);
    // FindEventType gives an index, or -1 for an unknown name.
    EXPECT_GE(container.FindEventType("Start speaking"), 0);
}

}  // namespace
