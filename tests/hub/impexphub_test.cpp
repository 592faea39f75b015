// Loading "*HUB*" documents through tools/hub-server on loopback.

#include <gtest/gtest.h>

#include "events/client.h"
#include "events/impexp.h"
#include "hub_server.h"
#include "platform/exception.h"
#include "platform/shortcut.h"

namespace {

using hubtest::DeadPort;
using hubtest::HubServer;

// Collects the client's diagnostic lines for the length of a test.
class Diagnostics {
public:
    // Takes over the client's diagnostic handler and keeps the one it replaces, so the objects
    // must end in the reverse order of their construction for the right handler to come back.
    Diagnostics()
    {
        // The handler captures this, so the object has to stay where it was built. Lines are
        // appended as they arrive with no separator added, and an empty text means that nothing
        // was reported.
        previous_ = Client::SetDiagnosticHandler([this](const std::string& line) { text_ += line; });
    }
    // The body of a destructor runs before the members are destroyed, so the handler is replaced
    // while text_ still exists.
    ~Diagnostics() { Client::SetDiagnosticHandler(std::move(previous_)); }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
    Client::TDiagnosticHandler previous_;
};

// A document "Lecture" with every kind of entry, and a neighbour the query must leave out.
const char* const kLecture =
    "1\tLecture.EventGroups.Group\tCount\t2\n"
    "1\tLecture.EventGroups.Group.0\tDesc\tSpeaking\n"
    "1\tLecture.EventGroups.Group.0\tMeaning\tTalk\n"
    "1\tLecture.EventGroups.Group.0\tEnabled\t1\n"
    "1\tLecture.EventGroups.Group.1\tDesc\tBoard\n"  // meaning and enabled of the group before
    "1\tLecture.EventTypes.Type\tCount\t3\n"
    "1\tLecture.EventTypes.Type.0\tName\tStart speaking\n"
    "1\tLecture.EventTypes.Type.0\tOffset\tsoon\n"  // a non-number gives 0
    "1\tLecture.EventTypes.Type.0\tCheckEndPoints\t1\n"
    "1\tLecture.EventTypes.Type.0\tKey\tF2\n"
    "1\tLecture.EventTypes.Type.0\tGroup\t0\n"
    "1\tLecture.EventTypes.Type.0\tGroupIndex\t0\n"
    "1\tLecture.EventTypes.Type.0\tParameters.Count\t2\n"
    "1\tLecture.EventTypes.Type.0\tParameters.0.Name\tCamera\n"
    "1\tLecture.EventTypes.Type.0\tParameters.0.Value\t1\n"
    "1\tLecture.EventTypes.Type.0\tParameters.1.Name\tNoValue\n"
    "1\tLecture.EventTypes.Type.0\tSecondaryKeys.Count\t1\n"
    "1\tLecture.EventTypes.Type.0\tSecondaryKeys.0.Key\tF5\n"
    "1\tLecture.EventTypes.Type.0\tSecondaryKeys.0.Offset\t\n"
    "1\tLecture.EventTypes.Type.0\tSecondaryKeys.0.Parameters.Count\t1\n"
    "1\tLecture.EventTypes.Type.0\tSecondaryKeys.0.Parameters.0.Name\tPath\n"
    "1\tLecture.EventTypes.Type.0\tSecondaryKeys.0.Parameters.0.Value\tslides/one\n"
    "1\tLecture.EventTypes.Type.1\tName\tSlide\n"
    "1\tLecture.EventTypes.Type.1\tGroup\t7\n"  // no such group: made as "Group 7"
    "1\tLecture.EventTypes.Type.2\tName\tstart SPEAKING\n"  // the same type again
    "1\tLecture.Sources\tTimeFormat\tFrames\n"
    "1\tLecture.Sources.Source\tCount\t1\n"
    "1\tLecture.Sources.Source.0\tFileName\tcams/cam1.avi\n"
    "1\tLecture.Sources.Source.0\tCamera\t1\n"
    "1\tLecture.Sources.Source.0\tOffset\t40\n"
    "1\tLecture.Sources.Source.0\tRate\t25\n"
    "1\tLecture.Sources.Source.0\tWidth\t320\n"
    "1\tLecture.Events.Event\tCount\t4\n"
    "1\tLecture.Events.Event.0\tID\t0\n"
    "1\tLecture.Events.Event.0\tTime\t50\n"
    "1\tLecture.Events.Event.0\tText\tHello \"all\"\n"
    "1\tLecture.Events.Event.0\tParameters.Count\t1\n"
    "1\tLecture.Events.Event.0\tParameters.0.Name\tCamera\n"
    "1\tLecture.Events.Event.0\tParameters.0.Value\t1\n"
    "1\tLecture.Events.Event.1\tID\t9\n"  // no type 9: skipped
    "1\tLecture.Events.Event.1\tTime\t10\n"
    "1\tLecture.Events.Event.2\tID\t2\n"
    "1\tLecture.Events.Event.2\tTime\t20\n"
    "1\tLecture.Events.Event.3\tTime\t5\n"  // no ID: type number 0
    "2\tLecture.Events.Event.3\tTime\t6\n"  // a second value: the first one counts
    "1\tLectures.Events.Event\tCount\t1\n"
    "1\tOther.Events.Event\tCount\t7\n";

// Settings for a client of a local port. The host keeps its default, which the connection error
// test below shows to be 127.0.0.1.
THubSettings Hub(int port)
{
    THubSettings settings;
    settings.Port = port;
    settings.ReceiveTimeout_ms = 2000;
    return settings;
}

// Loads kLecture twice, and both passes must give the same document: how the server writes and
// cuts up its answer may not change the result.
TEST(HubDocument, ReadsGroupsTypesSourcesAndEvents)
{
    for (const auto& options : std::vector<std::vector<std::string>>{
             {}, {"--capitals", "--chunk", "7", "--pause-ms", "1"}}) {
        SCOPED_TRACE(options.empty() ? "plain" : "capitals in pieces");
        // The constructor returns only after the server has reported its port, so Port() can be
        // used at once.
        HubServer server(kLecture, options);
        Diagnostics diagnostics;
        TImpExp document(Hub(server.Port()));
        document.Load("*HUB*/rec/Lecture/events.xml", false, false, -1);
        EXPECT_EQ(diagnostics.Text(), "");
        // The name comes from the folder above the file, here "Lecture" out of
        // /rec/Lecture/events.xml, and it is also the prefix of the triples that are read.
        EXPECT_EQ(document.DocumentName, "Lecture");

        ASSERT_EQ(document.groups.size(), 3u);
        // Count says 2, and the third group comes from the type that asks for group 7. That one
        // does not inherit "Talk" from the group before it but starts with "State".
        const std::tuple<std::string, std::string, bool> groups[] = {
            {"Speaking", "Talk", true}, {"Board", "Talk", true}, {"Group 7", "State", true}};
        for (size_t i = 0; i < 3; ++i) {
            const ee::TEventTypeGroup& group = document.groups[i];
            EXPECT_EQ(std::tie(group.Name, group.Meaning, group.Enabled), groups[i]) << i;
        }

        // Three types are listed, but names are compared without regard to case: "start SPEAKING"
        // joins type 0, whose first spelling stays.
        ASSERT_EQ(document.types.size(), 2u);
        const ee::TEventType& speaking = document.types[0];
        EXPECT_EQ(speaking.Name, "Start speaking");
        EXPECT_EQ(speaking.Key, platform::TextToShortCut("F2"));
        EXPECT_EQ(speaking.Group, 0);
        EXPECT_EQ(speaking.GroupIndex, 0);
        EXPECT_EQ(speaking.Offset, 0);
        EXPECT_TRUE(speaking.CheckEndPoints);
        // Parameters.Count is 2, but "NoValue" has no Value triple and is left out.
        ASSERT_EQ(speaking.Parameters.size(), 1u);
        EXPECT_EQ(speaking.Parameters[0].Name, "Camera");
        ASSERT_EQ(speaking.SecondaryKeys.size(), 1u);
        EXPECT_EQ(speaking.SecondaryKeys[0].Key, platform::TextToShortCut("F5"));
        // The Offset triple is there with an empty value, which reads as 0 just as "soon" does for
        // the type itself.
        EXPECT_EQ(speaking.SecondaryKeys[0].Offset, 0);
        ASSERT_EQ(speaking.SecondaryKeys[0].Parameters.size(), 1u);
        // A slash in a parameter value becomes a backslash on loading, while the source's FileName
        // below keeps its slash.
        EXPECT_EQ(speaking.SecondaryKeys[0].Parameters[0].Value, "slides\\one");
        const ee::TEventType& slide = document.types[1];
        EXPECT_EQ(slide.Name, "Slide");
        // Group holds a position in document.groups, not the number in the triples: 7 became the
        // group at index 2. The values without a triple take their defaults, -1 and false.
        EXPECT_EQ(slide.Group, 2);
        EXPECT_EQ(slide.GroupIndex, -1);
        EXPECT_FALSE(slide.CheckEndPoints);

        ASSERT_EQ(document.sources.size(), 1u);
        const TImpExp::TSource& source = document.sources[0];
        EXPECT_EQ(source.FileName, "cams/cam1.avi");
        EXPECT_EQ(source.Camera, 1);
        EXPECT_EQ(source.Offset, 40);
        EXPECT_EQ(source.Rate, 25u);
        // Scale and Height have no triples, so these are defaults: 1 for Scale, 0 for Height.
        EXPECT_EQ(source.Scale, 1u);
        EXPECT_EQ(source.Width, 320);
        EXPECT_EQ(source.Height, 0);
        EXPECT_TRUE(document.TimeInFrames);

        // Of the four events the one with ID 9 is dropped, and the rest are ordered by Time:
        // Event.3 at 5, Event.2 at 20, Event.0 at 50.
        ASSERT_EQ(document.events.size(), 3u);
        const int32_t times[] = {5, 20, 50};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(document.events[i]->Time, times[i]) << i;
            // Each reaches type 0 in its own way: Event.3 has no ID, Event.2 has ID 2, which was
            // merged into type 0, and Event.0 names it directly.
            EXPECT_EQ(document.events[i]->Type, 0) << i;
        }
        // The triple holds plain quotes, but the loaded text carries a backslash before each of
        // them.
        EXPECT_EQ(document.events[2]->Text, R"(Hello \"all\")");
        ASSERT_EQ(document.events[2]->Parameters.size(), 1u);
        EXPECT_EQ(document.events[2]->Parameters[0].Value, "1");
    }
}

// One server answers all the loads, and each case starts from a new document so that nothing
// carries over.
TEST(HubDocument, EventsOnlyAndTheEventOptions)
{
    HubServer server(kLecture);
    struct Case {
        bool eventsOnly, addSourceOffset;
        int32_t camera;
        size_t sources;
        int32_t lastTime;
        std::string lastCamera;
    } cases[] = {
        {true, false, -1, 0, 50, "1"},   // no sources, times as written
        {false, true, -1, 1, 90, "1"},   // camera 1's source Offset added
        {false, false, 4, 1, 50, "4"},   // the Camera parameter replaced
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eventsOnly ? "events only" : c.addSourceOffset ? "offset" : "camera");
        TImpExp document(Hub(server.Port()));
        document.Load("*HUB*/rec/Lecture/events.xml", c.eventsOnly, c.addSourceOffset, c.camera);
        EXPECT_EQ(document.sources.size(), c.sources);
        // TimeFormat belongs to Lecture.Sources, so a load that leaves out the sources also leaves
        // this flag false.
        EXPECT_EQ(document.TimeInFrames, !c.eventsOnly);
        ASSERT_EQ(document.events.size(), 3u);
        // Event.0 has the latest time and so comes last. Its Camera is 1, as is the source's, so
        // with the offset added its time is 50 + 40 = 90.
        EXPECT_EQ(document.events.back()->Time, c.lastTime);
        // Only Event.0 has a Camera triple. With camera 4 its value changes although no source has
        // that number.
        EXPECT_EQ(document.events.back()->Parameters[0].Value, c.lastCamera);
    }
}

// The characters &, < and > have a meaning in markup, so the name must survive the way to the
// server for its triples to be found.
TEST(HubDocument, ANameThatNeedsEscapingInTheQueryIsRead)
{
    // The event has no ID and falls to type 0. The document needs one type for that, because an
    // event whose type does not exist is skipped.
    HubServer server("1\tQ&A<1>.EventTypes.Type\tCount\t1\n"
                     "1\tQ&A<1>.EventTypes.Type.0\tName\tSlide\n"
                     "1\tQ&A<1>.Events.Event\tCount\t1\n"
                     "1\tQ&A<1>.Events.Event.0\tTime\t7\n");
    Diagnostics diagnostics;
    TImpExp document(Hub(server.Port()));
    document.Load("*HUB*/rec/Q&A<1>/events.xml", false, false, -1);
    EXPECT_EQ(diagnostics.Text(), "");
    ASSERT_EQ(document.events.size(), 1u);
    EXPECT_EQ(document.events[0]->Time, 7);
}

// These fields are strict, unlike a type's Offset, where a non-number gives 0. Groups and types
// finished before the error stay in the document. In the second case the group has its Desc but
// fails at Enabled, so it is not added; in the third, a missing Time reads as an empty string and
// fails after one group and one type are complete.
TEST(HubDocument, NonIntegersFailTheLoadAndKeepWhatCameBefore)
{
    struct Case {
        std::string triples;
        std::string message;
        size_t groups, types;
    } cases[] = {
        {"1\tM.EventGroups.Group\tCount\tmany\n", "'many' is not a valid integer value", 0, 0},
        {"1\tM.EventGroups.Group\tCount\t1\n"
         "1\tM.EventGroups.Group.0\tDesc\tA\n"
         "1\tM.EventGroups.Group.0\tEnabled\tyes\n",
         "'yes' is not a valid integer value", 0, 0},
        {"1\tM.EventGroups.Group\tCount\t1\n"
         "1\tM.EventGroups.Group.0\tDesc\tA\n"
         "1\tM.EventTypes.Type\tCount\t1\n"
         "1\tM.EventTypes.Type.0\tName\tT\n"
         "1\tM.Events.Event\tCount\t1\n"
         "1\tM.Events.Event.0\tID\t0\n",  // no Time
         "'' is not a valid integer value", 1, 1},
        {"1\tM.Sources.Source\tCount\t1\n"
         "1\tM.Sources.Source.0\tRate\t25.0\n",
         "'25.0' is not a valid integer value", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        HubServer server(c.triples);
        // Declared outside the try block so that what was loaded before the exception can still be
        // examined.
        TImpExp document(Hub(server.Port()));
        try {
            document.Load("*HUB*/rec/M/events.xml", false, false, -1);
            // Reached only if Load returns normally. It records the failure and lets the checks
            // below run.
            ADD_FAILURE() << "no error";
        } catch (const EConvertError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        EXPECT_EQ(document.groups.size(), c.groups);
        EXPECT_EQ(document.types.size(), c.types);
        EXPECT_TRUE(document.events.empty());
    }
}

// A refused connection is no exception: Load returns, and the diagnostic line is the only sign of
// it.
TEST(HubDocument, NoServerListeningWritesTheConnectionErrorAndAddsNothing)
{
    DeadPort port;
    Diagnostics diagnostics;
    TImpExp document(Hub(port.Port()));
    document.Load("*HUB*/rec/Lecture/events.xml", false, false, -1);
    // The whole text is compared, so a second report, for instance from another attempt, would
    // fail the test.
    EXPECT_EQ(diagnostics.Text(),
              "Client: Error: Can't connect remote host: 127.0.0.1:" + std::to_string(port.Port()) + "\n");
    EXPECT_TRUE(document.groups.empty());
    EXPECT_TRUE(document.types.empty());
    EXPECT_TRUE(document.sources.empty());
    EXPECT_TRUE(document.events.empty());
    EXPECT_FALSE(document.TimeInFrames);
}

}  // namespace
