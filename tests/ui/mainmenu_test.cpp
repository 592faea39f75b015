// The main window's menus, shortcuts, dropped documents, recent documents and the messages of
// controls that cannot act, on the real window offscreen.

#include "app/mainmenu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QUrl>

#include "app/configuration.h"
#include "app/unitmaindemo.h"
#include "tests/rteditor/cli_fixture.h"
#include "ui/unitvideodemo.h"
#include "tests/ui/modal_answers.h"

namespace {

namespace fs = std::filesystem;
using namespace clifixture;

// Each test makes its TProgram first, because the constructor writes the configuration and the
// window is then built from Startup(). The [Sources] entries are numbered from 0 and name the rule
// sources in their order.
struct TProgram {
    TProgram()
    {
        folder = clirun::TestFolder();
        std::ofstream ini(folder / "montavo.ini");
        ini << "[Sources]\n0=Built in 0\n1=" MONTAVO_BINARY_DIR "/bin/rules/default-config.pl\n";
    }
    // The first value is an empty parameter list, the second the program's path inside this
    // folder. No file of that name is made here, only the ini beside it.
    TFormMainDemo::TStartup Startup() const { return {{}, (folder / "montavo").string()}; }
    fs::path folder;
};

// The recording lasts one second at 25 frames a second, so a run over it takes about 25 steps of
// 40 ms. Its file name is fixed, so documents with different names can share it.
std::string OneCamera(const std::string& name)
{
    const std::string camera = MakeCamera("menu-cam1.mp4", "testsrc2=size=64x48:rate=25", 440, 1.0);
    return MakeDocument(name, {{1, camera}}, "");
}

// findChild gives null when the window owns no TMainMenu. The first test asserts on that; the
// others use the result at once.
TMainMenu* Menu(TFormMainDemo& window) { return window.findChild<TMainMenu*>(); }

TEST(MainMenu, EveryItemHasItsShortcutAndTheMenusSitOverTheControls)
{
    const TProgram program;
    TFormMainDemo window(program.Startup());
    TMainMenu* menu = Menu(window);
    ASSERT_TRUE(menu);
    struct Item {
        const char* name;
        QKeySequence key;
    };
    // An item with {} expects an empty key sequence, so a shortcut added to it fails the test as
    // well. Open, Save and HelpContents are Qt's standard keys, which Qt resolves for the platform
    // it runs on.
    for (const Item& item : {Item{"actionOpen", QKeySequence::Open}, Item{"actionOpenServer", {}},
                             Item{"actionSave", QKeySequence::Save}, Item{"actionQuit", QKeySequence(Qt::CTRL | Qt::Key_Q)},
                             Item{"actionStartStop", QKeySequence(Qt::Key_Space)}, Item{"actionReset", {}},
                             Item{"actionInputs", {}}, Item{"actionOutput", {}}, Item{"actionSliders", {}},
                             Item{"actionTimeline", {}}, Item{"actionFullScreen", QKeySequence(Qt::Key_F11)},
                             Item{"actionReadme", QKeySequence::HelpContents}, Item{"actionShortcuts", {}},
                             Item{"actionAbout", {}}}) {
        QAction* action = menu->Action(item.name);
        // Ends the test at a name the menu does not know, since the pointer is used on the next
        // line.
        ASSERT_TRUE(action) << item.name;
        EXPECT_EQ(action->shortcut(), item.key) << item.name;
    }
    QStringList titles;
    for (QAction* top : menu->Bar()->actions())
        titles << top->text();
    // The ampersand is part of the action's text and marks the letter that opens the menu with
    // Alt. The order of the titles counts too.
    EXPECT_EQ(titles, QStringList({"&File", "&Edit", "&View", "&Help"}));
    // Every control lies under the menu bar and over the status bar.
    window.show();
    const int top = menu->Bar()->geometry().bottom();
    // Only direct children are compared, because a widget's geometry is relative to its own parent
    // and deeper widgets would be measured from another origin. The bars themselves and hidden
    // children are left out.
    for (QWidget* child : window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child != menu->Bar() && child != window.StatusBar && child->isVisibleTo(&window)) {
            // QRect's bottom() is the last row inside the rectangle, so a control may start on the
            // very next row but not on the bar's own last one.
            EXPECT_GT(child->geometry().top(), top) << child->objectName().toStdString();
            EXPECT_LE(child->geometry().bottom(), window.StatusBar->geometry().top()) << child->objectName().toStdString();
        }
    EXPECT_NE(TMainMenu::AboutText().indexOf(QStringLiteral(MONTAVO_VERSION)), -1);
    EXPECT_NE(TMainMenu::ShortcutList().indexOf("Ctrl+O"), -1);
}

TEST(MainMenu, ControlsThatCannotActSayWhy)
{
    const TProgram program;
    TFormMainDemo window(program.Startup());
    struct Case {
        QPushButton* button;
        const char* message;
    };
    // Sends a real click, which a disabled button would ignore, so the message also shows that the
    // button stays enabled. Only the start of the text is compared; the rest of the sentence may
    // change.
    const auto says = [&](const Case& c) {
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_TRUE(window.StatusBar->currentMessage().startsWith(c.message))
            << c.message << ": " << window.StatusBar->currentMessage().toStdString();
    };
    // The texts differ from one case to the next, so a message left over from the click before
    // cannot pass for the expected one.
    for (const Case& c : {Case{window.ButtonStart, "Start: open a document first"},
                          Case{window.ButtonInit, "OK: open a document first"},
                          Case{window.ButtonReset, "Reset: no document is open"},
                          Case{window.ButtonStop, "Stop: editing is not running"},
                          Case{window.Button3, "Update controls: open a document first"},
                          Case{window.Button2, "Delete: select a rule source first"}})
        says(c);
    // The menu item has to give the same answer as the button. The last message was the one for
    // "Delete", so this text must be new.
    Menu(window)->Action("actionStartStop")->trigger();
    EXPECT_TRUE(window.StatusBar->currentMessage().startsWith("Start: open a document first"));
    Menu(window)->Action("actionFullScreen")->trigger();
    EXPECT_TRUE(window.StatusBar->currentMessage().startsWith("Full screen: there is no output window"));

    // A document open, not yet initialised.
    window.OpenDocument(OneCamera("menu-cannot.xml"));
    // With a document open the same two buttons give other reasons: what is missing now is "OK",
    // no longer the document.
    for (const Case& c : {Case{window.ButtonReset, "Reset: nothing to reset before OK"},
                          Case{window.Button3, "Update controls: the rules' controls come with OK"}})
        says(c);
    // The mode is chosen before "OK", which initialises the editor with it. "Update controls" then
    // has a third reason to refuse, although the window is initialised. With "Output" unchecked no
    // output window opens.
    window.RadioGroupMode->SetItemIndex(TRTEditor::ModePregenerated);
    window.CheckBoxShow->setChecked(false);
    QTest::mouseClick(window.ButtonInit, Qt::LeftButton);
    says({window.Button3, "Update controls: \"Pregenerated\" asks no rules"});
}

TEST(MainMenu, ADroppedDocumentOpensAndJoinsTheRecentOnes)
{
    const TProgram program;
    TFormMainDemo window(program.Startup());
    window.show();
    const std::string first = OneCamera("menu-first.xml"), second = OneCamera("menu-second.xml");
    // sendEvent returns after the window has handled the event, so the editor can be looked at
    // straight after the drop. The second round also shows that a drop replaces the document
    // already open.
    for (const std::string& path : {first, second}) {
        // The events keep only a pointer to the data, so it has to live until both have been
        // delivered.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &drop);
        ASSERT_TRUE(window.Editor());
        EXPECT_EQ(fs::path(window.Editor()->DocumentName).filename(), fs::path(path).filename());
    }
    // Something that is no document is not taken.
    QMimeData text;
    text.setUrls({QUrl::fromLocalFile("/tmp/notes.txt")});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Clears the flag first, so that an accepted event afterwards could only be the window's
    // doing. The dropped path is judged without the test making such a file.
    enter.ignore();
    QApplication::sendEvent(&window, &enter);
    EXPECT_FALSE(enter.isAccepted());

    // The newest comes first. Two entries also mean that the refused text file was not added.
    const std::vector<std::string> recent = window.Configuration().LoadRecentDocuments();
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(fs::path(recent[0]).filename(), "menu-second.xml");
    EXPECT_EQ(fs::path(recent[1]).filename(), "menu-first.xml");
    // The list held second, first; adding first again moves it up instead of doubling it, giving
    // first, second. The local copy keeps the old order, which is why the expected value names
    // recent[1] before recent[0].
    window.Configuration().AddRecentDocument(recent[1]);  // again: first, once
    EXPECT_EQ(window.Configuration().LoadRecentDocuments(), (std::vector<std::string>{recent[1], recent[0]}));
}

TEST(MainMenu, OkAfterStopInitialisesAgain)
{
    const TProgram program;
    TFormMainDemo window(program.Startup());
    window.CheckBoxShow->setChecked(false);
    window.OpenDocument(OneCamera("menu-again.xml"));
    QTest::mouseClick(window.ButtonInit, Qt::LeftButton);
    ASSERT_TRUE(window.IsInitialized());
    // "No sync" runs to the end inside this click, so "Stop" comes when the run is already over.
    // The decisions it made are what the next "OK" asks about.
    QTest::mouseClick(window.ButtonStart, Qt::LeftButton);
    QTest::mouseClick(window.ButtonStop, Qt::LeftButton);
    window.EditStep->setText("80");
    TModalAnswers answers;
    answers.answers = {QMessageBox::Discard};              // the decisions of the first run
    QTest::mouseClick(window.ButtonInit, Qt::LeftButton);  // was "Editor already initialized!"
    EXPECT_EQ(answers.questions.size(), 1u);
    ASSERT_TRUE(window.IsInitialized());
    // Initialising again takes the step from the field as it is now, 80, and starts at time 0
    // instead of where the first run ended.
    EXPECT_EQ(window.Editor()->GetStepLength(), 80);
    EXPECT_EQ(window.Editor()->GetTime(), 0);
}

// F11 does what Alt+Enter and Escape do, so leaving full screen comes back to the placement.
TEST(MainMenu, FullScreenComesBackToTheOutputWindowsPlacement)
{
    const TProgram program;
    TFormMainDemo window(program.Startup());
    window.show();
    window.OpenDocument(OneCamera("menu-full.xml"));
    QTest::mouseClick(window.ButtonInit, Qt::LeftButton);
    TFormVideoDemo* output = window.OutputWindow();
    ASSERT_TRUE(output);
    output->setGeometry(60, 70, 300, 200);
    // Read back from the window instead of repeating the numbers, so the later comparisons hold
    // even if the window system adjusted the requested rectangle.
    const QRect placed = output->geometry();
    QAction* full = Menu(window)->Action("actionFullScreen");
    full->trigger();
    EXPECT_TRUE(output->FullScreen());
    // Escape goes to the output window itself and not through the menu. The two triggers below
    // must therefore enter and leave again; a menu item that kept its own on/off state would be
    // out of step here and end in full screen.
    QTest::keyClick(output, Qt::Key_Escape);
    EXPECT_FALSE(output->FullScreen());
    EXPECT_EQ(output->geometry(), placed);
    full->trigger();
    full->trigger();
    EXPECT_FALSE(output->FullScreen());
    EXPECT_EQ(output->geometry(), placed);
}

TEST(MainMenu, FileDialogsNameWhatTheyFind)
{
    const TProgram program;
    TFormMainDemo window(program.Startup());
    window.show();
    // With no file queued a dialog counts as cancelled, but its filters are still recorded, in the
    // order of the clicks below. It has to exist before the first click, since a modal dialog
    // would otherwise wait for a user.
    TModalAnswers answers;  // cancels each dialog
    for (QPushButton* button : {window.ButtonOpen, window.Button1, window.Button4})
        QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(answers.filters.size(), 3u);
    EXPECT_EQ(answers.filters[0], QStringList({"Event documents (*.xml)", "All files (*)"}));
    EXPECT_EQ(answers.filters[1], QStringList({"Rule files (*.pl)", "All files (*)"}));
    EXPECT_EQ(answers.filters[2], QStringList({"Result lists (*.txt)", "All files (*)"}));
}

}  // namespace

namespace {

TEST(WindowPlacement, SlidersGoBesideTheMainWindowWithinTheScreen)
{
    const QRect area(0, 0, 1600, 1000);
    const QSize slider(200, 120);
    struct Case {
        const char* what;
        QRect main;
        int want_left;
    };
    // The gap is 8 pixels. First case: 10 + 760 + 8 = 778, and 200 more still fit in 1600. Second:
    // 800 + 760 + 8 + 200 = 1768 is too far, so 800 - 8 - 200 = 592. Third: neither side has room,
    // so 1600 - 200 = 1400, over the main window.
    for (const Case& c : {Case{"room on the right", {10, 10, 760, 520}, 778},
                          Case{"at the right edge: on the left", {800, 10, 760, 520}, 592},
                          Case{"no room either side: at the screen's edge", {100, 10, 1400, 520}, 1400}}) {
        std::vector<QRect> placed;
        for (int i = 0; i < 3; ++i) {
            // The sliders placed so far are passed in, and the new one has to avoid them. Without
            // adding each result to the list, all three would get the same place.
            const QRect rect(TFormMainDemo::BesideOf(c.main, slider, placed, area), slider);
            EXPECT_EQ(rect.left(), c.want_left) << c.what;
            EXPECT_TRUE(area.contains(rect)) << c.what;
            for (const QRect& other : placed)
                EXPECT_FALSE(rect.intersects(other)) << c.what << " " << i;
            placed.push_back(rect);
        }
        EXPECT_EQ(placed[0].top(), c.main.top()) << c.what;
    }
    // A column longer than the screen ends at its bottom.
    std::vector<QRect> placed;
    for (int i = 0; i < 12; ++i)
        placed.push_back(QRect(TFormMainDemo::BesideOf({10, 10, 760, 520}, slider, placed, area), slider));
    // Twelve sliders of 120 need 1440 pixels and the screen has 1000, so the last one is held at
    // the bottom edge, row 999. Overlaps are not checked here.
    EXPECT_EQ(placed.back().bottom(), area.bottom());
}

TEST(WindowPlacement, FirstStartTilesThePreviewsWithinTheScreen)
{
    const QRect area(0, 0, 1600, 1000);
    // The counts include ones that fill a square grid, such as 4 and 9, and ones that do not, such
    // as 2 and 5.
    for (int count : {1, 2, 4, 5, 9}) {
        std::vector<QRect> tiles;
        for (int i = 0; i < count; ++i)
            tiles.push_back(TFormMainDemo::TileOf(i, count, area));
        for (size_t i = 0; i < tiles.size(); ++i) {
            EXPECT_TRUE(area.contains(tiles[i])) << count << " " << i;
            // Starting at i + 1 compares each pair once. Tiles that merely touch do not count as
            // intersecting.
            for (size_t j = i + 1; j < tiles.size(); ++j)
                EXPECT_FALSE(tiles[i].intersects(tiles[j])) << count << ": " << i << " and " << j;
        }
    }
}

}  // namespace

#include "app/renderjob.h"
#include "editor/resultlist.h"

namespace {

TEST(RenderFromWindow, TheFileIsWhatMontavoCliRendersForTheSavedList)
{
    // montavo-cli of this build, found on the PATH as an installed one is.
    const std::string path = std::string(MONTAVO_BINARY_DIR "/bin:") + (std::getenv("PATH") ? std::getenv("PATH") : "");
    ::setenv("PATH", path.c_str(), 1);
    const TProgram program;
    TFormMainDemo window(program.Startup());
    window.CheckBoxShow->setChecked(false);
    const std::string camera = MakeCamera("menu-render1.mp4", "testsrc2=size=64x48:rate=25", 440, 2.0);
    const std::string other = MakeCamera("menu-render2.mp4", "smptebars=size=64x48:rate=25", 0, 2.0);
    window.OpenDocument(MakeDocument(
        "menu-render.xml", {{1, camera}, {2, other}},
        "<Event><ID>2</ID><Time>0</Time><Parameters Person=\"ann\" Camera=\"1\"/></Event>\n"
        "<Event><ID>3</ID><Time>900</Time><Parameters Person=\"ann\" Camera=\"1\"/></Event>\n"
        "<Event><ID>2</ID><Time>1000</Time><Parameters Person=\"bob\" Camera=\"2\"/></Event>\n"));
    QTest::mouseClick(window.ButtonStart, Qt::LeftButton);  // "No sync": to the end
    // A run without results would leave nothing to compare, so the test ends here in that case.
    ASSERT_FALSE(window.ResultList().empty());

    const fs::path folder = clirun::TestFolder();
    const std::string from_window = (folder / "window.mp4").string();
    TRenderJob job(window, QString::fromStdString(from_window));
    ASSERT_TRUE(job.Run(false)) << job.Message().toStdString();

    const std::string list = (folder / "window-list.txt").string();
    // The command line gets the window's decisions through this file, so both renderings start
    // from the same list.
    ASSERT_TRUE(TResultList::Save(list, window.ResultList()));
    const std::string from_cli = (folder / "cli.mp4").string();
    // The step has to be the window's own, 40 ms by default, or the two videos would differ in
    // their frames.
    const CliRun run = RunCli("render --quiet " + Quote(window.Editor()->DocumentName) + " --decisions " +
                              Quote(list) + " -o " + Quote(from_cli) + " --step 40 --queue 0 --detector-queue 0");
    ASSERT_EQ(run.status, 0) << run.err;
    // The files are compared byte for byte, so any difference in the settings of the two
    // renderings shows, not only a different picture.
    EXPECT_EQ(ReadAll(from_window), ReadAll(from_cli));

    // Without a document there is nothing to render, and it says so.
    TFormMainDemo empty(program.Startup());
    TRenderJob none(empty, QString::fromStdString((folder / "none.mp4").string()));
    EXPECT_FALSE(none.Run(false));
    EXPECT_EQ(none.Message(), "Open a document first.");
}

}  // namespace
