// montavo-cli decide and compose, run as programs on a small meeting: every effect the rules'
// decisions name must act on the composed picture (an effect that rejected its pairs would be
// left out of the chain without a word, and the picture would equal the bare camera's).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/rules/test_document.h"
#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;

using clirun::CliRun;
using clirun::ProcessFolder;
using clirun::Quote;
using clirun::ReadAll;
using clirun::RunCli;

std::string MakeCamera(const std::string& name, const std::string& picture)
{
    const fs::path path = ProcessFolder() / name;
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i " + Quote(picture) +
                                " -t 14 -c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv444p " +
                                Quote(path.string());
    clirun::Shell(command);
    return path.string();
}

// Three cameras of 96x64 for 14 s: a in camera 1, b in camera 2, both on the right half of
// the wide camera 3; a speaks, then b until 12 s; a board in camera 2 whose slide changes at
// 9 s.
std::string Meeting()
{
    std::string xml = DocumentStart("<Type><ID>5</ID><Name>Prezentation Board</Name></Type>\n"
                                    "<Type><ID>6</ID><Name>Prezentation Exchange</Name></Type>\n");
    xml += "<Source Camera=\"1\">" + MakeCamera("cam1.mp4", "testsrc2=size=96x64:rate=25") +
           "</Source>\n";
    xml += "<Source Camera=\"2\">" + MakeCamera("cam2.mp4", "testsrc=size=96x64:rate=25") +
           "</Source>\n";
    xml += "<Source Camera=\"3\">" + MakeCamera("cam3.mp4", "smptebars=size=96x64:rate=25") +
           "</Source>\n";
    xml += "<Event><ID>2</ID><Time>500</Time><Parameters Person=\"A\"/></Event>\n"
           "<Event><ID>3</ID><Time>6000</Time><Parameters Person=\"A\"/></Event>\n"
           "<Event><ID>2</ID><Time>6200</Time><Parameters Person=\"B\"/></Event>\n"
           "<Event><ID>3</ID><Time>12000</Time><Parameters Person=\"B\"/></Event>\n"
           "<Event><ID>5</ID><Time>0</Time><Parameters Camera=\"2\" X1=\"10\" Y1=\"6\" "
           "X2=\"86\" Y2=\"8\" X3=\"84\" Y3=\"58\" X4=\"12\" Y4=\"56\"/></Event>\n"
           "<Event><ID>6</ID><Time>9000</Time><Parameters Camera=\"2\"/></Event>\n";
    for (int t = 0; t <= 14000; t += 400) {
        xml += HeadEvent(t, 1, "A", 40 + (t / 2000) % 2 * 16, 20);
        xml += HeadEvent(t, 2, "B", 48, 20);
        xml += HeadEvent(t, 3, "A", 60, 40);
        xml += HeadEvent(t, 3, "B", 80, 40);
    }
    xml += "</File>\n</AVEvents>\n";
    const fs::path path = ProcessFolder() / "meeting.xml";
    std::ofstream(path, std::ios::binary) << xml;
    return path.string();
}

using TPairs = std::vector<std::pair<std::string, std::string>>;

// "event_output(T, [(name, value), ...])." lines of decide.
std::vector<std::pair<int, TPairs>> Decisions(const std::string& out)
{
    std::vector<std::pair<int, TPairs>> decisions;
    const std::regex line(R"(event_output\((-?\d+), \[(.*)\]\)\.)");
    // A name ends at the first comma, while a value may contain further commas but no parentheses.
    const std::regex pair(R"(\(([^,()]+), ([^()]*)\))");
    std::smatch m;
    std::string::const_iterator begin = out.begin();
    while (std::regex_search(begin, out.end(), m, line)) {
        TPairs pairs;
        // The regex iterator keeps pointing into the text it searches, so the list needs a named
        // string that outlives the loop.
        const std::string list = m[2];
        for (std::sregex_iterator it(list.begin(), list.end(), pair), end; it != end; ++it)
            pairs.emplace_back((*it)[1], (*it)[2]);
        decisions.emplace_back(std::stoi(m[1]), pairs);
        begin = m.suffix().first;
    }
    return decisions;
}

// The video prototype an effect value selects: the first whose name prefixes it.
std::string Prototype(std::string value)
{
    for (char& c : value)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // No name here is a prefix of another, so their order does not affect the result. A value that
    // matches none gives an empty string, which the test skips.
    for (const char* name : {"basic", "zoom", "fade", "pip", "mix", "stack", "hmirror",
                             "perspective", "crop", "text"})
        if (value.rfind(name, 0) == 0)
            return name;
    return {};
}

// The name becomes the output file's name, so two pictures of one test need different names. A
// non-zero exit status is recorded without stopping the test.
std::string Compose(const std::string& document, int time, const TPairs& pairs,
                    const std::string& name)
{
    std::string arguments = "compose " + Quote(document) + " --at " + std::to_string(time);
    for (const auto& [n, v] : pairs)
        arguments += " --set " + Quote(n + "=" + v);
    const fs::path out = ProcessFolder() / (name + ".ppm");
    const CliRun run = RunCli(arguments + " -o " + Quote(out.string()));
    EXPECT_EQ(run.status, 0) << arguments << "\n" << run.err;
    return ReadAll(out);
}

TEST(CliRules, EveryEffectOfTheDecisionsActsOnTheComposedPicture)
{
    const std::string document = Meeting();
    const std::string data = MONTAVO_SOURCE_DIR "/tests/rules/data/";
    const CliRun run = RunCli("decide --mode half-rt --rules 'Built in 0' --rules " +
                              Quote(MONTAVO_BINARY_DIR "/bin/rules/default-config.pl") +
                              " --rules " + Quote(data + "every-output-rule.pl") + " --rules " +
                              Quote(data + "quick-cuts.pl") + " " + Quote(document));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto decisions = Decisions(run.out);
    ASSERT_GT(decisions.size(), 5u) << run.out;

    // For each prototype the decisions use, the middle one of the decisions that use it.
    std::map<std::string, std::vector<size_t>> uses;
    // Only names beginning with "effect" count, which leaves out those beginning with
    // "audioeffect". A decision with two effects of one prototype is listed twice under it.
    for (size_t i = 0; i < decisions.size(); ++i)
        for (const auto& [name, value] : decisions[i].second)
            if (name.rfind("effect", 0) == 0 && !Prototype(value).empty())
                uses[Prototype(value)].push_back(i);
    // A prototype that no decision uses has no entry in the map, so the loop below would pass over
    // it in silence.
    for (const char* expected : {"zoom", "perspective", "pip", "fade"})
        EXPECT_TRUE(uses.count(expected)) << expected << " never used:\n" << run.out;
    for (const auto& [prototype, indices] : uses) {
        if (prototype == "stack" || prototype == "basic")
            continue;  // they only store or fetch pictures for the effects after them
        const auto& [time, pairs] = decisions[indices[indices.size() / 2]];
        // Keeps just the first camera pair, so both pictures show the same camera at the same time
        // and differ only through the other pairs.
        TPairs bare;
        for (const auto& pair : pairs)
            if (pair.first == "camera" && bare.empty())
                bare.push_back(pair);
        const std::string full = Compose(document, time, pairs, prototype + "-full");
        const std::string plain = Compose(document, time, bare, prototype + "-bare");
        // An empty full picture would also differ from the plain one and let the next check pass
        // for the wrong reason.
        EXPECT_FALSE(full.empty());
        EXPECT_NE(full, plain) << prototype << " at " << time << " changed nothing";
    }
}

}  // namespace
