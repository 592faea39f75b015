// The command line and the configuration file of the desktop program.

#include "app/configuration.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QWidget>

#include "app/unitmaindemo.h"
#include "media/devices.h"
#include "platform/inifile.h"
#include "platform/message.h"
#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;
using clirun::ReadAll;
using clirun::TestFolder;

// Collects the texts of platform::ShowMessage while it lives.
class TMessages {
public:
    // The texts are kept in the order they arrive, so a test can check both what was reported and
    // that nothing more was.
    TMessages()
    {
        // The handler captures this, so the object must stay where it is until the destructor has
        // put the earlier handler back.
        previous_ = platform::SetMessageHandler([this](const std::string& text) { texts.push_back(text); });
    }
    ~TMessages() { platform::SetMessageHandler(previous_); }
    std::vector<std::string> texts;

private:
    platform::MessageHandler previous_;
};

// Sets an environment variable for the life of the object.
class TEnvironment {
public:
    TEnvironment(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        // Tells a variable that was unset from one that was set but empty. Both leave old_ empty,
        // yet the destructor must remove the first and restore the second, so this has to be read
        // before setenv changes the answer.
        had_ = std::getenv(name) != nullptr;
        ::setenv(name, value.c_str(), 1);
    }
    ~TEnvironment()
    {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept and the destructor uses it again, so the name must outlive the
    // object, as a string literal does.
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// The device list's try order back to the backend numbers after a test changed it.
struct TDeviceOrderGuard {
    ~TDeviceOrderGuard()
    {
        // All numbers leave the order first, so no slot is still taken by another device when the
        // second loop gives each listed device the slot equal to its Kind.
        for (int kind = 0; kind < kDeviceSlots; ++kind)
            SetDevicePriority(kind, -1);
        for (const TAVFileDevice& device : ListDevices())
            SetDevicePriority(device.Kind, device.Kind);
    }
};

TEST(CommandLine, OptionsAsTheProgramRecognisesThem)
{
    struct Case {
        std::vector<std::string> parameters;
        const char* config;  // null: not recognised
    };
    const Case cases[] = {
        {{"-config", "a.ini"}, "a.ini"},
        {{"-CONFIG", "a.ini"}, "a.ini"},
        {{"-Config", "a.ini", "-config", "b.ini"}, "a.ini"},  // the first occurrence wins
        {{"-input", "doc.xml", "-config"}, nullptr},          // the last parameter has no value
        {{"config", "a.ini"}, nullptr},
        {{}, nullptr},
    };
    for (const Case& c : cases) {
        // The name is matched without regard to case, and the parameter right after the first
        // match is the value.
        const std::optional<std::string> value = FindOption(c.parameters, "-config");
        if (c.config)
            EXPECT_EQ(value.value_or("<none>"), c.config);
        else
            EXPECT_FALSE(value.has_value()) << *value;
    }
    // "-input" is found here, but as the last parameter it has nothing after it, which counts the
    // same as not being given.
    EXPECT_FALSE(FindOption({"-config", "a.ini", "-input"}, "-input").has_value());
    // The value is taken as it stands, even when it looks like another option: "-input" becomes
    // the file name and "x" is left over.
    EXPECT_EQ(FindOption({"-config", "-input", "x"}, "-config").value_or(""), "-input");
}

TEST(ConfigFile, StandardPathLiesBesideTheProgramOrInTheUsersConfigFolder)
{
    const fs::path folder = TestFolder();
    EXPECT_EQ(StandardConfigPath((folder / "montavo").string()), (folder / "montavo.ini").string());
    // The extension is replaced and not appended to: montavo.bin gives montavo.ini, not
    // montavo.bin.ini.
    EXPECT_EQ(StandardConfigPath((folder / "montavo.bin").string()), (folder / "montavo.ini").string());

    // A program whose folder takes no files (here: one that is not there) keeps its settings
    // in the user's folder, made when missing.
    const TEnvironment config_home("XDG_CONFIG_HOME", (folder / "config").string());
    const std::string path = StandardConfigPath((folder / "gone" / "montavo").string());
    EXPECT_EQ(path, (folder / "config" / "montavo" / "montavo.ini").string());
    // Nothing in the test makes this folder, so asking for the path must have created it.
    EXPECT_TRUE(fs::is_directory(folder / "config" / "montavo"));
}

TEST(ConfigFile, AMissingConfigOptionFileIsReportedAndTheStandardFileUsed)
{
    const fs::path folder = TestFolder();
    const std::string program = (folder / "montavo").string();
    TMessages messages;
    // The path goes through "sub/.." on purpose: the message checked below must name the file with
    // that detour folded away.
    const std::string chosen = ChooseConfigPath((folder / "sub" / ".." / "absent.ini").string(), program);
    EXPECT_EQ(chosen, (folder / "montavo.ini").string());
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], "Config file " + (folder / "absent.ini").string() +
                                     " not found!\nUsing standard config file " +
                                     (folder / "montavo.ini").string() + ".");

    // An existing file, named relative to the working folder, becomes a full path.
    std::ofstream(folder / "mine.ini") << "[Main]\n";
    // The working folder belongs to the whole process, so it is put back right after the call. The
    // check between is an EXPECT, which does not leave the test on failure, so the way back is
    // always reached.
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    EXPECT_EQ(ChooseConfigPath("mine.ini", program), (folder / "mine.ini").string());
    fs::current_path(previous);
    // An empty name stands for no option given: the standard file is used and no message is added
    // to the one from the first call.
    EXPECT_EQ(ChooseConfigPath("", program), (folder / "montavo.ini").string());
    EXPECT_EQ(messages.texts.size(), 1u);
}

TEST(ConfigFile, RuleSourcesStopAtTheFirstMissingKeyAndSavingErasesTheRest)
{
    const fs::path path = TestFolder() / "sources.ini";
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before the configuration reads it.
    std::ofstream(path) << "[Sources]\n0=Built in 0\n1=/rules/a.pl\n3=/rules/never.pl\n[Main]\nStep=40\n";
    TConfiguration configuration(path.string());
    // Keys are read as 0, 1, 2 and so on. Key 2 is missing, so key 3 is not reached although it
    // has a value.
    const std::vector<std::string> sources = configuration.LoadRuleSourceList();
    EXPECT_EQ(sources, (std::vector<std::string>{"Built in 0", "/rules/a.pl"}));
    configuration.SaveRuleSourceList(sources);
    // The whole section is replaced, not just the keys in the list: 3 is gone, and the section now
    // stands after [Main], which keeps its content.
    EXPECT_EQ(ReadAll(path), "[Main]\nStep=40\n\n[Sources]\n0=Built in 0\n1=/rules/a.pl\n");
}

TEST(ConfigFile, PlacementKeepsTheWindowOnTheScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        int left, top, width, height;
        int want_left, want_top;
    };
    // Expected places are relative to the real screen. QRect::right() is the last pixel inside, so
    // the flush position is right() + 1 - width: on a screen from 0 to 1919 a window 300 wide goes
    // to 1620.
    const Case cases[] = {
        {-500, 20, 400, 300, screen.left(), 20},  // on no screen: wholly onto it
        {10, -400, 300, 200, 10, screen.top()},   // the title bar back on the screen
        {-1, -20, 300, 200, screen.left(), screen.top()},  // as saved after full screen
        {screen.right() + 10, screen.bottom() + 1, 300, 200, screen.right() + 1 - 300, screen.bottom() + 1 - 200},
        {100, 120, 300, 200, 100, 120},
    };
    const fs::path path = TestFolder() / "placement.ini";
    TConfiguration configuration(path.string());
    for (const Case& c : cases) {
        // This second object is still open when the configuration reads the file, so each write
        // has to be visible at once, and RestorePlacement has to read afresh instead of keeping
        // the values of the case before.
        platform::TIniFile file(path.string());
        file.WriteInteger("Form - Output", "Left", c.left);
        file.WriteInteger("Form - Output", "Top", c.top);
        file.WriteInteger("Form - Output", "Width", c.width);
        file.WriteInteger("Form - Output", "Height", c.height);
        QWidget window;
        window.setWindowTitle("Output - 720x576");  // the section ignores what follows " - "
        configuration.RestorePlacement(window);
        EXPECT_EQ(window.x(), c.want_left) << c.left;
        EXPECT_EQ(window.y(), c.want_top) << c.top;
        EXPECT_EQ(window.size(), QSize(c.width, c.height));
    }

    // A window of fixed size keeps its size; one without a section stays where it is.
    QWidget fixed;
    fixed.setWindowTitle("Output");
    fixed.setFixedSize(90, 73);
    // The section still holds 300 x 200 from the last case, which must not be forced on a window
    // that cannot be resized.
    configuration.RestorePlacement(fixed);
    EXPECT_EQ(fixed.size(), QSize(90, 73));
    QWidget unknown;
    unknown.setWindowTitle("Input 3");
    unknown.move(33, 44);
    configuration.RestorePlacement(unknown);
    EXPECT_EQ(unknown.pos(), QPoint(33, 44));

    unknown.resize(320, 240);
    // The section did not exist until now; its name comes from the window title, as it does for
    // reading.
    configuration.SavePlacement(unknown);
    platform::TIniFile file(path.string());
    EXPECT_EQ(file.ReadInteger("Form - Input 3", "Left", 0), 33);
    EXPECT_EQ(file.ReadInteger("Form - Input 3", "Width", 0), 320);
    EXPECT_EQ(file.ReadInteger("Form - Input 3", "Height", 0), 240);
}

// Saved placements against the screens there are at the next start: a window stays where it
// was while its title bar can be grabbed, else it goes wholly onto the nearest screen.
TEST(ConfigFile, PlacementGoesOntoTheNearestScreen)
{
    const QRect left(0, 0, 1920, 1080), right(1920, 0, 1280, 720), above(0, -1080, 1920, 1080);
    const QRect panel(0, 30, 1920, 1050);  // a panel along the top
    struct Case {
        const char* what;
        QRect saved;
        QList<QRect> screens;
        QRect want;
    };
    // With the second screen gone, x becomes 1920 - 600 = 1320 and y stays 100. At (2000, 900) the
    // left screen is 80 pixels away and the right one 180, so the window goes left, to y = 1080 -
    // 400 = 680. A title bar 80 pixels above the bottom edge is left alone, one 20 pixels above it
    // is not. A window larger than its screen is cut to the screen's size, and with no screens the
    // rectangle comes back unchanged.
    const Case cases[] = {
        {"on the second screen", {2500, 100, 600, 400}, {left, right}, {2500, 100, 600, 400}},
        {"the second screen gone", {2500, 100, 600, 400}, {left}, {1320, 100, 600, 400}},
        {"a screen gone on the left", {-1500, 200, 600, 400}, {left, right}, {0, 200, 600, 400}},
        {"below the shorter screen: the nearer one", {2000, 900, 600, 400}, {left, right}, {1320, 680, 600, 400}},
        {"after full screen", {-1, -20, 600, 400}, {left, right}, {0, 0, 600, 400}},
        {"after full screen, a screen above", {-1, -20, 600, 400}, {left, above}, {-1, -20, 600, 400}},
        {"under the panel", {100, 10, 600, 400}, {panel}, {100, 30, 600, 400}},
        {"past the bottom, title bar grabbable", {100, 1000, 600, 400}, {left}, {100, 1000, 600, 400}},
        {"title bar at the very bottom", {100, 1060, 600, 400}, {left}, {100, 680, 600, 400}},
        {"40 pixels of title bar on the left edge", {-560, 100, 600, 400}, {left}, {0, 100, 600, 400}},
        {"across both screens", {1700, 300, 600, 400}, {left, right}, {1700, 300, 600, 400}},
        {"larger than the screen it goes to", {2000, -50, 1500, 900}, {left, right}, {1920, 0, 1280, 720}},
        {"no screens", {5000, 5000, 10, 10}, {}, {5000, 5000, 10, 10}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlaceOnScreens(c.saved, c.screens), c.want) << c.what;
    // A window of fixed size keeps it, its corner on the screen.
    EXPECT_EQ(PlaceOnScreens({2000, -50, 1500, 900}, {left, right}, false), QRect(1920, 0, 1500, 900));
}

TEST(ConfigFile, OutputWindowSettingsAndTheirDefaults)
{
    const fs::path path = TestFolder() / "images.ini";
    // The file does not exist yet, so the first load yields the defaults. The same object is used
    // after the file is written, which means that each load has to read the file again.
    TConfiguration configuration(path.string());
    const TConfiguration::TOutputWindowSettings defaults = configuration.LoadOutputWindowSettings();
    EXPECT_EQ(defaults.AspectRatio, 0);
    EXPECT_EQ(defaults.SlideCount, 3);
    EXPECT_EQ(defaults.Width, 256);
    EXPECT_EQ(defaults.Interval_ms, 1000);
    EXPECT_TRUE(defaults.Images.isEmpty());
    std::ofstream(path) << "[Images]\nOutput aspect ratio=1.7777777777777777\nSlide count=5\n"
                           "Width=300\nInterval=250\nImage1=a.png\nImage2=b c.png\nImage4=d.png\n";
    const TConfiguration::TOutputWindowSettings read = configuration.LoadOutputWindowSettings();
    EXPECT_DOUBLE_EQ(read.AspectRatio, 16.0 / 9.0);
    EXPECT_EQ(read.SlideCount, 5);
    EXPECT_EQ(read.Width, 300);
    EXPECT_EQ(read.Interval_ms, 250);
    // Image3 is missing, so the list ends after two names and Image4 is not taken.
    EXPECT_EQ(read.Images, (QStringList{"a.png", "b c.png"}));
}

TEST(ConfigFile, BackendOrderIsReadWithTheSettingsAndSaved)
{
    // Loading the settings changes the device order of the whole process, which later tests would
    // otherwise inherit.
    TDeviceOrderGuard restore;
    const fs::path path = TestFolder() / "devices.ini";
    // The key is the device and the value its place in the try order: 0=1 and 1=0 swap the first
    // two devices.
    std::ofstream(path) << "[InputDevices]\n0=1\n1=0\n2=12\n";
    TConfiguration configuration(path.string());
    configuration.LoadSettings();
    EXPECT_EQ(GetDevicePriority(0), 1);
    EXPECT_EQ(GetDevicePriority(1), 0);
    EXPECT_EQ(GetDevicePriority(2), -1);  // outside 0 to 9: out of the order
    configuration.SaveBackendOrder();
    // The place 12 was dropped on loading, so it is saved as -1 and not as it was written.
    EXPECT_EQ(ReadAll(path), "[InputDevices]\n0=1\n1=0\n2=-1\n");
}

TEST(ConfigFile, TheMainWindowReadsItsSettingsAndWritesThemWhenDestroyed)
{
    // Declared before the window and so destroyed after it: the order is put back only once the
    // window has written its settings and is gone.
    TDeviceOrderGuard restore;
    const fs::path folder = TestFolder();
    const fs::path path = folder / "montavo.ini";
    std::ofstream(path) << "[Main]\nQueue1=abc\nQueue2=2\nMode=3\nQuality=0\nInput size=2\n"
                           "Output size=1\nControl=7\nStep=80\n[Sources]\n0=Built in 0\n";
    {
        // The inner block ends the window's life before the file is checked, because the settings
        // are written on destruction.
        TFormMainDemo window({{}, (folder / "montavo").string()});
        EXPECT_EQ(window.Configuration().FileName(), path.string());
        EXPECT_EQ(window.EditDelay->text(), "abc");  // no number, kept as text
        EXPECT_EQ(window.Edit1->text(), "2");
        EXPECT_EQ(window.EditStep->text(), "80");
        EXPECT_EQ(window.RadioGroupMode->ItemIndex(), 3);
        EXPECT_EQ(window.RadioGroupQuality->ItemIndex(), 0);
        EXPECT_EQ(window.RadioGroupInput->ItemIndex(), 2);
        EXPECT_EQ(window.RadioGroupOutput->ItemIndex(), 1);
        EXPECT_TRUE(window.RadioButton1->isChecked());  // "Control" 7 is "No sync"
        EXPECT_EQ(window.RuleSourceList(), (std::vector<std::string>{"Built in 0"}));
    }
    const platform::TIniFile file(path.string());
    // The unknown choice 7 fell back to the first button and is saved as that button's number,
    // while the text "abc" is written back untouched.
    EXPECT_EQ(file.ReadString("Main", "Control", ""), "0");
    EXPECT_EQ(file.ReadString("Main", "Queue1", ""), "abc");
    EXPECT_EQ(file.ReadString("Main", "Mode", ""), "3");
    EXPECT_TRUE(file.SectionExists("Form - Montavo"));

    // "-config" naming a missing file: the message, then the standard file.
    TMessages messages;
    // The collector has to exist before the window, since the message is shown while the window is
    // being constructed.
    TFormMainDemo window({{"-config", (folder / "other.ini").string()}, (folder / "montavo").string()});
    EXPECT_EQ(window.Configuration().FileName(), path.string());
    ASSERT_EQ(messages.texts.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this checks how the
    // message begins.
    EXPECT_EQ(messages.texts[0].rfind("Config file " + (folder / "other.ini").string() + " not found!\n", 0), 0u);
    // The value 80 shows that the standard file was really read and not only named.
    EXPECT_EQ(window.EditStep->text(), "80");
}

TEST(ConfigFile, PacingChoicesRoundTrip)
{
    TDeviceOrderGuard restore;
    const fs::path folder = TestFolder();
    for (int control : {0, 1, 2}) {
        std::ofstream(folder / "montavo.ini") << "[Main]\nControl=" << control << "\n";
        {
            TFormMainDemo window({{}, (folder / "montavo").string()});
            // The position in this array is the number stored under "Control", so the order must
            // match the file's numbering.
            QRadioButton* expected[] = {window.RadioButton1, window.CheckBoxSync, window.CheckBoxAudio};
            EXPECT_TRUE(expected[control]->isChecked()) << control;
        }
        // The window rewrote the file when the block ended. The default of -1 is none of the
        // choices, so a missing key would fail for 0 as well.
        EXPECT_EQ(platform::TIniFile((folder / "montavo.ini").string()).ReadInteger("Main", "Control", -1),
                  control);
    }
}

}  // namespace
