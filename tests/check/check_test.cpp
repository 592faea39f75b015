// montavo-cli check on broken documents (one table of documents against the warnings they
// must give), on the sample lecture and the example document, and the same warnings from
// decide unless --quiet.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "editor/documentcheck.h"
#include "events/facts.h"
#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;
using clirun::Quote;
using clirun::RunCli;

// A camera file of 2 s at 25 frames a second, made once.
const fs::path& Media()
{
    // A static local is initialised on first use, so ffmpeg runs once per process however many
    // tests ask for the folder. The clip of 50 frames ends at 2000 ms, the limit that the test of
    // late events depends on.
    static const fs::path folder = [] {
        const fs::path path = clirun::ProcessFolder() / "media";
        fs::create_directories(path);
        const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=s=64x48:r=25:d=2 -pix_fmt yuv420p '" +
                                    (path / "cam.mp4").string() + "'";
        clirun::Shell(command);
        return path;
    }();
    return folder;
}

// A document of the lines given between a head and a tail that declare the common types and
// one source of camera 1 (line 9) beside it; its own lines begin at line 10.
std::string Document(const std::string& name, const std::string& lines)
{
    const std::string text =
        "<?xml version=\"1.0\"?>\n"                                                    // 1
        "<AVEvents>\n"                                                                 // 2
        "  <EventTypes>\n"                                                             // 3
        "    <Type><ID>1</ID><Name>Start speaking</Name></Type>\n"                    // 4
        "    <Type><ID>2</ID><Name>Stop speaking</Name></Type>\n"                     // 5
        "    <Type><ID>3</ID><Name>Head</Name></Type>\n"                              // 6
        "  </EventTypes>\n"                                                            // 7
        "  <File>\n"                                                                   // 8
        "    <Source Camera=\"1\" Rate=\"25\" Scale=\"1\">cam.mp4</Source>\n"          // 9
        + lines +
        "  </File>\n"
        "</AVEvents>\n";
    // The document is put beside cam.mp4 because its source names the file without a folder. A
    // second call with the same name overwrites the first document.
    const fs::path path = Media() / name;
    std::ofstream(path) << text;
    return path.string();
}

const std::string kHeadA =
    "<Event><ID>3</ID><Time>0</Time><Parameters Camera=\"1\" Object=\"1\" CenterX=\"30\" CenterY=\"20\" "
    "MinX=\"20\" MinY=\"10\" MaxX=\"40\" MaxY=\"30\" Person=\"a\"/></Event>\n";
// Both times lie before the 2000 ms end of the camera file, and the speaker has a head through
// kHeadA, so the two together make a clean document.
const std::string kTurnA =
    "<Event><ID>1</ID><Time>100</Time><Parameters Person=\"a\"/></Event>\n"
    "<Event><ID>2</ID><Time>1500</Time><Parameters Person=\"a\"/></Event>\n";

struct Case {
    const char* name;
    std::string lines;                  // from line 10 on
    std::vector<std::string> expected;  // ":LINE: " followed by the start of each warning, in order
};

TEST(Check, BrokenDocumentsGiveTheirWarnings)
{
    const std::vector<Case> cases = {
        {"clean", kHeadA + kTurnA, {}},
        {"hand-written event by name",
         kHeadA + "<Event><Name>Start speaking</Name><Time>100</Time><Parameters Person=\"a\"/></Event>\n",
         {":11: unknown element <Name> in an <Event> is ignored (an event names its type",
          ":11: an event without a whole-number <ID> is ignored"}},
        {"undeclared type", kHeadA + "<Event><ID>7</ID><Time>100</Time></Event>\n<Event><ID>7</ID><Time>200</Time></Event>\n",
         {":11: 2 events of type ID 7, which no type declares, are ignored (the first here)"}},
        {"speaker without a head", kHeadA + "<Event><ID>1</ID><Time>100</Time><Parameters Person=\"B\"/></Event>\n",
         {":11: person \"b\" speaks but has no \"Head\" event in any camera"}},
        {"camera without a source",
         kHeadA + "<Event><ID>3</ID><Time>0</Time><Parameters Camera=\"2\" Object=\"1\" CenterX=\"30\" CenterY=\"20\" "
                  "MinX=\"20\" MinY=\"10\" MaxX=\"40\" MaxY=\"30\" Person=\"a\"/></Event>\n",
         {":11: 1 event names camera 2, which no source has"}},
        {"head the rules skip",
         "<Event><ID>3</ID><Time>0</Time><Parameters Camera=\"1\" Object=\"1\" CenterX=\"x\" CenterY=\"20\" "
         "MinX=\"20\" MinY=\"10\" MaxX=\"40\" MaxY=\"30\"/></Event>\n",
         {":10: 1 event of type \"Head\" without Person: the rules ignore it",
          ":10: 1 event of type \"Head\" whose CenterX is not a number"}},
        {"source that does not open", "<Source Camera=\"2\">missing.mp4</Source>\n",
         {":10: the source of camera 2, \"missing.mp4\", does not open"}},
        {"head without a box", "<Event><ID>3</ID><Time>500</Time><Parameters Camera=\"1\" Person=\"a\"/></Event>\n",
         {":10: 1 event of type \"Head\" without Object", ":10: 1 event of type \"Head\" without CenterX",
          ":10: 1 event of type \"Head\" without CenterY"}},
        {"unknown elements", "<Slide>1</Slide>\n<Event><ID>3</ID><Time>0</Time><Camera>1</Camera></Event>\n",
         {":10: unknown element <Slide> in <File> is ignored", ":11: unknown element <Camera> in an <Event> is ignored"}},
        {"second time format", "<TimeFormat>Milliseconds</TimeFormat>\n<TimeFormat>Frames</TimeFormat>\n",
         {":11: a second <TimeFormat> is ignored"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = c.name;
        // The row's name becomes the file name, with dashes for spaces, so each row has a document
        // of its own that can be looked at after a failure.
        for (char& ch : file)
            if (ch == ' ') ch = '-';
        const std::string path = Document(file + ".xml", c.lines);
        const auto run = RunCli("check " + Quote(path));
        // Warnings alone make the exit status 1; a clean document gives 0.
        EXPECT_EQ(run.status, c.expected.empty() ? 0 : 1) << run.out << run.err;
        // Each search starts where the last match began, so warnings in the wrong order are not
        // found. After a miss the position stays put, and the remaining texts are still looked
        // for. Other output between the matches doesn't fail a row; the clean row is the one that
        // demands empty output.
        size_t at = 0;
        for (const std::string& expected : c.expected) {
            const size_t found = run.out.find(path + expected, at);
            EXPECT_NE(found, std::string::npos) << "missing in order: " << expected << "\n" << run.out;
            if (found != std::string::npos) at = found;
        }
        if (c.expected.empty()) {
            EXPECT_EQ(run.out, "");
        }
    }
}

TEST(Check, BoardNamesAndEventsAfterTheEnd)
{
    // The type names that nearly match a kind the rules read; the events after the end.
    const std::string path = Document("near.xml", "");
    std::string text = clirun::ReadAll(path);
    const std::string types =
        "    <Type><ID>4</ID><Name>Presentation board</Name></Type>\n"
        "    <Type><ID>5</ID><Name>Heads</Name></Type>\n"
        "    <Type><ID>6</ID><Name>Prezentation Board</Name></Type>\n"
        "    <Type><ID>8</ID><Name>Slide</Name></Type>\n";
    text.insert(text.find("  </EventTypes>"), types);
    // The position is searched for again because the first insertion has shifted the text.
    text.insert(text.find("  </File>"), kHeadA + "<Event><ID>8</ID><Time>2500</Time></Event>\n"
                                                  "<Event><ID>8</ID><Time>3000</Time></Event>\n");
    std::ofstream(path) << text;
    const auto run = RunCli("check " + Quote(path));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(":7: event type \"Presentation board\" is not one the built-in rules read; did you mean "
                           "\"Prezentation board\"?"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(":8: event type \"Heads\" is not one the built-in rules read; did you mean \"Head\"?"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find(":9:"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(":10:"), std::string::npos) << run.out;
    // Both late events are covered by one warning at the line of the first, 15.
    EXPECT_NE(run.out.find(":15: 2 events after the end of every source (2000 ms), the first at 2500 ms"),
              std::string::npos)
        << run.out;
}

TEST(Check, UsageAndUnreadableDocuments)
{
    // Status 2 stands for wrong usage, with no document or with two, while a document that can't
    // be opened gives 1, the same as one with warnings.
    EXPECT_EQ(RunCli("check").status, 2);
    EXPECT_EQ(RunCli("check a.xml b.xml").status, 2);
    const auto missing = RunCli("check /nonexistent/x.xml");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Could not open file!"), std::string::npos) << missing.err;
}

TEST(Check, SampleAndExampleDocumentsPassClean)
{
    const fs::path sample = clirun::ProcessFolder() / "sample";
    // The lecture is generated by the script in examples. ASSERT is used because the check below
    // would otherwise fail for want of a document and hide the real cause.
    ASSERT_EQ(std::system(("'" MONTAVO_SOURCE_DIR "/examples/make-sample-lecture' --seconds 6 --out '" +
                           sample.string() + "' >/dev/null").c_str()),
              0);
    const auto run = RunCli("check " + Quote((sample / "lecture.xml").string()));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "");

    // The example with camera files of its sources' rates, long enough for its events.
    const fs::path example = clirun::ProcessFolder() / "example";
    fs::create_directories(example / "cams");
    fs::copy_file(MONTAVO_SOURCE_DIR "/examples/lecture.xml", example / "lecture.xml");
    const std::vector<std::pair<std::string, std::string>> cams = {
        {"cam1", "25"}, {"cam2", "25"}, {"cam3", "30000/1001"}, {"cam4", "5"}};
    // The document's source paths lead to a cams folder beside it, so the clips must have these
    // names and places, or the check would warn that sources do not open.
    for (const auto& [name, rate] : cams)
        ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=s=32x24:r=" + rate + ":d=19 '" +
                               (example / "cams" / (name + ".avi")).string() + "'").c_str()),
                  0);
    const auto example_run = RunCli("check " + Quote((example / "lecture.xml").string()));
    EXPECT_EQ(example_run.status, 0) << example_run.out << example_run.err;
    EXPECT_EQ(example_run.out, "");
}

TEST(Check, DecideWarnsUnlessQuiet)
{
    const std::string path = Document("decide.xml", kHeadA + "<Event><ID>1</ID><Time>100</Time><Parameters Person=\"b\"/></Event>\n");
    const auto loud = RunCli("decide --until 200 " + Quote(path));
    EXPECT_EQ(loud.status, 0) << loud.err;
    EXPECT_NE(loud.err.find(path + ":11: person \"b\" speaks but has no \"Head\""), std::string::npos) << loud.err;
    // Warnings go to standard error, so standard output holds decisions alone and can be read by a
    // program.
    EXPECT_EQ(loud.out.find("person"), std::string::npos);
    const auto quiet = RunCli("decide --quiet --until 200 " + Quote(path));
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err.find("speaks"), std::string::npos) << quiet.err;
    // Being quiet may drop warnings but must not change a decision.
    EXPECT_EQ(quiet.out, loud.out);
}

// The kinds the check knows are the ones the rule base imports.
TEST(Check, KindsAreTheRuleBasesImports)
{
    const std::string rules = clirun::ReadAll(MONTAVO_SOURCE_DIR "/rules/montavo_import.pl");
    // The leading newline restricts the search to facts that begin a line, so a mention inside a
    // comment or an indented clause isn't counted.
    const std::string fact = "\nuser:import_kind(";
    std::vector<std::string> imported;
    for (size_t at = rules.find(fact); at != std::string::npos; at = rules.find(fact, at + 1)) {
        const size_t start = at + fact.size();
        // Takes the argument up to the first closing parenthesis, which works as long as no kind's
        // name contains one.
        imported.push_back(rules.substr(start, rules.find(')', start) - start));
    }
    std::vector<std::string> known;
    // ToTerm writes the name as the rules file spells it, so the two lists compare as plain
    // strings.
    for (const TRuleEventKind& kind : RuleEventKinds()) known.push_back(ToTerm(kind.Name, true));
    // Both lists are sorted because the order of the kinds is not part of the agreement. A kind
    // missing, extra or doubled on either side still makes them differ.
    std::sort(imported.begin(), imported.end());
    std::sort(known.begin(), known.end());
    EXPECT_EQ(known, imported);
}

}  // namespace

namespace {

// The guide's least document is examples/two-persons.xml as it is, passes clean with camera
// files beside it and edits as the guide says: camera 1 while a speaks, camera 2 while b does.
TEST(Check, TheGuidesLeastDocumentEditsAsItSays)
{
    const std::string example = clirun::ReadAll(MONTAVO_SOURCE_DIR "/examples/two-persons.xml");
    const std::string guide = clirun::ReadAll(MONTAVO_SOURCE_DIR "/docs/event-document.md");
    // The guide must quote the example character for character, final newline included, inside an
    // xml code block. Editing one of the two files means editing the other.
    EXPECT_NE(guide.find("```xml\n" + example + "```"), std::string::npos);
    const fs::path folder = clirun::ProcessFolder() / "two-persons";
    fs::create_directories(folder);
    fs::copy_file(MONTAVO_SOURCE_DIR "/examples/two-persons.xml", folder / "two-persons.xml");
    for (const char* name : {"cam1.mp4", "cam2.mp4"})
        ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=s=640x360:r=25:d=10 -pix_fmt yuv420p '" +
                               (folder / name).string() + "'").c_str()),
                  0);
    const std::string path = Quote((folder / "two-persons.xml").string());
    const auto check = RunCli("check " + path);
    EXPECT_EQ(check.status, 0) << check.out;
    const auto decide = RunCli("decide " + path);
    ASSERT_EQ(decide.status, 0) << decide.err;
    // The camera shown at each time, from the decisions.
    std::map<int, int> shown;
    std::istringstream lines(decide.out);
    std::string line;
    while (std::getline(lines, line)) {
        // In "event_output(5000, [(camera, 2)])." the time begins after the 13 characters of
        // "event_output(" and the camera after the 9 of "(camera, ", giving shown[5000] = 2. stoi
        // stops at the first character that is no digit. Lines without a camera are passed over.
        const size_t camera = line.find("(camera, ");
        if (camera != std::string::npos) shown[std::stoi(line.substr(13))] = std::stoi(line.substr(camera + 9));
    }
    // Finds the last decision at or before the time: upper_bound gives the first later one and
    // prev steps back. With decisions at 0 and 4960, at(4000) takes the one at 0 and at(5000) the
    // one at 4960. There must be a decision no later than the time asked for, since prev can't
    // step back from the beginning.
    auto at = [&shown](int time) { return std::prev(shown.upper_bound(time))->second; };
    // Comes before the first use of at, which has nothing to step back to in an empty map.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(at(4000), 1) << decide.out;
    for (int time : {5000, 7000, 9400}) EXPECT_EQ(at(time), 2) << decide.out;
}

}  // namespace
