// The main window driven as a user drives it: its buttons clicked, its dialogs answered, on
// small recordings made with the ffmpeg command line and the real editor and rules.

#include "app/application.h"
#include "app/unitmaindemo.h"
#include "platform/message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "media/devices.h"
#include "editor/resultlist.h"
#include "platform/inifile.h"
#include "platform/message.h"
#include "tests/rteditor/cli_fixture.h"
#include "tests/hub/hub_server.h"
#include "ui/unitfloatcontrols.h"
#include "ui/unitinputdevices.h"
#include "ui/unitvideodemo.h"
#include "tests/ui/modal_answers.h"

namespace {

namespace fs = std::filesystem;
using namespace clifixture;

std::string DefaultConfig() { return MONTAVO_BINARY_DIR "/bin/rules/default-config.pl"; }
std::string Seed() { return MONTAVO_SOURCE_DIR "/tests/rteditor/data/seed.pl"; }

// A program folder of the test's own with a configuration file beside the "program".
struct TProgram {
    // The sources are numbered from 0 in the order given, which is also their order in the
    // window's list. The text in more follows the [Sources] section, so it has to begin with a
    // section header of its own, as the hub test does with [Hub].
    explicit TProgram(const std::vector<std::string>& sources = {"Built in 0", DefaultConfig(), Seed()},
                      const std::string& more = "")
    {
        folder = clirun::TestFolder();
        std::ofstream ini(folder / "montavo.ini");
        ini << "[Sources]\n";
        for (size_t i = 0; i < sources.size(); ++i)
            ini << i << "=" << sources[i] << "\n";
        ini << more;
    }
    // The parameters are taken by value and moved on. The path names the "program" beside the ini;
    // no such file is made.
    TFormMainDemo::TStartup Startup(std::vector<std::string> parameters = {}) const
    {
        return {std::move(parameters), (folder / "montavo").string()};
    }
    fs::path folder;
};

// Both recordings last one second at 25 frames a second, and their pictures differ. The events lie
// at 0 and 600 ms, inside the recordings, so a whole run has something to decide on.
std::string TwoCameras()
{
    const std::string one = MakeCamera("ui-cam1.mp4", "testsrc2=size=64x48:rate=25", 440, 1.0);
    const std::string two = MakeCamera("ui-cam2.mp4", "color=c=blue:size=64x48:rate=25", 0, 1.0);
    return MakeDocument("ui-two.xml", {{1, one}, {2, two}},
                        "<Event><ID>2</ID><Time>0</Time><Parameters Person=\"Ann\" Camera=\"1\"/></Event>\n"
                        "<Event><ID>3</ID><Time>600</Time><Parameters Person=\"Ann\" Camera=\"1\"/></Event>\n");
}

// No sound card opens while it lives: "Audio" then runs without playback, as the window
// behaves for a player that does not open.
class TNoSoundCard {
public:
    // The old value is copied into a string before setenv, because the pointer from getenv may no
    // longer be valid after it. The tests declare this object before the window, so the variable
    // is put back only after the window is gone.
    TNoSoundCard()
    {
        if (const char* old = std::getenv("SDL_AUDIODRIVER"))
            old_ = old;
        ::setenv("SDL_AUDIODRIVER", "montavo-no-such-driver", 1);
    }
    // An empty old_ means there was nothing to put back, and the variable is removed instead of
    // being set to nothing.
    ~TNoSoundCard()
    {
        if (old_.empty())
            ::unsetenv("SDL_AUDIODRIVER");
        else
            ::setenv("SDL_AUDIODRIVER", old_.c_str(), 1);
    }

private:
    std::string old_;
};

// Returns when the button's handler has returned. With "No sync" the whole run therefore happens
// inside Click(ButtonStart); with "Sync" or "Audio" the click returns while the window is still
// running.
void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

// Reads from the top row down, so the first item is the newest result in ListBox1.
std::vector<std::string> Items(const QListWidget* list)
{
    std::vector<std::string> items;
    for (int i = 0; i < list->count(); ++i)
        items.push_back(list->item(i)->text().toStdString());
    return items;
}

TEST(MainWindow, OpenOkStartInNoSyncRunsToTheEndAndSavesTheResultList)
{
    const TProgram program;
    const std::string document = TwoCameras();
    TFormMainDemo window(program.Startup());
    window.show();
    // Has to be in place before a click that opens a dialog, or the modal dialog would wait for a
    // user. The queued files are handed to the dialogs one by one.
    TModalAnswers answers;
    answers.files.push_back(QString::fromStdString(document));
    Click(window.ButtonOpen);
    ASSERT_NE(window.Editor(), nullptr);
    EXPECT_EQ(window.windowTitle().toStdString(), "Montavo - " + document);
    EXPECT_TRUE(window.chbOnline->isEnabled());
    EXPECT_EQ(window.OutputWindow(), nullptr);  // not before "OK"

    Click(window.ButtonInit);
    ASSERT_TRUE(window.IsInitialized());
    ASSERT_NE(window.OutputWindow(), nullptr);
    EXPECT_TRUE(window.OutputWindow()->isVisible());
    ASSERT_FALSE(window.RuleControlWindows().empty());
    EXPECT_EQ(window.RuleControlWindows()[0]->windowTitle(), "c_const");

    Click(window.ButtonStart);
    // The loop ran until every source ended, then stopped by itself.
    EXPECT_FALSE(window.IsRunning());
    EXPECT_TRUE(window.Editor()->Sources.AllFinished());
    // 25 frames, and the step at 1000 ms that finds every source ended.
    EXPECT_EQ(window.Frames(), 26);
    EXPECT_EQ(window.LabelTime->text(), "1040 (25)");
    EXPECT_EQ(window.OutputWindow()->windowTitle(), "Output - 64x48");
    // The maximum is the length of the recordings in ms. The time of 1040 is beyond it, and the
    // slider holds its value at 1000.
    EXPECT_EQ(window.TrackBar1->maximum(), 1000);
    EXPECT_EQ(window.TrackBar1->value(), 1000);  // at most the maximum
    EXPECT_EQ(window.LabelStatistics->text().split(' ').size(), 5);

    // The list shows the editor's results, newest at the top.
    const TRTEditor::TResultList& results = window.ResultList();
    ASSERT_FALSE(results.empty());
    // Row 0 and the first result are both the newest, so the two compare without reversing.
    EXPECT_EQ(Items(window.ListBox1), std::vector<std::string>(results.begin(), results.end()));
    // rfind with position 0 looks only at the start of the string, so this is a test for a prefix;
    // back() is the oldest entry.
    EXPECT_EQ(results.back().rfind("event_", 0), 0u);

    const fs::path saved = program.folder / "results.txt";
    answers.files.push_back(QString::fromStdString(saved.string()));
    Click(window.Button4);
    // The file holds the results in the order of the list, newest first, one on each line.
    std::string expected;
    for (const std::string& line : results)
        expected += line + "\n";
    EXPECT_EQ(ReadAll(saved), expected);

    // The same decisions as the headless front end makes of the same document and rules.
    const CliRun run = RunCli("decide --mode half-rt --rules 'Built in 0' --rules " +
                              Quote(DefaultConfig()) + " --rules " + Quote(Seed()) + " " +
                              Quote(document));
    ASSERT_EQ(run.status, 0) << run.err;
    std::string decisions;
    // Walks from the oldest to the newest, the order in which the command line prints, and keeps
    // only the event_output lines, since the list holds other entries as well.
    for (auto it = results.rbegin(); it != results.rend(); ++it)
        if (it->rfind("event_output(", 0) == 0)
            decisions += *it + "\n";
    EXPECT_EQ(decisions, run.out);
    EXPECT_TRUE(answers.messages.empty());
}

TEST(MainWindow, ADocumentOrASourceThatDoesNotOpenIsNamedInABox)
{
    const TProgram program;
    TFormMainDemo window(program.Startup());
    window.show();
    TModalAnswers answers;
    // The program's message boxes, as the desktop program installs them.
    InstallMessageBoxes();
    // A failed ASSERT returns from the test at once. The destructor takes the message boxes out
    // again on that way too, so the tests after this one do not inherit them.
    struct TRestore {
        ~TRestore() { platform::SetMessageHandler({}); }
    } restore;
    // The closing tag on the fourth line does not match its opening tag. The message has to point
    // at that line, which is the 4 in "ui-typo.xml:4:".
    const std::string typo = clirun::WriteFile(
        "ui-typo.xml", "<?xml version=\"1.0\"?>\n<AVEvents>\n<File>\n<Source Camera=\"1\">a.mp4</Sorce>\n"
                       "</File>\n</AVEvents>\n");
    answers.files.push_back(QString::fromStdString(typo));
    Click(window.ButtonOpen);
    ASSERT_EQ(answers.messages.size(), 1u);
    EXPECT_EQ(answers.messages[0].rfind("Could not open file! (ui-typo.xml:4:", 0), 0u) << answers.messages[0];

    // A source that does not open: the box says which and why, and the editor carries on.
    const std::string one = MakeCamera("ui-present.mp4", "testsrc2=size=64x48:rate=25", 440, 1.0);
    // Camera 1 is present and camera 2 names a file that is not there, so one document shows both
    // cases.
    answers.files.push_back(QString::fromStdString(MakeDocument("ui-absent.xml", {{1, one}, {2, "ui-absent.mp4"}}, "")));
    Click(window.ButtonOpen);
    ASSERT_EQ(answers.messages.size(), 2u);
    EXPECT_EQ(answers.messages[1].rfind("File not opened: ui-absent.mp4: No such file or directory (looked for in ", 0), 0u)
        << answers.messages[1];
    ASSERT_NE(window.Editor(), nullptr);
    // The source that failed still counts, so the document keeps both of its cameras.
    EXPECT_EQ(window.Editor()->Sources.Count(), 2);
}

TEST(MainWindow, StartWithoutOkInitialisesWithTheCurrentSettingsAndResetReturnsToZero)
{
    const TProgram program;
    TFormMainDemo window(program.Startup());
    window.OpenDocument(TwoCameras());
    window.EditStep->setText("80");
    window.CheckBoxShow->setChecked(false);
    // "Start" initialises by itself when "OK" was not clicked. It has to read the same fields, so
    // the step of 80 and the unchecked "Output" set above must show in the editor and the windows.
    Click(window.ButtonStart);
    ASSERT_TRUE(window.IsInitialized());
    EXPECT_EQ(window.Editor()->GetStepLength(), 80);
    EXPECT_EQ(window.OutputWindow(), nullptr);  // "Output" unchecked
    // 80 does not divide 1000, so the run does not stop exactly at the end; the test asks only
    // that it got there.
    EXPECT_GE(window.Editor()->GetTime(), 1000);

    TModalAnswers answers;
    // The run left unsaved decisions, and "Reset" asks about them before it clears the list, the
    // time and the slider.
    answers.answers = {QMessageBox::Discard};  // the decisions made are not saved
    Click(window.ButtonReset);
    EXPECT_EQ(answers.questions.size(), 1u);
    EXPECT_EQ(window.Editor()->GetTime(), 0);
    EXPECT_EQ(window.ListBox1->count(), 0);
    EXPECT_EQ(window.LabelTime->text(), "0 (0)");
    EXPECT_EQ(window.TrackBar1->value(), 0);
}

TEST(MainWindow, SyncPacesByTheTimerAndStopsWhenTheSourcesEnd)
{
    const TProgram program;
    TFormMainDemo window(program.Startup());
    window.show();
    window.OpenDocument(TwoCameras());
    // A radio button, so checking it switches the default "No sync" off.
    window.CheckBoxSync->setChecked(true);
    Click(window.ButtonStart);
    EXPECT_TRUE(window.IsRunning());
    EXPECT_TRUE(window.TimerSync->isActive());
    // One tick for each step: the interval is the step length of 40 ms.
    EXPECT_EQ(window.TimerSync->interval(), 40);
    const std::int32_t time = window.Editor()->GetTime();
    // A second "Start" must not take a step of its own, so the time read just before stays the
    // same.
    Click(window.ButtonStart);  // while running: nothing
    EXPECT_EQ(window.Editor()->GetTime(), time);

    // qWaitFor runs the event loop, without which the timer would never fire. The recordings need
    // about a second at this pace; 20 seconds is only the limit for a slow machine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.IsRunning(); }, 20000));
    EXPECT_FALSE(window.TimerSync->isActive());
    EXPECT_TRUE(window.Editor()->Sources.AllFinished());
    EXPECT_FALSE(window.ResultList().empty());
    EXPECT_EQ(window.ListBox1->count(), int(window.ResultList().size()));
}

TEST(MainWindow, ALateFrameSchedulesSkippedSteps)
{
    // "Audio" with no sound card to open: the window runs until "Stop"; the pulls of the
    // player are made by hand here, the first one taking 85 ms.
    const TNoSoundCard no_sound_card;
    std::vector<std::string> said;
    // The handler is shared by the whole program, so the previous one is kept and put back once
    // "Start" has had its say.
    const platform::MessageHandler previous =
        platform::SetMessageHandler([&](const std::string& text) { said.push_back(text); });
    const TProgram program;
    TFormMainDemo window(program.Startup());
    window.OpenDocument(TwoCameras());
    std::int64_t now = 1000000;
    bool late = false;
    // The window reads the time here instead of from the real clock. When late is set, one reading
    // returns the old time and moves the clock on by 85 ms, so the next reading sees a pull that
    // took that long. The flag clears itself, and later pulls take no time at all.
    window.SetClock([&] {
        const std::int64_t t = now;
        if (late) {
            now += 85;
            late = false;
        }
        return t;
    });
    window.CheckBoxAudio->setChecked(true);
    Click(window.ButtonStart);
    ASSERT_TRUE(window.IsRunning());
    // Without a sound card "Audio" says so (the program shows it in a box), and the window goes on.
    platform::SetMessageHandler(previous);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("\"Audio\": no sound device to play on", 0), 0u) << said[0];
    // The first pull also steps on to the first sound (a step at time 0 has none).
    window.NextFrame();
    // Taken after the first pull, which may advance by more than one step; from here on each pull
    // is exactly one.
    const std::int32_t start = window.Editor()->GetTime();

    // The late pull takes 85 ms, which holds two whole steps of 40 ms. It is not skipped itself:
    // the skip counter stays at 0 after it, goes to 1 and 2 over the next two pulls, and stays at
    // 2 with the fourth.
    late = true;
    window.NextFrame();
    EXPECT_EQ(window.LabelSkipProlog->text(), "1");
    EXPECT_EQ(window.LabelSkipped->text(), "0");
    window.NextFrame();
    EXPECT_EQ(window.LabelSkipProlog->text(), "0");
    EXPECT_EQ(window.LabelSkipped->text(), "1");
    window.NextFrame();
    EXPECT_EQ(window.LabelSkipped->text(), "2");
    window.NextFrame();
    EXPECT_EQ(window.LabelSkipped->text(), "2");
    EXPECT_EQ(window.Skipped(), 2);
    // Four pulls advance four steps, 160 ms, although two of them were skipped. Skipping saves
    // work but not time, so the editor keeps up with the sound.
    EXPECT_EQ(window.Editor()->GetTime(), start + 4 * 40);
    EXPECT_TRUE(window.IsRunning());
    Click(window.ButtonStop);
    EXPECT_FALSE(window.IsRunning());
}

TEST(MainWindow, AStepAboveASecondPacesWithoutDividingByZero)
{
    const TNoSoundCard no_sound_card;
    const TProgram program;
    TFormMainDemo window(program.Startup());
    window.OpenDocument(TwoCameras());
    // One step is longer than the whole recordings, which makes the frame rate 1000 / 1500, less
    // than one a second.
    window.EditStep->setText("1500");
    window.CheckBoxAudio->setChecked(true);
    Click(window.ButtonStart);
    ASSERT_TRUE(window.IsRunning());
    // 666 / 1000 frames a second: below one in integers.
    EXPECT_EQ(window.Editor()->GetVideoFormat().Rate / window.Editor()->GetVideoFormat().Scale, 0);
    window.NextFrame();
    const std::int32_t start = window.Editor()->GetTime();
    window.NextFrame();
    window.NextFrame();
    // Quick pulls at such a step are not late, so nothing is scheduled to be skipped and the time
    // advances by the full 2 * 1500 ms.
    EXPECT_EQ(window.LabelSkipProlog->text(), "0");
    EXPECT_EQ(window.Editor()->GetTime(), start + 2 * 1500);
}

TEST(MainWindow, RulesThatRaiseShowTheEnginesMessageAndTheWindowGoesOn)
{
    const std::string throws = MONTAVO_SOURCE_DIR "/tests/rteditor/data/throws.pl";
    const TProgram program({"Built in 0", DefaultConfig(), throws});
    TFormMainDemo window(program.Startup());
    window.show();
    TModalAnswers answers;
    const std::string document = TwoCameras();
    window.OpenDocument(document);
    Click(window.ButtonInit);
    ASSERT_EQ(answers.messages.size(), 1u);
    // The engine's own words for atom_length(X, X).
    std::string expected;
    // The same sources and document go through an editor without a window, and its exception gives
    // the expected text. That way the test does not depend on how the installed engine words its
    // errors.
    try {
        TRTEditor editor;
        editor.SetRuleOutput(TPrologBridge::TOutput::Nothing);
        editor.RuleSources = {"Built in 0", DefaultConfig(), throws};
        editor.OpenDocument(document);
        editor.Initialize(0, 40, 0, 0, true, true, 0, 0);
    } catch (const std::exception& e) {
        expected = e.what();
    }
    // If the bare editor did not raise, there would be nothing to compare with, and the test ends
    // here.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(answers.messages[0], expected);
    EXPECT_FALSE(window.IsInitialized());

    // A non-number in a field fails with the toolkit's conversion message.
    window.EditStep->setText("4O");
    // The field holds the digit 4 and the letter O. The rules that raise are still in the list,
    // yet the one new message is about the number, so the field is read before the rules get a
    // chance to fail.
    Click(window.ButtonInit);
    ASSERT_EQ(answers.messages.size(), 2u);
    EXPECT_EQ(answers.messages[1], "'4O' is not a valid integer value");

    // Without the faulty source the same window edits.
    window.EditStep->setText("40");
    // Row 2 is the third source, the one that raises. "Delete" acts on the selected row, so the
    // selection has to come first.
    window.ListBox2->setCurrentRow(2);
    Click(window.Button2);
    EXPECT_EQ(window.RuleSourceList().size(), 2u);
    window.OpenDocument(document);
    // "OK" is left out on purpose here: "Start" initialises with the two sources that remain, and
    // the count of messages stays at two.
    Click(window.ButtonStart);
    EXPECT_TRUE(window.IsInitialized());
    EXPECT_FALSE(window.ResultList().empty());
    EXPECT_EQ(answers.messages.size(), 2u);
}

TEST(MainWindow, RulesThatFailWhileEditingShowOneMessageAndPacingEnds)
{
    const std::string recorder = MONTAVO_SOURCE_DIR "/tests/rteditor/data/recorder.pl";
    const std::string raise = MONTAVO_SOURCE_DIR "/tests/rteditor/data/raise.pl";
    const std::string nocontrols = MONTAVO_SOURCE_DIR "/tests/ui/data/nocontrols.pl";
    const TProgram program({recorder, nocontrols, raise});
    // A pointer to member picks the radio button, so the same steps run once with "No sync" and
    // once with "Sync". Each round has a window and answers of its own, and the count of messages
    // starts again from none.
    for (QRadioButton* TFormMainDemo::*pacing : {&TFormMainDemo::RadioButton1, &TFormMainDemo::CheckBoxSync}) {
        TFormMainDemo window(program.Startup());
        window.show();
        TModalAnswers answers;
        window.OpenDocument(TwoCameras());
        window.RadioGroupMode->SetItemIndex(1);  // "Half RT"
        (window.*pacing)->setChecked(true);
        Click(window.ButtonStart);
        // With "Sync" the rules fail in a timer tick, which needs the event loop. 300 ms is room
        // for about seven ticks of 40 ms, so pacing that went on after the failure would show more
        // than the one message expected below.
        QTest::qWait(300);
        EXPECT_FALSE(window.IsRunning());
        EXPECT_FALSE(window.TimerSync->isActive());
        ASSERT_EQ(answers.messages.size(), 1u);
        EXPECT_NE(answers.messages[0].find("Type error: `list' expected, found `42'"), std::string::npos)
            << answers.messages[0];
    }
}

TEST(MainWindow, StopEndsTheNoSyncLoopAndTheWindowAnswersMeanwhile)
{
    const TProgram program;
    // Ten seconds of recording, about 250 frames, so that the run is still going when the timer
    // below fires after 30 ms.
    const std::string camera = MakeCamera("ui-long.mp4", "testsrc2=size=64x48:rate=25", 0, 10.0);
    TFormMainDemo window(program.Startup());
    window.show();
    window.OpenDocument(MakeDocument("ui-long.xml", {{1, camera}}, ""));
    // Initialising beforehand keeps the loading of the rules out of those 30 ms, so the timer
    // finds frames already made.
    Click(window.ButtonInit);
    int clicks_seen = 0;
    // Fires from inside the Click on "Start" below, as that click does not return until the loop
    // ends. The result tells the cases apart: 1 when frames were made before the timer, -1 when
    // none were, and 0 when it did not fire during the run.
    QTimer::singleShot(30, &window, [&] {
        clicks_seen = window.Frames() > 0 ? 1 : -1;  // the loop lets timers run
        Click(window.ButtonStop);
    });
    Click(window.ButtonStart);
    EXPECT_EQ(clicks_seen, 1);
    EXPECT_FALSE(window.IsRunning());
    EXPECT_FALSE(window.Editor()->Sources.AllFinished());
    EXPECT_LT(window.Editor()->GetTime(), 10000);
    // "Start" again goes on from there.
    const std::int32_t time = window.Editor()->GetTime();
    QTimer::singleShot(30, &window, [&] { Click(window.ButtonStop); });
    Click(window.ButtonStart);
    EXPECT_GT(window.Editor()->GetTime(), time);
}

TEST(MainWindow, OutputAndInputWindowsFollowTheirBoxes)
{
    const TProgram program;
    const std::string wide = MakeCamera("ui-wide.mp4", "testsrc2=size=64x48:rate=25", 0, 1.0);
    const std::string small = MakeCamera("ui-small.mp4", "color=c=red:size=32x24:rate=25", 0, 1.0);
    const std::string sound = MakeCamera("ui-other.mp4", "color=c=green:size=48x32:rate=25", 0, 1.0);
    // Three sources numbered -1, 0 and 2, each with its own picture size, so a window's title
    // shows which source it belongs to.
    const std::string document =
        MakeDocument("ui-inputs.xml", {{-1, sound}, {0, wide}, {2, small}}, "");
    TFormMainDemo window(program.Startup());
    window.show();

    window.CheckBoxShow->setChecked(false);
    window.OpenDocument(document);
    // Before "OK" the box only records the wish: it is checked but no window opens. After "OK" the
    // same click closes or opens the window at once.
    QTest::mouseClick(window.CheckBoxShow, Qt::LeftButton);  // checked again before "OK"
    EXPECT_TRUE(window.CheckBoxShow->isChecked());
    EXPECT_EQ(window.OutputWindow(), nullptr);
    Click(window.ButtonInit);
    ASSERT_NE(window.OutputWindow(), nullptr);
    QTest::mouseClick(window.CheckBoxShow, Qt::LeftButton);
    EXPECT_EQ(window.OutputWindow(), nullptr);
    QTest::mouseClick(window.CheckBoxShow, Qt::LeftButton);
    ASSERT_NE(window.OutputWindow(), nullptr);

    QTest::mouseClick(window.CheckBoxInput, Qt::LeftButton);
    // Two windows for three sources: camera -1 gets none.
    ASSERT_EQ(window.InputWindows().size(), 2u);
    // "Sync" makes "Start" return at once, so one step can be taken by hand and the run stopped
    // without waiting for the timer.
    window.CheckBoxSync->setChecked(true);
    Click(window.ButtonStart);
    window.NextFrame();
    Click(window.ButtonStop);
    EXPECT_EQ(window.InputWindows()[0]->windowTitle(), "Input 0 - 64x48");
    EXPECT_EQ(window.InputWindows()[1]->windowTitle(), "Input 2 - 32x24");

    // Their placements are kept for the next time.
    window.InputWindows()[1]->move(120, 130);
    // Unchecking the box closes the windows and writes their placements. The section carries the
    // camera's number, "Input 2", and not the window's index 1. The default of 0 below would
    // differ from both coordinates if nothing had been written.
    QTest::mouseClick(window.CheckBoxInput, Qt::LeftButton);
    EXPECT_TRUE(window.InputWindows().empty());
    const platform::TIniFile ini((program.folder / "montavo.ini").string());
    EXPECT_EQ(ini.ReadInteger("Form - Input 2", "Left", 0), 120);
    EXPECT_EQ(ini.ReadInteger("Form - Input 2", "Top", 0), 130);
}

TEST(MainWindow, RuleSourceButtonsEditTheListAndTheFile)
{
    const TProgram program({"/rules/a.pl"});
    TFormMainDemo window(program.Startup());
    window.show();
    TModalAnswers answers;
    // The same entry may be in the list more than once, so two clicks add two.
    Click(window.Button5);
    Click(window.Button5);
    EXPECT_EQ(window.RuleSourceList(),
              (std::vector<std::string>{"/rules/a.pl", "Built in 0", "Built in 0"}));
    EXPECT_EQ(Items(window.ListBox2), window.RuleSourceList());

    const std::string file = DefaultConfig();
    answers.files.push_back(QString::fromStdString(file));
    Click(window.Button1);
    ASSERT_EQ(window.RuleSourceList().size(), 4u);
    EXPECT_EQ(window.RuleSourceList()[3], file);
    EXPECT_EQ(window.OpenDialog2.InitialDir, "/rules/");  // the first entry's folder

    // Removes /rules/a.pl, a file the test never makes, so the "OK" further down does not have to
    // load it.
    window.ListBox2->setCurrentRow(0);
    Click(window.Button2);
    window.ListBox2->setCurrentRow(-1);
    Click(window.Button2);  // nothing selected: nothing deleted
    EXPECT_EQ(window.RuleSourceList(), (std::vector<std::string>{"Built in 0", "Built in 0", file}));
    const platform::TIniFile ini((program.folder / "montavo.ini").string());
    // The keys are numbered anew after the deletion. Four entries had keys 0 to 3; with the first
    // gone the rest move down to 0 to 2, and no old key 3 stays behind to bring a source back.
    EXPECT_EQ(ini.ReadSection("Sources"), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(ini.ReadString("Sources", "2", ""), file);

    // Both built-in entries load the same rules, which the default configuration completes.
    window.OpenDocument(TwoCameras());
    Click(window.ButtonInit);
    EXPECT_TRUE(window.IsInitialized());
    EXPECT_TRUE(answers.messages.empty()) << answers.messages[0];
}

TEST(MainWindow, PregeneratedOpensNoRuleControls)
{
    const TProgram program;
    const std::string one = MakeCamera("ui-cam1.mp4", "testsrc2=size=64x48:rate=25", 440, 1.0);
    const std::string document = MakeDocument(
        "ui-pregenerated.xml", {{1, one}},
        "<Event><ID>1</ID><Time>0</Time><Parameters Camera=\"1\"/></Event>\n");
    TFormMainDemo window(program.Startup());
    Click(window.Button3);  // no editor: nothing
    EXPECT_TRUE(window.RuleControlWindows().empty());
    window.OpenDocument(document);
    Click(window.Button3);  // before "OK": no engine, no controls
    EXPECT_TRUE(window.RuleControlWindows().empty());
    // The mode has to be set before "OK", which then initialises without opening any rule
    // controls.
    window.RadioGroupMode->SetItemIndex(4);
    Click(window.ButtonInit);
    EXPECT_TRUE(window.IsInitialized());
    EXPECT_TRUE(window.RuleControlWindows().empty());
    Click(window.ButtonStart);
    // The document's one event at time 0 comes out as the one decision, with its camera unchanged.
    EXPECT_EQ(Items(window.ListBox1), (std::vector<std::string>{"event_output(0, [(camera, 1)])."}));
}

TEST(MainWindow, OpeningAnotherDocumentWhileSyncRunsStopsThePacing)
{
    const TProgram program;
    TFormMainDemo window(program.Startup());
    TModalAnswers answers;
    window.OpenDocument(TwoCameras());
    window.CheckBoxSync->setChecked(true);
    Click(window.ButtonStart);
    ASSERT_TRUE(window.TimerSync->isActive());
    // The window gets an editor that is not initialised while the timer is still active, so
    // opening has to stop the timer first.
    window.OpenDocument(TwoCameras());
    EXPECT_FALSE(window.TimerSync->isActive());
    EXPECT_FALSE(window.IsRunning());
    // Time for three ticks of 40 ms. A timer left running would fire here and its message would be
    // caught below.
    QTest::qWait(120);
    EXPECT_TRUE(answers.messages.empty());  // no "Editor not initialized!" from the timer
}

TEST(MainWindow, DevicesSavesTheBackendOrderOnlyWhenClosedWithOk)
{
    const TProgram program;
    TFormMainDemo window(program.Startup());
    window.show();
    TModalAnswers answers;
    // Made before anything is saved and still used after it, so its answers come from the file as
    // it is at each call.
    const platform::TIniFile ini((program.folder / "montavo.ini").string());
    answers.devices_ok = false;
    Click(window.Button6);
    // Closing the dialog without "OK" leaves no trace in the file, not even an empty section.
    EXPECT_FALSE(ini.SectionExists("InputDevices"));
    answers.devices_ok = true;
    Click(window.Button6);
    ASSERT_TRUE(ini.SectionExists("InputDevices"));
    // The keys are the device kinds, and the file has to agree with the priorities in use. -2 is
    // what a kind without an entry reads as.
    for (const TAVFileDevice& device : ListDevices())
        EXPECT_EQ(ini.ReadInteger("InputDevices", std::to_string(device.Kind), -2),
                  GetDevicePriority(device.Kind));
}

TEST(MainWindow, OpenFromHubReadsTheDocumentFromTheConfiguredServer)
{
    hubtest::HubServer server(
        "1\tTalk.EventTypes.Type\tCount\t1\n"
        "1\tTalk.EventTypes.Type.0\tName\tStart speaking\n"
        "1\tTalk.Events.Event\tCount\t1\n"
        "1\tTalk.Events.Event.0\tTime\t40\n");
    // The server is started first, because its port is known only then and has to be in the
    // configuration before the window is built.
    const TProgram program({"Built in 0", DefaultConfig()},
                           "[Hub]\nHost=127.0.0.1\nPort=" + std::to_string(server.Port()) + "\n");
    // The dialog still picks a file name. Its folder is called Talk, like the first part of the
    // server's keys, and has to be created since opening a stream does not make folders.
    const fs::path chosen = program.folder / "Talk" / "events.xml";
    fs::create_directories(chosen.parent_path());
    std::ofstream(chosen) << "";
    TFormMainDemo window(program.Startup());
    window.show();
    TModalAnswers answers;
    answers.files.push_back(QString::fromStdString(chosen.string()));
    Click(window.ButtonOpenHub);
    ASSERT_NE(window.Editor(), nullptr);
    EXPECT_EQ(window.windowTitle().toStdString(), "Montavo - " + chosen.string());
    ASSERT_EQ(window.Editor()->Document.events.size(), 1u);
    // The time of 40 is the one the server sent for its single event.
    EXPECT_EQ(window.Editor()->Document.events[0]->Time, 40);
    EXPECT_FALSE(window.chbOnline->isEnabled());  // only a document from a file enables it
    EXPECT_TRUE(answers.messages.empty());
}

}  // namespace

namespace {

TEST(MainWindow, ResetOkOpenAndCloseAskBeforeAnUnsavedResultListIsDiscarded)
{
    const TProgram program;
    const std::string document = TwoCameras();
    TFormMainDemo window(program.Startup());
    window.show();
    window.CheckBoxShow->setChecked(false);
    TModalAnswers answers;
    window.OpenDocument(document);
    Click(window.ButtonStart);  // "No sync", to the end
    const size_t made = window.ResultList().size();
    ASSERT_GT(made, 0u);

    // Cancel keeps everything, whatever asked.
    const std::string other = MakeDocument("ui-other.xml", {{1, MakeCamera("ui-cam1.mp4", "testsrc2=size=64x48:rate=25", 440, 1.0)}}, "");
    // One answer for each of the four requests below, used in turn.
    answers.answers = {QMessageBox::Cancel, QMessageBox::Cancel, QMessageBox::Cancel, QMessageBox::Cancel};
    Click(window.ButtonReset);
    Click(window.ButtonInit);
    window.OpenFromXml(other);
    // close() returns false when the window refuses its close event, as it has to after "Cancel".
    EXPECT_FALSE(window.close());
    ASSERT_EQ(answers.questions.size(), 4u);
    // In the order of the requests above, since questions[i] is matched with actions[i]. Each
    // question also has to name the number of entries at stake.
    const char* const actions[] = {"resetting", "initialising again", "opening another document", "closing"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NE(answers.questions[i].find(std::to_string(made) + " entries that are not saved. Save them before " +
                                            actions[i] + "?"),
                  std::string::npos)
            << answers.questions[i];
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.Editor()->DocumentName, document);
    EXPECT_GE(window.Editor()->GetTime(), 1000);
    EXPECT_EQ(window.ResultList().size(), made);
    EXPECT_EQ(window.ListBox1->count(), int(made));

    // Save, and its file dialog cancelled: still kept.
    answers.answers = {QMessageBox::Save};
    // No file is queued now, so the file dialog that follows "Save" is cancelled. That has to stop
    // the reset as well, or the list would be lost after the user asked to keep it.
    Click(window.ButtonReset);
    EXPECT_EQ(window.ResultList().size(), made);
    // Save with a file: the list is written, then the reset goes on.
    const fs::path saved = program.folder / "asked.txt";
    answers.answers = {QMessageBox::Save};
    answers.files = {QString::fromStdString(saved.string())};
    // Copied before the click, because the reset that follows the saving empties the list box.
    const std::vector<std::string> lines = Items(window.ListBox1);
    Click(window.ButtonReset);
    std::string expected;
    for (const std::string& line : lines)
        expected += line + "\n";
    EXPECT_EQ(ReadAll(saved), expected);
    EXPECT_EQ(window.Editor()->GetTime(), 0);
    EXPECT_TRUE(window.ResultList().empty());

    // A list saved with "Save" is not asked about.
    Click(window.ButtonStart);
    answers.files = {QString::fromStdString((program.folder / "again.txt").string())};
    Click(window.Button4);
    // Counted before the reset, so the test only asks that no question was added, whatever came
    // earlier.
    const size_t asked = answers.questions.size();
    Click(window.ButtonReset);
    EXPECT_EQ(answers.questions.size(), asked);

    // Discard lets the window close.
    Click(window.ButtonStart);
    answers.answers = {QMessageBox::Discard};
    // The list made by the last run is unsaved again, so closing asks once more, and this time the
    // window goes.
    EXPECT_TRUE(window.close());
    EXPECT_EQ(answers.questions.size(), asked + 1);
    EXPECT_FALSE(window.isVisible());
}

// The picture montavo-cli compose makes of the decision in effect at at_ms.
QImage Composed(const std::string& document, int at_ms, const TParameters& output)
{
    std::string sets;
    // Each pair becomes one quoted --set argument, so spaces or other special characters in a
    // value do not split it.
    for (const ee::TParameter& pair : output)
        sets += " --set " + Quote(pair.Name + "=" + pair.Value);
    const std::string out = (clirun::TestFolder() / ("composed-" + std::to_string(at_ms) + ".ppm")).string();
    const CliRun run = RunCli("compose " + Quote(document) + " --at " + std::to_string(at_ms) + sets + " -o " + Quote(out));
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that has to give back a picture.
    EXPECT_EQ(run.status, 0) << run.err;
    // QImage's comparison also looks at the format, so the picture is brought to a fixed one
    // before it is compared with a window's frame.
    return QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
}

// Drags the slider's handle to position as a user does, and lets the window compose.
void Drag(QSlider* slider, int position)
{
    // While the handle is down, setSliderPosition reports a move as a drag by the user, and
    // letting go reports the release; setValue would send neither. The wait at the end runs the
    // event loop for work the window put off.
    slider->setSliderDown(true);
    slider->setSliderPosition(position);
    slider->setSliderDown(false);
    QTest::qWait(20);
}

TEST(MainWindow, TheSliderSeeksInPregeneratedAndAfterARunAndShowsProgressOtherwise)
{
    const TProgram program;
    const std::string one = MakeCamera("ui-seek1.mp4", "testsrc2=size=64x48:rate=25", 440, 6.0);
    const std::string two = MakeCamera("ui-seek2.mp4", "smptebars=size=64x48:rate=25", 0, 6.0);
    const std::string events =
        "<Event><ID>2</ID><Time>0</Time><Parameters Person=\"ann\" Camera=\"1\"/></Event>\n"
        "<Event><ID>3</ID><Time>900</Time><Parameters Person=\"ann\" Camera=\"1\"/></Event>\n"
        "<Event><ID>2</ID><Time>1000</Time><Parameters Person=\"bob\" Camera=\"2\"/></Event>\n";
    const std::string document = MakeDocument("ui-seek.xml", {{1, one}, {2, two}}, events);
    TFormMainDemo window(program.Startup());
    window.show();
    TModalAnswers answers;
    window.OpenDocument(document);
    EXPECT_FALSE(window.Seekable());
    Click(window.ButtonInit);
    ASSERT_NE(window.OutputWindow(), nullptr);
    // Before a run it shows progress: the part done filled, no handle, nothing to drag.
    EXPECT_FALSE(window.Seekable());
    EXPECT_FALSE(window.TrackBar1->isEnabled());
    // The maximum comes first, because a value above the old maximum would be cut down to it. 500
    // of 1000 fills half the bar.
    window.TrackBar1->setMaximum(1000);
    window.TrackBar1->setValue(500);
    const QImage bar = window.TrackBar1->grab().toImage();
    const int middle = bar.height() / 2;
    // A quarter of the way along lies in the filled half, three quarters in the rest. The mask
    // drops the alpha byte, so only the colour is compared.
    EXPECT_EQ(bar.pixel(bar.width() / 4, middle) & 0xffffff, 0x3d7edbu);
    EXPECT_EQ(bar.pixel(bar.width() * 3 / 4, middle) & 0xffffff, 0xc8c8c8u);

    Click(window.ButtonStart);
    ASSERT_TRUE(window.Editor()->Sources.AllFinished());
    ASSERT_TRUE(window.Seekable());
    EXPECT_TRUE(window.TrackBar1->isEnabled());
    // The decisions of the run, oldest first.
    std::vector<TResultList::TDecision> decisions;
    // The list is newest first, so it is read backwards. Lines that are not decisions are passed
    // over.
    for (auto it = window.ResultList().rbegin(); it != window.ResultList().rend(); ++it)
        if (TResultList::TDecision d; TResultList::ReadLine(*it, d) == TResultList::TLine::Decision)
            decisions.push_back(d);
    ASSERT_GE(decisions.size(), 2u);
    QImage shown[2];
    const int times[2] = {300, 3000};
    for (int i = 0; i < 2; ++i) {
        // A slider cuts positions off at its maximum, so 3000 can be reached only because the run
        // replaced the 1000 set by hand above.
        Drag(window.TrackBar1, times[i]);
        // The decisions are in order of time, so the last one that is not later than the position
        // wins. With decisions at 0 and 1000 ms, 300 finds the first and 3000 the second.
        const TResultList::TDecision* in_effect = nullptr;
        for (const TResultList::TDecision& d : decisions)
            if (d.Time <= times[i])
                in_effect = &d;
        ASSERT_TRUE(in_effect);
        shown[i] = window.OutputWindow()->Frame();
        // The picture has to be the same, pixel for pixel, as the one the command line composes
        // from the same decision at the same time.
        EXPECT_EQ(shown[i], Composed(document, times[i], in_effect->Output)) << times[i];
        // Seeking also selects the decision in the list; the selected line is read back and its
        // time compared.
        ASSERT_NE(window.ListBox1->currentItem(), nullptr);
        TResultList::TDecision selected;
        ASSERT_EQ(TResultList::ReadLine(window.ListBox1->currentItem()->text().toStdString(), selected),
                  TResultList::TLine::Decision);
        EXPECT_EQ(selected.Time, in_effect->Time);
        EXPECT_TRUE(window.StatusBar->currentMessage().startsWith(
            QStringLiteral("At %1 ms: the decision of %2 ms").arg(times[i]).arg(in_effect->Time)))
            << window.StatusBar->currentMessage().toStdString();
    }
    // Guards against a window that shows the same picture wherever the slider goes.
    EXPECT_NE(shown[0], shown[1]);  // camera 1, then camera 2

    // The run's own sources are where the run left them.
    EXPECT_TRUE(window.Editor()->Sources.AllFinished());

    // After "Reset" it is progress again.
    answers.answers = {QMessageBox::Discard};
    Click(window.ButtonReset);
    EXPECT_FALSE(window.Seekable());
    EXPECT_FALSE(window.TrackBar1->isEnabled());

    // "Pregenerated": the document's own decisions, before any run.
    const std::string pregenerated = MakeDocument(
        "ui-seek-pre.xml", {{1, one}, {2, two}},
        "<Event><ID>1</ID><Time>0</Time><Parameters Camera=\"1\"/></Event>\n"
        "<Event><ID>1</ID><Time>1000</Time><Parameters Camera=\"2\"/></Event>\n");
    window.OpenDocument(pregenerated);
    window.RadioGroupMode->SetItemIndex(TRTEditor::ModePregenerated);
    Click(window.ButtonInit);
    // Seekable straight after "OK", because the decisions are in the document and no run has to
    // make them.
    ASSERT_TRUE(window.Seekable());
    // 1200 lies after the second decision, at 1000 ms, so camera 2 is in effect and the message
    // names both times.
    Drag(window.TrackBar1, 1200);
    EXPECT_EQ(window.OutputWindow()->Frame(), Composed(pregenerated, 1200, {{"Camera", "2"}}));
    EXPECT_EQ(window.StatusBar->currentMessage(), "At 1200 ms: the decision of 1000 ms: Camera=2");
}

}  // namespace
