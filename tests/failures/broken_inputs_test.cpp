// What a user gets for inputs that cannot be used: a message that says which and why, and a
// failed command instead of a black or empty result called success.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "media/fffile.h"
#include "tests/hardening/limited_run.h"
#include "tests/hub/hub_server.h"
#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;
using clirun::ProcessFolder;
using clirun::Quote;
using clirun::Shell;
using clirun::WriteFile;

// Four seconds of pictures with sound.
const std::string& Camera()
{
    // The static local makes the encoding happen once, on the first call; later calls, from any
    // test in the process, get the same path. At 25 pictures a second for 4 seconds the file holds
    // about 100 pictures, and the end-of-source test further down relies on both numbers. Changing
    // the length or rate here means changing it there.
    static const std::string path = [] {
        const std::string file = (ProcessFolder() / "camera.mp4").string();
        Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi "
              "-i sine=frequency=440:sample_rate=48000 -t 4 -c:v libx264 -pix_fmt yuv420p "
              "-c:a aac " + Quote(file));
        return file;
    }();
    return path;
}

// Writes a small valid document with one source, camera 1, and person a starting to speak at 0,
// and returns its path. The source text goes in unescaped, so it must not contain characters such
// as & or < that would make the XML itself invalid and hide the fault a case is about.
std::string Document(const std::string& name, const std::string& source)
{
    return WriteFile(name, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AVEvents>\n<EventTypes>\n"
                           "<Type><ID>1</ID><Name>Start speaking</Name></Type>\n</EventTypes>\n<File>\n"
                           "<Source Camera=\"1\">" + source + "</Source>\n"
                           "<Event><ID>1</ID><Time>0</Time><Parameters Person=\"a\"/></Event>\n"
                           "</File>\n</AVEvents>\n");
}

// One row of the table: a way to build the arguments, then the exit status and the error text
// expected of every command that runs it.
struct Case {
    const char* what;
    // A function rather than a ready list, so that a case's files are written when the case runs,
    // and again for each command. The lambdas capture the test's locals by reference, so the table
    // must not outlive the test body.
    std::function<std::vector<std::string>()> arguments;  // after the command's name
    int status;
    std::vector<std::string> in_error;  // each appears on standard error
    bool listen = false;                // listen, which opens the document and its sources too
};

// Crosses three commands with the table. Decide and render run all 13 rows and listen runs the
// nine marked for it, so there are 35 runs. Each checks the exit status, the wanted error
// fragments and the absence of encoder noise.
TEST(BrokenInputs, SayWhichAndWhyAndFailTheCommand)
{
    const std::string good = Camera();
    // The folder carries a document's extension, and the next one a video's, so only being a
    // directory sets them apart from usable inputs.
    const fs::path folder = ProcessFolder() / "a-folder.xml";
    fs::create_directories(folder);
    const fs::path media_folder = ProcessFolder() / "media-folder.mp4";
    fs::create_directories(media_folder);
    const std::string sound = (ProcessFolder() / "sound.wav").string();
    Shell("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=300:sample_rate=48000 -t 2 " + Quote(sound));
    // Both servers are locals of the test, so they live through every run of the loop below. This
    // one names the good video as its source, which leaves the cut in the answer as the thing to
    // report.
    const hubtest::HubServer cut("1\tTalk.File.Source\tCount\t1\n1\tTalk.File.Source.0\tFileName\t" + good +
                                     "\n1\tTalk.Events.Event\tCount\t1\n",
                                 {"--close-after", "120"});
    const hubtest::HubServer garbage("1\tTalk.File.Source\tCount\t0\n", {"--garbage", "64"});
    // The port is known only once the server object exists, so the settings file is written per
    // call. Each case passes its own file name, which keeps the two servers' settings apart.
    const auto hub = [](const hubtest::HubServer& server, const char* name) {
        return std::vector<std::string>{
            "--config", WriteFile(name, "[Hub]\nHost=127.0.0.1\nPort=" + std::to_string(server.Port()) + "\n"),
            "*HUB*/rec/Talk/events.xml"};
    };
    // Where a fragment holds a position, it is that of the fault in the text written: the
    // mismatched tag is on the fourth line of typo.xml, hence "typo.xml:4:". In latin.xml the byte
    // E9 would have to start a three-byte UTF-8 sequence, but a full stop follows it, so the
    // second line cannot be decoded.
    const Case cases[] = {
        {"a typo in a tag",
         [&] { return std::vector<std::string>{WriteFile("typo.xml", "<?xml version=\"1.0\"?>\n<AVEvents>\n<File>\n"
                                                                     "<Source Camera=\"1\">a.mp4</Sorce>\n</File>\n</AVEvents>\n")}; },
         1, {"Could not open file! (typo.xml:4:", "Opening and ending tag mismatch: Source"}, true},
        {"a truncated document",
         [&] { return std::vector<std::string>{WriteFile("cut.xml", "<?xml version=\"1.0\"?>\n<AVEvents>\n<File>\n")}; },
         1, {"Could not open file! (cut.xml:", "Premature end of data"}, true},
        {"a file that is not XML",
         [&] { return std::vector<std::string>{WriteFile("text.xml", "just some words\n")}; },
         1, {"Could not open file! (text.xml:1:1: Start tag expected"}, true},
        {"a missing document",
         [&] { return std::vector<std::string>{(ProcessFolder() / "none.xml").string()}; },
         1, {"Could not open file! (none.xml: No such file or directory)"}, true},
        {"a document that is a folder",
         [&] { return std::vector<std::string>{folder.string()}; },
         1, {"Could not open file! (a-folder.xml: is a folder, not a file)"}, true},
        {"a document in another encoding that says UTF-8",
         [&] { return std::vector<std::string>{WriteFile("latin.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                                      "<AVEvents><File><Source>caf\xe9.mp4</Source></File></AVEvents>\n")}; },
         1, {"Could not open file! (latin.xml:2:", "not proper UTF-8"}, true},
        {"a source whose file name is wrong",
         [&] { return std::vector<std::string>{Document("wrong.xml", "camera-1.mp4")}; },
         1, {"source camera-1.mp4: No such file or directory (looked for in ", "--allow-missing-sources"}, true},
        {"a source that is a folder",
         [&] { return std::vector<std::string>{Document("folder-source.xml", media_folder.string())}; },
         1, {"media-folder.mp4: is a folder, not a file"}, true},
        {"a source that is no media",
         [&] { return std::vector<std::string>{Document("text-source.xml", WriteFile("notes.mp4", "not a video\n"))}; },
         1, {"notes.mp4: Invalid data found when processing input"}, true},
        {"no source with pictures",
         [&] { return std::vector<std::string>{Document("sound-only.xml", sound)}; },
         1, {"no source with pictures"}},
        {"an event server that cuts its answer",
         [&] { return hub(cut, "cut.ini"); },
         1, {"the event server was not read completely"}},
        {"an event server that answers garbage",
         [&] { return hub(garbage, "garbage.ini"); },
         1, {"the event server was not read completely"}},
        {"a missing source allowed",
         [&] {
             // One usable source beside a missing one: with the option the command must succeed,
             // yet still report the file it did not open. This is the only row that expects status
             // 0.
             return std::vector<std::string>{
                 "--allow-missing-sources",
                 WriteFile("allowed.xml", "<?xml version=\"1.0\"?>\n<AVEvents>\n<File>\n<Source Camera=\"1\">" +
                                              good + "</Source>\n<Source Camera=\"2\">camera-2.mp4</Source>\n"
                                              "</File>\n</AVEvents>\n")};
         },
         0, {"File not opened: "}},
    };
    // The loop variable is a std::string, not a const char*, so the comparisons with == below
    // compare text and not pointers.
    for (const std::string command : {"decide", "render", "listen"}) {
        for (const Case& c : cases) {
            if (command == "listen" && !c.listen)
                continue;
            SCOPED_TRACE(command + ": " + c.what);
            std::vector<std::string> arguments = {command};
            // The microphone file is a good one, so a failure of listen comes from the case's
            // document and not from its sound.
            if (command == "listen")
                arguments.insert(arguments.end(), {"--mic", "a=" + sound});
            for (const std::string& argument : c.arguments())
                arguments.push_back(argument);
            // Decide prints its decisions and needs no output file. The other two reuse one output
            // name across all cases, so the presence of that file says nothing about a single
            // case.
            if (command != "decide") {
                arguments.push_back("-o");
                arguments.push_back((ProcessFolder() / (command == "render" ? "out.mp4" : "out.xml")).string());
            }
            const limited::Run run = limited::RunCli(arguments);
            EXPECT_EQ(run.status, c.status) << limited::Describe(run);
            for (const std::string& fragment : c.in_error)
                EXPECT_NE(run.err.find(fragment), std::string::npos) << fragment << "\n" << run.err;
            // Nothing of FFmpeg's own chatter, and what it says names its file.
            EXPECT_EQ(run.err.find("x264 ["), std::string::npos) << run.err;
            // These checks matter most for the case that succeeds, since its render really encodes
            // and the encoders would then have statistics to print.
            EXPECT_EQ(run.err.find("Qavg"), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("FFmpeg: "), std::string::npos) << run.err;
        }
    }
}

// A document of sound only: nothing to edit, with an end or without, in every command.
TEST(BrokenInputs, NoSourceWithPicturesFailsEveryCommandAlike)
{
    const std::string sound = (ProcessFolder() / "only-sound.wav").string();
    Shell("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=300:sample_rate=48000 -t 2 " + Quote(sound));
    const std::string document = Document("only-sound.xml", sound);
    // A stem without a media extension: each writing command adds its own, and the end of the test
    // looks for the same two names.
    const std::string out = (ProcessFolder() / "only-sound.out").string();
    const std::vector<std::vector<std::string>> commands = {
        {"decide"}, {"play"}, {"export", "--format", "mlt", "-o", out + ".mlt"},
        {"render", "-o", out + ".mp4"}, {"detect"}};
    // Five commands, each without and with an end, make ten runs that must give the same message.
    for (const std::vector<std::string>& command : commands)
        for (const bool until : {false, true}) {
            SCOPED_TRACE(command[0] + (until ? " --until 1000" : ""));
            std::vector<std::string> arguments = command;
            // 1000 ms lies inside the two seconds of sound, so the end itself is valid and cannot
            // be what is refused.
            if (until)
                arguments.insert(arguments.end(), {"--until", "1000"});
            arguments.push_back(document);
            // SDL's dummy audio driver lets play run on a machine without a sound device, so that
            // its failure is about the document.
            const limited::Run run = limited::RunProgram(clirun::kProgram, arguments, {}, {},
                                                         {"SDL_AUDIODRIVER=dummy"});
            EXPECT_EQ(run.status, 1) << limited::Describe(run);
            // The whole of standard error is compared, not a fragment: one extra warning, or a
            // different wording in one command, fails the test.
            EXPECT_EQ(run.err, "montavo-cli " + command[0] + ": " + document + ": no source with pictures\n");
        }
    // Checked after all the runs, so neither render nor export may leave a file behind, with an
    // end or without.
    EXPECT_FALSE(fs::exists(out + ".mp4"));
    EXPECT_FALSE(fs::exists(out + ".mlt"));
}

TEST(BrokenInputs, AnOutputFolderThatIsNotThereIsSaidPlainly)
{
    // The folder "no" is never created, so the output cannot be opened although the document and
    // its source are good.
    const limited::Run run = limited::RunCli(
        {"render", Document("plain.xml", Camera()), "-o", (ProcessFolder() / "no" / "out.mp4").string()});
    EXPECT_EQ(run.status, 1) << limited::Describe(run);
    EXPECT_NE(run.err.find("out.mp4: could not create the file (No such file or directory)"), std::string::npos)
        << run.err;
    // The message must be about the file, without naming the encoder.
    EXPECT_EQ(run.err.find("libx264"), std::string::npos) << run.err;
}

// Asks for an end at 600000 ms from a source of 4000 ms: the command succeeds with a warning, and
// the output must not be padded to the requested length.
TEST(BrokenInputs, UntilPastTheEndWarnsAndStopsAtTheEnd)
{
    const std::string out = (ProcessFolder() / "until.mp4").string();
    const limited::Run run = limited::RunCli({"render", "--until", "600000", Document("until.xml", Camera()), "-o", out});
    EXPECT_EQ(run.status, 0) << limited::Describe(run);
    EXPECT_NE(run.err.find("warning: --until 600000 ms is after the end of every source (4000 ms)"),
              std::string::npos) << run.err;
    TFFFile file;
    file.Open(out, TAVFile::ModeRead, TAVFile::StreamVideo, true);
    // The length is counted in pictures: 4 seconds at 25 a second is 100, with two to spare for
    // rounding at the end. It is an upper bound only.
    EXPECT_LE(file.GetVideoLength(), 4 * 25 + 2);
}

// Cameras of 20 and 8 seconds; b, seen by camera 2, speaks from 3 s to 19 s.
TEST(EndedSources, NoStepShowsACameraWhoseFileHasEnded)
{
    std::string sources;
    for (const auto& [camera, seconds] : {std::pair{1, 20}, std::pair{2, 8}}) {
        const std::string file = (ProcessFolder() / ("ends" + std::to_string(camera) + ".mp4")).string();
        Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t " +
              std::to_string(seconds) + " -c:v libx264 -pix_fmt yuv420p " + Quote(file));
        sources += "<Source Camera=\"" + std::to_string(camera) + "\">" + file + "</Source>\n";
    }
    // A head every second for both people, 40 events in all. Camera 2's go on to 19 s although its
    // file ends at 8 s, so the events alone never say that the camera is gone.
    std::string heads;
    for (int t = 0; t < 20000; t += 1000)
        for (const auto& [camera, person] : {std::pair{1, "a"}, std::pair{2, "b"}})
            heads += "<Event><ID>3</ID><Time>" + std::to_string(t) + "</Time><Parameters Camera=\"" +
                     std::to_string(camera) + "\" Object=\"1\" CenterX=\"80\" CenterY=\"50\" MinX=\"60\" "
                     "MinY=\"30\" MaxX=\"100\" MaxY=\"70\" Person=\"" + person + "\"/></Event>\n";
    // Person a speaks from 0.5 s to 3 s and b from 3 s to 19 s. From 8 s on, b still speaks for 11
    // seconds with no pictures left on camera 2, which is the stretch under test.
    const std::string document = WriteFile(
        "ends.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AVEvents>\n<EventTypes>\n"
                    "<Type><ID>1</ID><Name>Start speaking</Name></Type>\n"
                    "<Type><ID>2</ID><Name>Stop speaking</Name></Type>\n"
                    "<Type><ID>3</ID><Name>Head</Name></Type>\n</EventTypes>\n<File>\n" + sources + heads +
                    "<Event><ID>1</ID><Time>500</Time><Parameters Person=\"a\"/></Event>\n"
                    "<Event><ID>2</ID><Time>3000</Time><Parameters Person=\"a\"/></Event>\n"
                    "<Event><ID>1</ID><Time>3000</Time><Parameters Person=\"b\"/></Event>\n"
                    "<Event><ID>2</ID><Time>19000</Time><Parameters Person=\"b\"/></Event>\n"
                    "</File>\n</AVEvents>\n");
    const limited::Run run = limited::RunCli({"decide", document});
    ASSERT_EQ(run.status, 0) << limited::Describe(run);
    // Each decision holds until the next: camera 2's shots all end by its last picture.
    std::vector<std::pair<long, int>> shots;  // (from, camera), oldest first
    // Reads the decisions from the printed text. The 13 is the length of "event_output(" and the 9
    // below that of "(camera, ", so a decision starting "event_output(3000, " with "(camera, 2" in
    // it becomes the pair (3000, 2).
    for (size_t at = 0; (at = run.out.find("event_output(", at)) != std::string::npos; at += 13) {
        const size_t camera = run.out.find("(camera, ", at);
        // Stops the test before a failed search is used as an offset into the text.
        ASSERT_NE(camera, std::string::npos) << run.out;
        shots.emplace_back(std::atol(run.out.c_str() + at + 13), std::atoi(run.out.c_str() + camera + 9));
    }
    ASSERT_FALSE(shots.empty());
    // Without this flag, a run that never chose camera 2 would pass the loop without checking
    // anything.
    bool showed_two = false;
    for (size_t i = 0; i < shots.size(); ++i) {
        if (shots[i].second != 2)
            continue;
        showed_two = true;
        // The last shot has no successor, so it lasts to 20000 ms, the end of the longer source. A
        // camera 2 shot from 3000 followed by one at 8000 passes; as the last shot it would fail.
        const long until = i + 1 < shots.size() ? shots[i + 1].first : 20000;
        EXPECT_LE(until, 8000) << run.out;
    }
    EXPECT_TRUE(showed_two) << run.out;  // b is shown while camera 2 has pictures
}

// Loads two rule files, the second of which raises an error during the run. The command must fail,
// but the decisions already made must reach both standard output and the result file.
TEST(RulesError, DecideStillPrintsAndKeepsTheDecisionsBeforeIt)
{
    const std::string result = (ProcessFolder() / "raised.txt").string();
    const limited::Run run = limited::RunCli(
        {"decide", "--mode", "half-rt", "--rules", MONTAVO_SOURCE_DIR "/tests/rteditor/data/recorder.pl",
         "--rules", MONTAVO_SOURCE_DIR "/tests/rteditor/data/raise_at_120.pl", "--result", result,
         Document("raised.xml", Camera())});
    EXPECT_EQ(run.status, 1) << limited::Describe(run);
    EXPECT_NE(run.err.find("foo"), std::string::npos) << run.err;
    // The three decisions before the one that raised: oldest first on standard output,
    // newest first in the result list.
    EXPECT_EQ(run.out.rfind("event_output(0, ", 0), 0u) << run.out;
    // The leading newline requires this decision to start a line of its own, after the one at 0.
    EXPECT_NE(run.out.find("\nevent_output(80, "), std::string::npos) << run.out;
    const std::string kept = clirun::ReadAll(result);
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" test: the newest decision leads the file.
    EXPECT_EQ(kept.rfind("event_output(80, ", 0), 0u) << kept;
    // One line per decision, so three newlines mean that none was lost and none was added after
    // the error.
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 3) << kept;
}

}  // namespace
