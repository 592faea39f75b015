// montavo-cli play, run as a program on SDL's timer-paced drivers.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <regex>
#include <fstream>
#include <string>

#include "editor/rteditor.h"
#include "imaging/wave.h"
#include "tests/support/cli_run.h"

namespace {

using namespace clirun;

// Two seconds of a 441 Hz tone at 44100 Hz stereo under moving pictures, with two decisions.
std::string ToneDocument()
{
    const fs::path media = ProcessFolder() / "tone.mkv";
    if (!fs::exists(media)) {
        const std::string command =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i "
            "sine=frequency=441:sample_rate=44100 -t 2 -ac 2 -c:v libx264 -preset ultrafast "
            "-c:a pcm_s16le " + Quote(media.string());
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    return WriteFile("tone.xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AVEvents>\n<EventTypes>\n"
                     "<Type><ID>1</ID><Name>Output</Name></Type>\n</EventTypes>\n<File>\n"
                     "<TimeFormat>Milliseconds</TimeFormat>\n<Source Camera=\"1\">" +
                         media.string() + "</Source>\n"
                     "<Event><ID>1</ID><Time>0</Time><Parameters Camera=\"1\"/></Event>\n"
                     "<Event><ID>1</ID><Time>1000</Time><Parameters Camera=\"1\" Zoom=\"50\"/></Event>\n"
                     "</File>\n</AVEvents>\n");
}

// The editor's own sound blocks for the document, in order, for every step of the run.
std::string EditorSound(const std::string& document)
{
    TRTEditor editor;
    editor.OpenDocument(document);
    editor.Initialize(TRTEditor::ModePregenerated, 40, 0, 0, true, true, 0, 0);
    std::string bytes;
    while (!editor.Sources.AllFinished() && editor.GetTime() < editor.Sources.GetEndTime()) {
        editor.Step(false, false);
        editor.PopPicture();
        std::unique_ptr<TWave> wave = editor.TakeSound();
        if (wave)
            bytes.append(reinterpret_cast<const char*>(wave->Data), size_t(wave->Size));
    }
    return bytes;
}

// The players of the programs run next write to file.
void UseDisk(const fs::path& file)
{
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
}

// The summary line: steps, skipped.
std::pair<int, int> Summary(const std::string& err)
{
    std::smatch m;
    if (!std::regex_search(err, m, std::regex("played in ([0-9]+) steps, ([0-9]+) skipped")))
        return {-1, -1};
    return {std::stoi(m[1]), std::stoi(m[2])};
}

// What the disk driver wrote: the editor's blocks in order, with only zeros around them (a
// paused disk device writes silence, and so does one played out).
void ExpectPlayed(const std::string& written, const std::string& expected)
{
    ASSERT_GT(expected.size(), 2u * 44100 * 4 * 9 / 10);
    const size_t at = written.find(expected);
    if (at == std::string::npos) {
        const fs::path where = TestFolder().parent_path().parent_path() / "expected.raw";
        std::ofstream(where, std::ios::binary) << expected;
        FAIL() << "the sound differs; the editor's own is in " << where;
    }
    EXPECT_EQ(at % 4, 0u);
    EXPECT_EQ(written.find_first_not_of('\0'), written.find_first_not_of('\0', at));
    EXPECT_EQ(written.find_first_not_of('\0', at + expected.size()), std::string::npos);
    EXPECT_LT(written.size() - at - expected.size(), size_t(3 * 5512)) << "more silence than the end's";
}

TEST(CliPlay, PlaysTheEditorsSoundAndPrintsItsDecisions)
{
    const std::string document = ToneDocument();
    const fs::path file = TestFolder() / "played.raw";
    const CliRun decide = RunCli("decide --mode pregenerated " + Quote(document));
    ASSERT_EQ(decide.status, 0) << decide.err;
    UseDisk(file);
    const CliRun play = RunCli("play --mode pregenerated " + Quote(document), file.string() + ".err");
    const std::string err = ReadAll(file.string() + ".err");
    ASSERT_EQ(play.status, 0) << err;
    EXPECT_EQ(play.out, decide.out);
    ExpectPlayed(ReadAll(file), EditorSound(document));
    EXPECT_TRUE(std::regex_search(err, std::regex("play: 2\\.0 s played in 50 steps, 0 skipped; "
                                                  "buffers in flight [0-9]+ to 3[0-2]")))
        << err;
}

// The decision for 1600 ms takes 100 ms with steps of 40, while the device still holds far
// more sound than that: no step is skipped, the rules answer every step and the sound plays
// on without a gap.
TEST(CliPlay, ALongStepWithSoundQueuedSkipsNothingAndTheSoundStaysWhole)
{
    const std::string document = ToneDocument();
    const fs::path file = TestFolder() / "played.raw";
    UseDisk(file);
    const CliRun play = RunCli("play --mode half-rt --rules " MONTAVO_SOURCE_DIR
                               "/tests/rteditor/data/recorder.pl --rules " MONTAVO_SOURCE_DIR
                               "/tests/audio/data/slow.pl " + Quote(document),
                               file.string() + ".err");
    const std::string err = ReadAll(file.string() + ".err");
    ASSERT_EQ(play.status, 0) << err;
    const auto [steps, skipped] = Summary(err);
    EXPECT_EQ(steps, 50) << err;
    EXPECT_EQ(skipped, 0) << err;
    for (const char* asked : {"event_output\\(1600, ", "event_output\\(1640, ", "event_output\\(1680, "})
        EXPECT_TRUE(std::regex_search(play.out, std::regex(asked))) << asked << "\n" << play.out;
    ExpectPlayed(ReadAll(file), EditorSound(document));
}

TEST(CliPlay, NoSoundDeviceIsAnError)
{
    const std::string document = ToneDocument();
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    const CliRun play = RunCli("play --mode pregenerated " + Quote(document));
    EXPECT_EQ(play.status, 1);
    EXPECT_EQ(play.out, "");
    EXPECT_NE(play.err.find("montavo-cli play: no sound device to play on: "), std::string::npos)
        << play.err;
    EXPECT_EQ(RunCli("play").status, 2);
}

}  // namespace
