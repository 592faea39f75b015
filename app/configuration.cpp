/*
 * Finds the configuration file and reads and writes the program's settings in it. ChooseConfigPath
 * or StandardConfigPath gives the path a TConfiguration is made with; each load or save then opens
 * its own TIniFile on that path, so no settings are cached between calls. The saving methods pass
 * their writes to Save, which turns a refused write into a single message. Window placements go
 * through PlaceOnScreens on their way back, since the screens may have changed after they were
 * saved.
 */
#include "app/configuration.h"

#include <algorithm>
#include <cstdint>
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
// The longest interval of the output window's pictures and the most slides it shows.
constexpr int kLongestInterval_ms = 3600000;
constexpr int kMostSlides = 100;
constexpr double kWidestAspectRatio = 100;

// Text after the first " - " of a caption can change without losing the placement: "Output - 3"
// and "Output - 4" both use the section "Form - Output".
std::string FormSection(const QWidget& window)
{
    return "Form - " + WindowName(window.windowTitle());
}

// The size of the desktop all screens make up.
QSize ScreensSize()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen the size is 0 by 0: LoadOutputWindowSettings then returns width 0, and
    // RestorePlacement brings a resizable window down to its minimum size.
    return screen ? screen->virtualSize() : QSize(0, 0);
}

}  // namespace

QList<QRect> ScreenAreas()
{
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas << screen->availableGeometry();
    return areas;
}

QRect PlaceOnScreens(const QRect& placement, const QList<QRect>& screens, bool resizable)
{
    // The title bar is grabbed along the frame's top edge: its first 50 rows on the screens,
    // 50 pixels wide.
    const auto grabbable = [&](int row) {
        // QRect's right() is the last column inside, hence the + 1. On a screen with columns 0 to
        // 1919, a window 400 wide at left 1870 shows 1919 - 1870 + 1 = 50 columns and passes; at
        // left 1871 it shows 49 and fails. The 50 columns must lie on one screen; parts on two
        // screens are not added up.
        for (const QRect& screen : screens)
            if (row >= screen.top() && row <= screen.bottom() &&
                std::min(placement.right(), screen.right()) - std::max(placement.left(), screen.left()) + 1 >= kReachable)
                return true;
        return false;
    };
    // Tests the first and the last of the 50 rows. With a screen whose bottom row is 1079, top
    // 1030 passes because 1030 + 49 = 1079, while top 1031 makes the window move.
    if (grabbable(placement.top()) && grabbable(placement.top() + kReachable - 1))
        return placement;
    // With no screens nothing is grabbable, so this is reached, and front() below needs at least
    // one entry.
    if (screens.isEmpty())
        return placement;
    // The screen it overlaps most; without overlap the one nearest its rectangle.
    const auto gap = [&](const QRect& screen) {
        // The distance is 0 where the two ranges of columns meet; a window ending at column 100
        // and a screen starting at 1920 are 1820 apart. The squares are compared as they are,
        // since a root would not change which is smaller, and 64 bits keep them from overflowing
        // for the positions RestorePlacement passes.
        const int64_t dx = std::max<int64_t>({0, int64_t(screen.left()) - placement.right(), int64_t(placement.left()) - screen.right()});
        const int64_t dy = std::max<int64_t>({0, int64_t(screen.top()) - placement.bottom(), int64_t(placement.top()) - screen.bottom()});
        return dx * dx + dy * dy;
    };
    const auto overlap = [&](const QRect& screen) {
        const QRect common = screen.intersected(placement);
        return common.isEmpty() ? int64_t(0) : int64_t(common.width()) * common.height();
    };
    // Both comparisons are strict, so of equally good screens the earlier one in the list stays
    // chosen. The gap counts only while neither screen overlaps the window.
    QRect nearest = screens.front();
    for (const QRect& screen : screens)
        if (overlap(screen) > overlap(nearest) || (overlap(nearest) == 0 && overlap(screen) == 0 && gap(screen) < gap(nearest)))
            nearest = screen;
    // Worked for a screen with columns 0 to 1919: a window 800 wide saved at 1900 gets min(1900,
    // 1920 - 800) = 1120 and ends at the screen's edge. One of fixed width 2500 gets 1920 - 2500 =
    // -580, which the outer max raises to 0.
    QSize size = placement.size();
    if (resizable)
        size = size.boundedTo(nearest.size());
    // Wholly on it where it fits; a window larger than the screen keeps its top-left corner on it.
    const int left = std::max(nearest.left(), std::min(placement.left(), nearest.right() + 1 - size.width()));
    const int top = std::max(nearest.top(), std::min(placement.top(), nearest.bottom() + 1 - size.height()));
    return QRect(QPoint(left, top), size);
}

std::optional<std::string> FindOption(const std::vector<std::string>& parameters,
                                      const std::string& name)
{
    // The last parameter is not tried as an option because no value follows it. Writing the bound
    // as i + 1 also keeps an empty list from wrapping around, as size() - 1 would.
    for (size_t i = 0; i + 1 < parameters.size(); ++i)
        if (platform::AnsiSameText(parameters[i], name))
            return parameters[i + 1];
    return std::nullopt;
}

std::string StandardConfigPath(const std::string& program_path)
{
    const fs::path beside = fs::path(program_path).replace_extension(".ini");
    // A program path without a folder has an empty parent; "." stands for it so that the checks
    // below get a real folder.
    const fs::path folder = beside.parent_path().empty() ? fs::path(".") : beside.parent_path();
    // An installed program never writes into its prefix, even one its user could write.
    const bool installed = platform::IsInstalledIn(folder);
    // The folder is tested rather than the file, which need not exist yet.
    if (!installed && ::access(folder.c_str(), W_OK) == 0)
        return beside.string();
    const fs::path own = platform::UserConfigFolder() / "montavo.ini";
    const fs::path shipped = installed ? platform::ShareFolderOf(folder) / "montavo.ini" : beside;
    // With an error code these calls report failure instead of throwing, so the path is returned
    // even when the folder could not be made or there was nothing to copy. An existing file of the
    // user's is left alone; the shipped one is copied just when there is none.
    std::error_code error;
    if (!fs::exists(own, error)) {
        fs::create_directories(own.parent_path(), error);
        if (fs::is_regular_file(shipped, error))
            fs::copy_file(shipped, own, error);
    }
    return own.string();
}

std::string ChooseConfigPath(const std::string& option, const std::string& program_path)
{
    // Worked out before the option is looked at, so the user's own file may be created even when
    // the option names another one.
    const std::string standard = StandardConfigPath(program_path);
    if (option.empty())
        return standard;
    std::error_code error;
    // A relative option counts from the current folder, and ".." is resolved in the text:
    // "cfg/../a.ini" given in /home/x becomes /home/x/a.ini. The message below shows this full
    // form.
    const std::string expanded = fs::absolute(option, error).lexically_normal().string();
    if (fs::is_regular_file(expanded, error))
        return expanded;
    platform::ShowMessage("Config file " + expanded + " not found!\nUsing standard config file " +
                          standard + ".");
    return standard;
}

std::string WindowName(const QString& caption)
{
    const qsizetype dash = caption.indexOf(QStringLiteral(" - "));
    return (dash < 0 ? caption : caption.left(dash)).toStdString();
}

std::vector<std::string> TConfiguration::LoadRuleSourceList() const
{
    const platform::TIniFile file(Path);
    std::vector<std::string> sources;
    // Presence of the key decides, not its text, so an empty entry is kept while a gap ends the
    // list: keys 0, 1 and 3 give two sources.
    for (int n = 0;; ++n) {
        const std::string key = std::to_string(n);
        if (!file.ValueExists(kSources, key))
            break;
        sources.push_back(file.ReadString(kSources, key, ""));
    }
    return sources;
}

template <class F>
void TConfiguration::Save(F&& write)
{
    try {
        // The TIniFile lives inside the callable and is gone before the catch runs. ENotSaved is
        // the one kind handled here; other exceptions reach the caller of the saving method.
        write();
    } catch (const platform::TIniFile::ENotSaved& e) {
        // Once: every later write would be refused the same way.
        if (!Warned) {
            // Set before the message, because a message box runs its own event loop and another
            // save could arrive while it is open. The flag belongs to the object, so a second
            // TConfiguration warns by itself.
            Warned = true;
            platform::ShowMessage(e.Message());
        }
    }
}

void TConfiguration::SaveRuleSourceList(const std::vector<std::string>& sources)
{
    Save([&] {
        platform::TIniFile file(Path);
        // Without this, saving three sources over five would leave keys 3 and 4 behind, and
        // LoadRuleSourceList would read them back.
        file.EraseSection(kSources);
        for (size_t n = 0; n < sources.size(); ++n)
            file.WriteString(kSources, std::to_string(n), sources[n]);
    });
}

TConfiguration::TMainSettings TConfiguration::LoadSettings() const
{
    const platform::TIniFile file(Path);
    // The freshly made struct supplies the default for each read below, so a default is changed in
    // the header alone.
    TMainSettings settings;
    settings.Queue1 = file.ReadString(kMain, "Queue1", settings.Queue1);
    settings.Queue2 = file.ReadString(kMain, "Queue2", settings.Queue2);
    // A selection outside its group selects the default item.
    settings.Mode = file.ReadInteger(kMain, "Mode", settings.Mode, 0, 4);
    settings.Quality = file.ReadInteger(kMain, "Quality", settings.Quality, 0, 3);
    settings.InputSize = file.ReadInteger(kMain, "Input size", settings.InputSize, 0, 2);
    settings.OutputSize = file.ReadInteger(kMain, "Output size", settings.OutputSize, 0, 2);
    const int control = file.ReadInteger(kMain, "Control", 0);
    settings.Control = control == 1 ? PacingSync : control == 2 ? PacingAudio : PacingNoSync;
    // Although the method is const, this changes state outside the object: the priorities of the
    // device list. A backend without a key gets no call, and a value that cannot be read as a
    // number passes -1.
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
    Save([&] {
        platform::TIniFile file(Path);
        file.WriteString(kMain, "Queue1", settings.Queue1);
        file.WriteString(kMain, "Queue2", settings.Queue2);
        file.WriteInteger(kMain, "Mode", settings.Mode);
        file.WriteInteger(kMain, "Quality", settings.Quality);
        file.WriteInteger(kMain, "Input size", settings.InputSize);
        file.WriteInteger(kMain, "Output size", settings.OutputSize);
        // These numbers must match the ones LoadSettings tests for; changed on one side only, a
        // saved pacing would come back as another.
        file.WriteInteger(kMain, "Control", settings.Control == PacingSync    ? 1
                                            : settings.Control == PacingAudio ? 2
                                                                              : 0);
        file.WriteString(kMain, "Step", settings.Step);
    });
}

void TConfiguration::SaveBackendOrder()
{
    Save([&] {
        platform::TIniFile file(Path);
        // The section is not erased first, so entries for backends missing from the present list
        // stay in the file.
        for (const TAVFileDevice& device : ListDevices())
            file.WriteInteger(kInputDevices, std::to_string(device.Kind),
                              GetDevicePriority(device.Kind));
    });
}

TConfiguration::TOutputWindowSettings TConfiguration::LoadOutputWindowSettings() const
{
    const platform::TIniFile file(Path);
    TOutputWindowSettings settings;
    settings.AspectRatio = file.ReadFloat(kImages, "Output aspect ratio", settings.AspectRatio, 0,
                                          kWidestAspectRatio);
    settings.SlideCount = file.ReadInteger(kImages, "Slide count", settings.SlideCount, 0, kMostSlides);
    // Too wide is cut down, while out of range falls back to the default: on a desktop 1920 wide,
    // 5000 becomes 1920, but -5 gives 256.
    settings.Width = std::min(file.ReadInteger(kImages, "Width", settings.Width, 0, INT32_MAX),
                              ScreensSize().width());
    settings.Interval_ms = file.ReadInteger(kImages, "Interval", settings.Interval_ms, 1,
                                            kLongestInterval_ms);
    // Numbering starts at 1 here, unlike the sources, and the first missing number ends the list.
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

void TConfiguration::SaveHubAddress(const std::string& host, int port)
{
    Save([&] {
        platform::TIniFile file(Path);
        file.WriteString("Hub", "Host", host);
        file.WriteInteger("Hub", "Port", port);
    });
}

std::vector<std::string> TConfiguration::LoadRecentDocuments() const
{
    const platform::TIniFile file(Path);
    std::vector<std::string> documents;
    // Looks at each of the fixed keys, so a missing or empty entry is skipped and does not hide
    // the later ones.
    for (int n = 0; n < kRecentDocuments; ++n) {
        const std::string path = file.ReadString("Recent", "File" + std::to_string(n), "");
        if (!path.empty() && std::find(documents.begin(), documents.end(), path) == documents.end())
            documents.push_back(path);
    }
    return documents;
}

void TConfiguration::AddRecentDocument(const std::string& path)
{
    // Adding c to a, b, c gives c, a, b; a ninth path pushes out the oldest. Paths are compared as
    // text, so two spellings of one file make two entries.
    std::vector<std::string> documents = LoadRecentDocuments();
    documents.erase(std::remove(documents.begin(), documents.end(), path), documents.end());
    documents.insert(documents.begin(), path);
    if (documents.size() > size_t(kRecentDocuments))
        documents.resize(size_t(kRecentDocuments));
    Save([&] {
        platform::TIniFile file(Path);
        file.EraseSection("Recent");
        for (size_t n = 0; n < documents.size(); ++n)
            file.WriteString("Recent", "File" + std::to_string(n), documents[n]);
    });
}

void TConfiguration::RestorePlacement(QWidget& window) const
{
    const platform::TIniFile file(Path);
    const std::string section = FormSection(window);
    if (!file.SectionExists(section))
        return;
    // 64 bits, so that no sum of values read overflows.
    int64_t left = file.ReadInteger(section, "Left", window.x());
    int64_t top = file.ReadInteger(section, "Top", window.y());
    int64_t width = window.width();
    int64_t height = window.height();
    // Equal minimum and maximum mean the size cannot change; it is then neither read from the file
    // nor set.
    const bool fixed = window.minimumSize() == window.maximumSize();
    if (!fixed) {
        // No larger than the screens together (a window of any size is allocated at once).
        const QSize screens = ScreensSize();
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires. With screens 1920 wide and a minimum of 300, a saved 5000 becomes 1920 and 100
        // becomes 300.
        width = std::clamp<int64_t>(file.ReadInteger(section, "Width", int(width)),
                                    window.minimumWidth(), std::max(screens.width(), window.minimumWidth()));
        height = std::clamp<int64_t>(file.ReadInteger(section, "Height", int(height)),
                                     window.minimumHeight(), std::max(screens.height(), window.minimumHeight()));
    }
    // Far beyond any desktop, so that the rectangle's edges stay within an int.
    constexpr int64_t kFar = 1 << 20;
    const QRect saved(int(std::clamp<int64_t>(left, -kFar, kFar)), int(std::clamp<int64_t>(top, -kFar, kFar)),
                      int(width), int(height));
    const QRect placed = PlaceOnScreens(saved, ScreenAreas(), !fixed);
    if (!fixed)
        window.resize(placed.size());
    // Both move() and the pos() that SavePlacement reads mean the frame's corner. With
    // setGeometry, which places the area inside the frame, the window would drift by its title bar
    // from run to run.
    window.move(placed.topLeft());
}

bool TConfiguration::HasSetting(const std::string& section, const std::string& key) const
{
    return platform::TIniFile(Path).ValueExists(section, key);
}

bool TConfiguration::HasPlacement(const QWidget& window) const
{
    return platform::TIniFile(Path).SectionExists(FormSection(window));
}


void TConfiguration::SavePlacement(const QWidget& window)
{
    const QRect frame(window.pos(), window.size());
    // Saving the maximised rectangle would lose the size the window returns to. If Qt has no valid
    // normal geometry, the present rectangle is written instead.
    const QRect placement =
        (window.isMaximized() || window.isFullScreen()) && window.normalGeometry().isValid()
            ? window.normalGeometry()
            : frame;
    Save([&] {
        platform::TIniFile file(Path);
        const std::string section = FormSection(window);
        file.WriteInteger(section, "Left", placement.x());
        file.WriteInteger(section, "Top", placement.y());
        file.WriteInteger(section, "Width", placement.width());
        file.WriteInteger(section, "Height", placement.height());
    });
}
