#pragma once
// The command line and the configuration file of the desktop program.
//
// The file is an INI file (platform/inifile.h) with the sections "Main", "Sources",
// "InputDevices", "Form - " + window name, "Images" and "Hub". Every operation opens the
// file, does its work and closes it again; writes that fail throw Exception
// "Unable to write to " + path. A file that may not be written (read-only, or a link to what
// is not the user's own regular file) is left as it is, and the first refused write shows a
// message saying the settings are not saved. A number outside its range reads as the default;
// window sizes are no larger than the screens.

#include <optional>
#include <string>
#include <vector>

#include <QList>
#include <QRect>
#include <QStringList>

#include "events/impexp.h"

class QWidget;

// The value of an option: a parameter equal to name without regard to letter case that is
// followed by at least one more parameter. The first occurrence wins; parameters do not
// include the program's name.
std::optional<std::string> FindOption(const std::vector<std::string>& parameters,
                                      const std::string& name);

// The configuration file a program at program_path uses by default: the program's path with
// ".ini" in place of its extension, when the program's folder is writable and not an
// installed tree; otherwise $XDG_CONFIG_HOME/montavo/montavo.ini (~/.config by default),
// which starts as a copy of the file the program ships (beside it, or P/share/montavo).
std::string StandardConfigPath(const std::string& program_path);

// The "-config" choice: option empty gives the standard path; otherwise the option expanded
// to a full path when that file exists, else the message "Config file ... not found!" and
// the standard path.
std::string ChooseConfigPath(const std::string& option, const std::string& program_path);

// The name a window's "Form - " section uses: its caption up to the first " - ".
std::string WindowName(const QString& caption);

// Where a window saved at placement (its frame's top-left corner and its size) goes on the
// screens there are now (their available areas, without panels). It stays as saved while the
// first 50 rows of its top edge (the title bar) lie on the screens, 50 pixels wide; otherwise it moves wholly onto the
// nearest screen (the one it overlaps most, else the closest), shrunk to fit when resizable.
// No screens: as saved.
QRect PlaceOnScreens(const QRect& placement, const QList<QRect>& screens, bool resizable = true);
// The available areas of the screens there are now.
QList<QRect> ScreenAreas();

class TConfiguration {
public:
    // The pacing choices ("Control" 1 "Sync", 2 "Audio", anything else "No sync").
    enum TPacing { PacingNoSync = 0, PacingSync = 1, PacingAudio = 2 };

    // Section "Main": the texts of the three fields as they are, the group selections.
    struct TMainSettings {
        std::string Queue1 = "0";  // editing queue
        std::string Queue2 = "0";  // detector queue
        int Mode = 0;
        int Quality = 1;
        int InputSize = 0;
        int OutputSize = 0;
        TPacing Control = PacingNoSync;
        std::string Step = "40";
    };

    // Section "Images", for the output window.
    struct TOutputWindowSettings {
        double AspectRatio = 0;
        int SlideCount = 3;
        int Width = 256;
        int Interval_ms = 1000;
        QStringList Images;
    };

    explicit TConfiguration(std::string path = {}) : Path(std::move(path)) {}
    const std::string& FileName() const { return Path; }

    // "Sources" from key 0 up to the first missing key.
    std::vector<std::string> LoadRuleSourceList() const;
    // Erases "Sources" and writes every entry under its position.
    void SaveRuleSourceList(const std::vector<std::string>& sources);
    // "Main"; then moves every backend of the device list that "InputDevices" names to the
    // position read (one outside 0 to 9 takes it out of the try order).
    TMainSettings LoadSettings() const;
    void SaveSettings(const TMainSettings& settings);
    // Each backend's position in the try order (-1 when unused) under its number.
    void SaveBackendOrder();
    TOutputWindowSettings LoadOutputWindowSettings() const;
    THubSettings LoadHubSettings() const;
    // The event server's "Host" and "Port" in section "Hub" (the timeouts stay as they are).
    void SaveHubAddress(const std::string& host, int port);
    // Section "Recent": the documents opened last, newest first, at most kRecentDocuments.
    static constexpr int kRecentDocuments = 8;
    std::vector<std::string> LoadRecentDocuments() const;
    // Puts path first (once) and keeps the list's length.
    void AddRecentDocument(const std::string& path);

    // Places the window as its section says (only when the section exists; width and height
    // not for a window of fixed size), onto the screens as PlaceOnScreens puts it.
    void RestorePlacement(QWidget& window) const;
    // Whether the file sets key in section.
    bool HasSetting(const std::string& section, const std::string& key) const;
    // Whether the window's section holds a placement (a first start has none).
    bool HasPlacement(const QWidget& window) const;
    // Writes the window's left, top, width and height (its normal placement when maximised
    // or in full screen).
    void SavePlacement(const QWidget& window);

private:
    // Runs the writes; a file that may not be written is warned about once.
    template <class F>
    void Save(F&& write);

    std::string Path;
    bool Warned = false;
};
