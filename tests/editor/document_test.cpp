// Opening a document in the editor: sources, the "Output" type, the aspect ratios, the name.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "../hub/hub_server.h"
#include "editor/editor.h"
#include "events/client.h"
#include "platform/exception.h"

namespace {

// A folder of this process's own (test programs of several builds may run at once), removed
// when the program ends.
const std::filesystem::path& ProcessFolder()
{
    struct TFolder {
        std::filesystem::path path = std::filesystem::path(testing::TempDir()) /
                                     ("montavo_editor_" + std::to_string(::getpid()));
        ~TFolder()
        {
            // The overload with an error code reports failure without throwing a filesystem error;
            // an exception leaving a destructor would end the program.
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    // Built on the first call and destroyed at normal program exit. It only works out the path;
    // WriteFile makes the folders.
    static const TFolder folder;
    return folder.path;
}

// Gives each test a subfolder such as "EditorDocument.FailedLoadLeavesNoSources", so equal file
// names in two tests don't collide. Within one test the same name overwrites the earlier file and
// returns the same path. It must be called while a test is running, as current_test_info() is null
// otherwise.
std::string WriteFile(const std::string& name, const std::string& text)
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path folder = ProcessFolder() /
                                         (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

// Sends the sources' diagnostics to a string for the length of a test.
class SourceDiagnostics {
public:
    // The output is set for the class and not for one editor, and it points into this object. The
    // destructor therefore takes it away again before text_ is gone.
    SourceDiagnostics() { TExtendedSources::SetDiagnosticOutput(&text_); }
    ~SourceDiagnostics() { TExtendedSources::SetDiagnosticOutput(nullptr); }
    std::string Text() const { return text_.str(); }

private:
    std::ostringstream text_;
};

// The ID 4 ties the event to the Setup type that Document declares. The attributes are pasted in
// as they are, so they must already be valid XML.
std::string SetupEvent(int time_ms, const std::string& attributes)
{
    return "<Event><ID>4</ID><Time>" + std::to_string(time_ms) + "</Time><Parameters " +
           attributes + "/></Event>";
}

// Wraps sources and events in a document that declares the types Setup and Slide but no Output
// type, which leaves the editor to add that one.
std::string Document(const std::string& body)
{
    return "<AVEvents><EventTypes><Type><ID>4</ID><Name>Setup</Name></Type>"
           "<Type><ID>9</ID><Name>Slide</Name></Type></EventTypes><File>" +
           body + "</File></AVEvents>";
}

}  // namespace

TEST(EditorDocument, AspectRatiosFromTheLastSetupEvent)
{
    struct Case {
        const char* what;
        std::string body;
        // 0 stands for a ratio that is not given.
        float input, crop;
    };
    // The last Setup event decides both ratios together: in "later event wins" the crop ratio 2 of
    // the first event is not kept and becomes 0. The second case also shows that a decimal comma
    // is read like a point, "1,25" as 1.25.
    const Case cases[] = {
        {"no setup event", "", 0, 0},
        {"one event", SetupEvent(0, R"(InputAspectRatio="1.777" CropAspectRatio="1,25")"), 1.777f,
         1.25f},
        {"later event wins",
         SetupEvent(0, R"(InputAspectRatio="1.5" CropAspectRatio="2")") +
             SetupEvent(10, R"(InputAspectRatio="1.333")"),
         1.333f, 0},
        // Document order is time order: the event written first but due later decides.
        {"time order decides",
         SetupEvent(50, R"(CropAspectRatio="0.75")") + SetupEvent(5, R"(InputAspectRatio="2")"),
         0, 0.75f},
        {"other types do not count",
         SetupEvent(0, R"(InputAspectRatio="2")") +
             "<Event><ID>9</ID><Time>9</Time><Parameters InputAspectRatio=\"3\"/></Event>",
         2, 0},
    };
    // A new editor for each case, so that no ratio can be left over from the case before.
    for (const Case& c : cases) {
        TEditor editor;
        editor.OpenDocument(WriteFile("doc.xml", Document(c.body)));
        EXPECT_FLOAT_EQ(editor.InputAspectRatio, c.input) << c.what;
        EXPECT_FLOAT_EQ(editor.CropAspectRatio, c.crop) << c.what;
        EXPECT_GE(editor.Document.FindEventType("Setup"), 0) << c.what;
    }
}

TEST(EditorDocument, OutputTypeIsFoundOrCreated)
{
    TEditor editor;
    editor.OpenDocument(WriteFile("doc.xml", Document(SetupEvent(0, "a=\"1\""))));
    ASSERT_GE(editor.OutputTypeIndex, 0);
    EXPECT_EQ(editor.Document.types[size_t(editor.OutputTypeIndex)].Name, "Output");
    // WriteFile is called here for the path alone. It does overwrite the document on disk, which
    // no longer matters because the editor has already loaded it.
    EXPECT_EQ(editor.DocumentName, WriteFile("doc.xml", Document("")));

    const std::string with_output = WriteFile(
        "output.xml", "<AVEvents><EventTypes><Type><ID>1</ID><Name>Slide</Name></Type>"
                      "<Type><ID>2</ID><Name>output</Name></Type></EventTypes></AVEvents>");
    editor.OpenDocument(with_output);
    // The type named "output" is second in the list, so index 1 means it was found in spite of its
    // lower case; an added type would have come after it.
    EXPECT_EQ(editor.OutputTypeIndex, 1);
    EXPECT_EQ(editor.DocumentName, with_output);
}

TEST(EditorDocument, MissingMediaBecomesACameraWithADiagnostic)
{
    SourceDiagnostics diagnostics;
    TEditor editor;
    const std::string path = WriteFile(
        "doc.xml", Document(R"(<Source Camera="3" Offset="40" Loop="1" Rate="25" Width="320">)"
                            R"(missing.avi</Source><Source Camera="5">gone.mp4</Source>)"));
    editor.OpenDocument(path);
    // Both sources are kept although neither file could be opened, so their camera numbers remain
    // known.
    ASSERT_EQ(editor.Sources.Count(), 2);
    const std::string folder = std::filesystem::path(path).parent_path().string() + "/";
    // Relative names are looked up in the document's folder, and there is one line for each
    // missing file in document order.
    EXPECT_EQ(diagnostics.Text(), "File not opened: " + folder + "missing.avi\n" +
                                      "File not opened: " + folder + "gone.mp4\n");
    const TExtendedSource& first = editor.Sources[0];
    EXPECT_EQ(first.Camera, 3);
    EXPECT_EQ(first.Offset, 40);
    EXPECT_EQ(first.Loop, 1);
    // The file object exists even when nothing was opened; what tells the difference is that no
    // video stream is being read.
    ASSERT_TRUE(first.File);
    EXPECT_FALSE(first.IsReading(TAVFile::StreamVideo));
    EXPECT_EQ(editor.Sources[1].Camera, 5);

    // Opening again discards the earlier sources.
    editor.OpenDocument(WriteFile("empty.xml", Document("")));
    EXPECT_EQ(editor.Sources.Count(), 0);
}

TEST(EditorDocument, FailedLoadLeavesNoSources)
{
    SourceDiagnostics diagnostics;
    TEditor editor;
    editor.OpenDocument(WriteFile("doc.xml", Document(R"(<Source Camera="1">a.avi</Source>)")));
    // Makes sure there is a source to lose; otherwise the count of 0 after the failed load would
    // prove nothing.
    ASSERT_EQ(editor.Sources.Count(), 1);
    // Well-formed XML with the wrong root element. The exception must not leave the editor with
    // parts of the previous document, so the sources are emptied and the Output index goes back to
    // -1.
    EXPECT_THROW(editor.OpenDocument(WriteFile("bad.xml", "<html/>")), TError);
    EXPECT_EQ(editor.Sources.Count(), 0);
    EXPECT_EQ(editor.OutputTypeIndex, -1);
}

TEST(EditorDocument, HubPrefixIsNotPartOfTheName)
{
    hubtest::HubServer server("1\tLecture.EventTypes.Type\tCount\t1\n"
                              "1\tLecture.EventTypes.Type.0\tName\tSetup\n"
                              "1\tLecture.Events.Event\tCount\t1\n"
                              "1\tLecture.Events.Event.0\tID\t0\n"
                              "1\tLecture.Events.Event.0\tTime\t0\n"
                              "1\tLecture.Events.Event.0\tParameters.Count\t1\n"
                              "1\tLecture.Events.Event.0\tParameters.0.Name\tCropAspectRatio\n"
                              "1\tLecture.Events.Event.0\tParameters.0.Value\t1.5\n");
    THubSettings hub;
    // The server says which port it has, so the editor has to be given these settings before it
    // opens the document.
    hub.Port = server.Port();
    hub.ReceiveTimeout_ms = 2000;
    std::string client_lines;
    // The handler holds a reference to client_lines, so the previous one is put back right after
    // the document is opened, while the string still exists.
    const Client::TDiagnosticHandler previous =
        Client::SetDiagnosticHandler([&](const std::string& line) { client_lines += line; });
    TEditor editor(hub);
    editor.OpenDocument("*HUB*/rec/Lecture/events.xml");
    Client::SetDiagnosticHandler(previous);
    EXPECT_EQ(client_lines, "");
    // Only the leading "*HUB*" is cut off. The path after it stays whole, and its folder, Lecture,
    // is the name under which the server's entries stand.
    EXPECT_EQ(editor.DocumentName, "/rec/Lecture/events.xml");
    EXPECT_FLOAT_EQ(editor.CropAspectRatio, 1.5f);
    EXPECT_GE(editor.OutputTypeIndex, 0);
}
