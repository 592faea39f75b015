/*
 * Finds the INI file the program works with and moves settings, lists and window placements
 * between it and plain structures. The path is settled once, from the command line or from the
 * program's place, and handed to TConfiguration, which keeps nothing else. Loading passes the
 * structures' initial values as fallbacks, so a missing key leaves the default. Lists are stored
 * under consecutive numbers and end at the first missing one, which obliges the saving side to
 * leave no stale keys behind.
 */
#include "app/configuration.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "events/hubsettings.h"
#include "media/devices.h"
#include "platform/inifile.h"
#include "platform/message.h"
#include "platform/programpaths.h"
#include "platform/textcase.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kMain = "Main";
constexpr const char* kSources = "Sources";
constexpr const char* kInputDevices = "InputDevices";
constexpr const char* kImages = "Images";

// How much of a window stays reachable on the screen, in pixels.
constexpr int kReachable = 50;

// The document's name after the dash is cut off, so "Montavo" and "Montavo - a.xml" share the
// section "Form - Montavo".
std::string FormSection(const QWidget& window)
{
    return "Form - " + WindowName(window.windowTitle());
}

}  // namespace

std::optional<std::string> FindOption(const std::vector<std::string>& parameters,
                                      const std::string& name)
{
    // Writing i + 1 < size keeps an empty list from wrapping around and skips a name in last
    // place, which has no value. Values are compared as names too: in "-config -input x" the value
    // of "-config" is "-input" and that of "-input" is "x".
    for (size_t i = 0; i + 1 < parameters.size(); ++i)
        if (platform::AnsiSameText(parameters[i], name))
            return parameters[i + 1];
    return std::nullopt;
}

std::string StandardConfigPath(const std::string& program_path)
{
    const fs::path beside = fs::path(program_path).replace_extension(".ini");
    // A bare program name has no parent path; "." lets the access test below ask about the current
    // folder.
    const fs::path folder = beside.parent_path().empty() ? fs::path(".") : beside.parent_path();
    // An installed program never writes into its prefix, even one its user could write.
    const bool installed = platform::IsInstalledIn(folder);
    if (!installed && ::access(folder.c_str(), W_OK) == 0)
        return beside.string();
    const fs::path own = platform::UserConfigFolder() / "montavo.ini";
    const fs::path shipped = installed ? platform::ShareFolderOf(folder) / "montavo.ini" : beside;
    // The error_code overloads keep a failed folder or copy from throwing. The path is returned
    // all the same, whether or not a file now exists there.
    std::error_code error;
    // Copies only when the user has no file yet, so later starts don't overwrite saved settings.
    if (!fs::exists(own, error)) {
        fs::create_directories(own.parent_path(), error);
        if (fs::is_regular_file(shipped, error))
            fs::copy_file(shipped, own, error);
    }
    return own.string();
}

std::string ChooseConfigPath(const std::string& option, const std::string& program_path)
{
    // Worked out even when an option is given, since it is the fallback; this may already create
    // the user's own copy.
    const std::string standard = StandardConfigPath(program_path);
    if (option.empty())
        return standard;
    std::error_code error;
    // A relative option counts from the current folder, and ".." is folded in the text alone:
    // "../a.ini" in /home/x becomes /home/a.ini.
    const std::string expanded = fs::absolute(option, error).lexically_normal().string();
    if (fs::is_regular_file(expanded, error))
        return expanded;
    platform::ShowMessage("Config file " + expanded + " not found!\nUsing standard config file " +
                          standard + ".");
    return standard;
}

std::string WindowName(const QString& caption)
{
    // The first separator decides: "Montavo - a - b.xml" gives "Montavo". A caption without one is
    // used whole.
    const qsizetype dash = caption.indexOf(QStringLiteral(" - "));
    return (dash < 0 ? caption : caption.left(dash)).toStdString();
}

std::vector<std::string> TConfiguration::LoadRuleSourceList() const
{
    const platform::TIniFile file(Path);
    std::vector<std::string> sources;
    // A gap ends the list: with keys 0, 1 and 3 present, two entries are read.
    for (int n = 0;; ++n) {
        const std::string key = std::to_string(n);
        if (!file.ValueExists(kSources, key))
            break;
        sources.push_back(file.ReadString(kSources, key, ""));
    }
    return sources;
}

void TConfiguration::SaveRuleSourceList(const std::vector<std::string>& sources)
{
    platform::TIniFile file(Path);
    // Without this a shortened list would keep its old tail: going from three entries to two would
    // leave key 2, and LoadRuleSourceList would read it again.
    file.EraseSection(kSources);
    for (size_t n = 0; n < sources.size(); ++n)
        file.WriteString(kSources, std::to_string(n), sources[n]);
}

TConfiguration::TMainSettings TConfiguration::LoadSettings() const
{
    const platform::TIniFile file(Path);
    TMainSettings settings;
    settings.Queue1 = file.ReadString(kMain, "Queue1", settings.Queue1);
    settings.Queue2 = file.ReadString(kMain, "Queue2", settings.Queue2);
    settings.Mode = file.ReadInteger(kMain, "Mode", settings.Mode);
    settings.Quality = file.ReadInteger(kMain, "Quality", settings.Quality);
    settings.InputSize = file.ReadInteger(kMain, "Input size", settings.InputSize);
    settings.OutputSize = file.ReadInteger(kMain, "Output size", settings.OutputSize);
    const int control = file.ReadInteger(kMain, "Control", 0);
    settings.Control = control == 1 ? PacingSync : control == 2 ? PacingAudio : PacingNoSync;
    // This part acts on the device list itself and not on the returned structure. A backend
    // without a key keeps its present position.
    for (const TAVFileDevice& device : ListDevices()) {
        const std::string key = std::to_string(device.Kind);
        if (file.ValueExists(kInputDevices, key))
            SetDevicePriority(device.Kind, file.ReadInteger(kInputDevices, key, -1));
    }
    settings.Step = file.ReadString(kMain, "Step", settings.Step);
    return settings;
}

void TConfiguration::SaveSettings(const TMainSettings& settings)
{
    platform::TIniFile file(Path);
    file.WriteString(kMain, "Queue1", settings.Queue1);
    file.WriteString(kMain, "Queue2", settings.Queue2);
    file.WriteInteger(kMain, "Mode", settings.Mode);
    file.WriteInteger(kMain, "Quality", settings.Quality);
    file.WriteInteger(kMain, "Input size", settings.InputSize);
    file.WriteInteger(kMain, "Output size", settings.OutputSize);
    // These numbers must match the ones LoadSettings reads back.
    file.WriteInteger(kMain, "Control", settings.Control == PacingSync    ? 1
                                        : settings.Control == PacingAudio ? 2
                                                                          : 0);
    file.WriteString(kMain, "Step", settings.Step);
}

void TConfiguration::SaveBackendOrder()
{
    platform::TIniFile file(Path);
    for (const TAVFileDevice& device : ListDevices())
        file.WriteInteger(kInputDevices, std::to_string(device.Kind), GetDevicePriority(device.Kind));
}

TConfiguration::TOutputWindowSettings TConfiguration::LoadOutputWindowSettings() const
{
    const platform::TIniFile file(Path);
    TOutputWindowSettings settings;
    settings.AspectRatio = file.ReadFloat(kImages, "Output aspect ratio", settings.AspectRatio);
    settings.SlideCount = file.ReadInteger(kImages, "Slide count", settings.SlideCount);
    settings.Width = file.ReadInteger(kImages, "Width", settings.Width);
    settings.Interval_ms = file.ReadInteger(kImages, "Interval", settings.Interval_ms);
    // Images count from 1, unlike the rule sources, and also end at the first missing key.
    for (int n = 1;; ++n) {
        const std::string key = "Image" + std::to_string(n);
        if (!file.ValueExists(kImages, key))
            break;
        settings.Images.push_back(QString::fromStdString(file.ReadString(kImages, key, "")));
    }
    return settings;
}

THubSettings TConfiguration::LoadHubSettings() const
{
    return ReadHubSettings(platform::TIniFile(Path));
}

void TConfiguration::RestorePlacement(QWidget& window) const
{
    const platform::TIniFile file(Path);
    const std::string section = FormSection(window);
    if (!file.SectionExists(section))
        return;
    int left = file.ReadInteger(section, "Left", window.x());
    int top = file.ReadInteger(section, "Top", window.y());
    int width = window.width();
    int height = window.height();
    // Equal minimum and maximum sizes mark a window that can't be resized; its stored width and
    // height are then ignored.
    const bool fixed = window.minimumSize() == window.maximumSize();
    if (!fixed) {
        width = file.ReadInteger(section, "Width", width);
        height = file.ReadInteger(section, "Height", height);
    }
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    const QSize screen_size = screen ? screen->size() : QSize(0, 0);
    // With width 400 and left -380 only 20 pixels would show; left becomes -350, which leaves 50.
    // The test below does the same at the far edge: on a screen 1920 wide, left 1900 becomes 1870.
    if (left + width < kReachable)
        left = kReachable - width;
    if (top + height < kReachable)
        top = kReachable - height;
    if (screen_size.width() - left < kReachable)
        left = screen_size.width() - kReachable;
    if (screen_size.height() - top < kReachable)
        top = screen_size.height() - kReachable;
    if (!fixed)
        window.resize(width, height);
    window.move(left, top);
}

void TConfiguration::SavePlacement(const QWidget& window)
{
    // pos() and size() are the counterparts of the move() and resize() calls in RestorePlacement,
    // so an unchanged window comes back where it was.
    const QRect frame(window.pos(), window.size());
    const QRect placement =
        (window.isMaximized() || window.isFullScreen()) && window.normalGeometry().isValid()
            ? window.normalGeometry()
            : frame;
    platform::TIniFile file(Path);
    const std::string section = FormSection(window);
    file.WriteInteger(section, "Left", placement.x());
    file.WriteInteger(section, "Top", placement.y());
    file.WriteInteger(section, "Width", placement.width());
    file.WriteInteger(section, "Height", placement.height());
}
