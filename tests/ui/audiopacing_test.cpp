// "Audio" pacing of the main window on SDL's disk driver: priming steps only, the sound card
// pulls the steps from then on, late steps schedule skips, "Audio in:" shows the buffers.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QLabel>
#include <QRadioButton>

#include "app/unitmaindemo.h"
#include "imaging/wave.h"
#include "media/devices.h"
#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;
using clirun::Quote;
using clirun::ReadAll;

// Two seconds of a 441 Hz tone at 44100 Hz stereo under moving pictures.
std::string ToneDocument()
{
    const fs::path media = clirun::ProcessFolder() / "tone.mkv";
    if (!fs::exists(media)) {
        const std::string command =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i "
            "sine=frequency=441:sample_rate=44100 -t 2 -ac 2 -c:v libx264 -preset ultrafast "
            "-c:a pcm_s16le " + Quote(media.string());
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    return clirun::WriteFile("tone.xml",
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AVEvents>\n<EventTypes>\n"
                             "<Type><ID>1</ID><Name>Output</Name></Type>\n</EventTypes>\n<File>\n"
                             "<TimeFormat>Milliseconds</TimeFormat>\n<Source Camera=\"1\">" +
                                 media.string() + "</Source>\n"
                             "<Event><ID>1</ID><Time>0</Time><Parameters Camera=\"1\"/></Event>\n"
                             "</File>\n</AVEvents>\n");
}

// The editor's own sound for the document, each block taken after its step as the window
// takes it (the block of the step that ends the sources is not handed out).
std::string EditorSound(const std::string& document)
{
    TRTEditor editor;
    editor.OpenDocument(document);
    editor.Initialize(TRTEditor::ModePregenerated, 40, 0, 0, true, true, 0, 0);
    std::string bytes;
    for (;;) {
        editor.Step(false, false);
        editor.PopPicture();
        const std::unique_ptr<TWave> wave = editor.PopSound();
        if (!wave)
            break;
        bytes.append(reinterpret_cast<const char*>(wave->Data), size_t(wave->Size));
    }
    return bytes;
}

void RunEventsFor(std::chrono::milliseconds time)
{
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(AudioPacing, PrimesThenPlaysTheEditPulledByTheSoundCard)
{
    const fs::path folder = clirun::TestFolder();
    const fs::path played = folder / "played.raw";
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", played.c_str(), 1);
    const std::string document = ToneDocument();
    {
        TFormMainDemo window({{}, (folder / "montavo").string()});
        // The step at 1100 ms looks 100 ms long to the window's clock, the one at 1300 ms
        // 1.3 s, longer than the second of sound the card holds.
        std::int64_t skipped_before_long_step = -1;
        window.SetClock([&]() -> std::int64_t {
            const std::int64_t real = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count();
            const TRTEditor* editor = window.Editor();
            const int time = editor ? editor->GetTime() : 0;
            if (time > 1300 && skipped_before_long_step < 0)
                skipped_before_long_step = window.Skipped();
            return real + (time > 1100 ? 100 : 0) + (time > 1300 ? 1300 : 0);
        });
        window.OpenDocument(document);
        window.CheckBoxAudio->setChecked(true);
        window.ButtonStartClick();
        // Priming filled one second of buffers by stepping only: 32 x 5512 bytes take 25
        // blocks of 40 ms (a step whose block holds no samples adds one), and no frame was
        // handled or skipped.
        ASSERT_TRUE(window.IsRunning());
        EXPECT_GE(window.Editor()->GetTime(), 1000);
        EXPECT_LE(window.Editor()->GetTime(), 1080);
        EXPECT_EQ(window.Frames(), 0);
        EXPECT_EQ(window.Skipped(), 0);
        RunEventsFor(std::chrono::milliseconds(1300));
        EXPECT_GT(window.Frames(), 10);
        const int queued = window.LabelAudioBufOut->text().toInt();
        EXPECT_GE(queued, 28) << window.LabelAudioBufOut->text().toStdString();
        EXPECT_LE(queued, 32);
        RunEventsFor(std::chrono::milliseconds(1700));
        // The step of 100 ms cost no skip, the card having sound queued; the one longer
        // than the sound queued made the next ones skip; the sound ran on (below).
        EXPECT_EQ(skipped_before_long_step, 0);
        EXPECT_GE(window.Skipped(), 2);
        EXPECT_EQ(window.LabelSkipped->text().toLongLong(), window.Skipped());
        // The two seconds have played out by now, or soon: the run ends by itself, as "Sync"
        // ends, so a batch run with "-input" closes.
        for (int wait = 0; wait < 100 && window.IsRunning(); ++wait)
            RunEventsFor(std::chrono::milliseconds(50));
        EXPECT_FALSE(window.IsRunning());
        window.ButtonStopClick();
    }
    // What the card played: the edit's sound, whole, between the zeros of a paused device and
    // of the played-out end.
    const std::string written = ReadAll(played);
    const std::string expected = EditorSound(document);
    ASSERT_GT(expected.size(), 300000u);
    const size_t at = written.find(expected);
    ASSERT_NE(at, std::string::npos) << "the edit's sound is not there in order";
    EXPECT_EQ(written.find_first_not_of('\0'), written.find_first_not_of('\0', at));
    EXPECT_EQ(written.find_first_not_of('\0', at + expected.size()), std::string::npos);
}

}  // namespace
