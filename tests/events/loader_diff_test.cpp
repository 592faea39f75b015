// The streaming document reader against the tree reader it replaced: the same message and
// the same container for every document of the repository, with every load option, cut off
// anywhere, and for forms the tree reader took in its own way (sections after the events,
// repeated sections, entities, namespaces, other encodings).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "tests/support/treeloader.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void ExpectSame(const std::string& path, const std::string& label)
{
    for (int options = 0; options < 16; ++options) {
        const std::string difference = treeloader::Compare(path, options);
        EXPECT_EQ(difference, "") << label << " with options " << options;
        if (!difference.empty()) return;
    }
}

// The documents of a folder; with its subfolders when recursive.
std::vector<fs::path> Documents(const fs::path& folder, bool recursive = true)
{
    std::vector<fs::path> found;
    if (!fs::is_directory(folder)) return found;
    auto take = [&found](const fs::directory_entry& entry) {
        if (entry.is_regular_file() && entry.path().extension() == ".xml") found.push_back(entry.path());
    };
    if (recursive) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) take(entry);
    } else {
        for (const auto& entry : fs::directory_iterator(folder)) take(entry);
    }
    return found;
}

TEST(LoaderDiff, RepositoryDocumentsWholeAndCut)
{
    // Not examples/sample/: the sample lecture made there (and its long variants) are not the
    // repository's documents.
    const fs::path source(MONTAVO_SOURCE_DIR);
    std::vector<fs::path> documents = Documents(source / "examples", false);
    for (const char* folder : {"fuzz/corpus/document", "tests"})
        for (const fs::path& path : Documents(source / folder)) documents.push_back(path);
    ASSERT_GE(documents.size(), 6u);
    for (const fs::path& path : documents) {
        ExpectSame(path.string(), path.string());
        // Cut off at spread positions: every reader must refuse or read the same prefix.
        const std::string text = ReadAll(path);
        const size_t cuts = std::min<size_t>(text.size(), 40);
        for (size_t i = 1; i <= cuts; ++i) {
            const size_t length = text.size() * i / (cuts + 1);
            const std::string cut = fixture::WriteFile("cut.xml", text.substr(0, length));
            EXPECT_EQ(treeloader::Compare(cut, 0), "") << path << " cut at " << length;
        }
    }
}

TEST(LoaderDiff, FormsReadTheSame)
{
    const std::string types = "<EventTypes><Type><ID>1</ID><Name>Head</Name><Group>3</Group><GroupIndex>0</GroupIndex></Type>"
                              "<Type><ID>2</ID><Name>Slide</Name></Type></EventTypes>";
    const std::string file = "<File><TimeFormat>Frames</TimeFormat><Source Camera=\"2\" Rate=\"25\" Offset=\"7\">c.avi</Source>"
                             "<Event><ID>1</ID><Time>9</Time><Parameters Camera=\"2\" X=\"1\"/></Event>"
                             "<Event><ID>2</ID><Time>3</Time><Text>t</Text><Parameters><Slide>4</Slide><Empty/></Parameters></Event>"
                             "<Event><ID>5</ID><Time>3</Time></Event><Event><ID>1</ID><Time>x</Time></Event>"
                             "<Event><Time>3</Time></Event><Event><ID>2</ID></Event></File>";
    const char* entities = "<!DOCTYPE AVEvents [<!ENTITY who \"Ann &amp; Bob\"><!ENTITY el \"<Event><ID>2</ID><Time>1</Time></Event>\">]>";
    const std::vector<std::string> cases = {
        "<AVEvents>" + types + file + "</AVEvents>",
        "<AVEvents>" + file + types + "</AVEvents>",  // types after the events
        "<AVEvents>" + types + types + file + file + "</AVEvents>",  // only the first of each
        "<AVEvents><EventGroups><Group><ID>3</ID><Name>G</Name><Enabled>0</Enabled></Group></EventGroups>"
            "<Groups><Name ID=\"3\" Enabled=\"1\">G2</Name></Groups>" + types + file + "</AVEvents>",
        "<AVEvents><Events><Name ID=\"1\" Key=\"F5\" Group=\"2\">Old</Name><Name ID=\"x\">Bad</Name></Events>" + file +
            "</AVEvents>",
        std::string(entities) + "<AVEvents>" + types + "<File>&el;<Event><ID>2</ID><Time>2</Time><Text>&who;</Text>"
            "<Parameters a=\"&who;\"><b>&#65;&who;</b></Parameters></Event></File>&el;</AVEvents>",
        "<a:AVEvents xmlns:a=\"urn:x\">" + types + "<a:File><a:Event><ID>2</ID><Time>1</Time></a:Event></a:File></a:AVEvents>",
        "<x:AVEvents>" + types + file + "</x:AVEvents>",  // undeclared prefix
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><AVEvents>" + types +
            "<File><Event><ID>2</ID><Time>1</Time><Text>\xe9t\xe9</Text></Event></File></AVEvents>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><AVEvents>" + types +
            "<File><Event><ID>2</ID><Time>1</Time><Text>\xff\xfe</Text></Event></File></AVEvents>",
        "\xef\xbb\xbf<!-- c --><?pi x?><AVEvents><!-- c -->" + types + file + "</AVEvents><!-- after -->",
        "<AVEvents>" + types + file + "</AVEvents><AVEvents/>",
        "<AVEvents>" + types + file + "</AVEvents>trailing",
        // The tree parser ends the document at a NUL byte after the root element.
        "<AVEvents>" + types + file + "</AVEvents>\n" + std::string(600, '\0') + "junk",
        "<Trans><Episode><Section><Turn><Sync time=\"1\"/>a</Turn></Section></Episode></Trans>" + std::string(8, '\0'),
        "<AVEvents/>",
        "<AVEvents><File/></AVEvents>",
        "<Other>" + types + file + "</Other>",
        "<Other>" + types + "</Othe>",
        "<Trans><Episode><Section><Turn><Sync time=\"1.5\"/>hello</Turn></Section></Episode></Trans>",
        "<annotation><body><track type=\"T\"><el index=\"0\" start=\"1\" end=\"2\"/></track></body></annotation>",
        "<annotation><body>",
    };
    for (size_t i = 0; i < cases.size(); ++i) ExpectSame(fixture::WriteFile("form.xml", cases[i]), "form " + std::to_string(i));
}

// A folder of documents to compare as well (for instance what a run of the whole suite left
// in its temporary folders): MONTAVO_LOADER_DIFF_DIR.
TEST(LoaderDiff, DocumentsOfAFolderGivenByTheEnvironment)
{
    const char* folder = std::getenv("MONTAVO_LOADER_DIFF_DIR");
    if (!folder) GTEST_SKIP() << "MONTAVO_LOADER_DIFF_DIR not set";
    const std::vector<fs::path> documents = Documents(folder);
    for (const fs::path& path : documents) ExpectSame(path.string(), path.string());
    std::printf("compared %zu documents\n", documents.size());
}

}  // namespace
