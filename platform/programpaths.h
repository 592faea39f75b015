#pragma once
// Where the running program and the files it ships are. In a build tree the shipped files
// (rules/, the configuration file) lie beside the program; installed under a prefix P the
// program is P/bin/NAME and they are in P/share/montavo, and camera libraries in
// P/lib/montavo. Settings and run logs of an installed program go to the user's XDG folders,
// never into P.

#include <filesystem>
#include <string>

namespace platform {

// The program's own file (/proc/self/exe); "montavo" when it cannot be read.
std::filesystem::path ProgramPath();
// The folder of ProgramPath(); the current folder when it cannot be read.
std::filesystem::path ProgramFolder();
// True when the program runs from an installed tree: no rules/ beside it, and
// ../share/montavo exists.
bool IsInstalled();
// The same for a program in program_folder, and that program's share folder.
bool IsInstalledIn(const std::filesystem::path& program_folder);
std::filesystem::path ShareFolderOf(const std::filesystem::path& program_folder);
// The folder of the shipped files: P/share/montavo when installed, else ProgramFolder().
std::filesystem::path ShareFolder();
// The folder of the camera libraries: P/lib/montavo when installed, else ProgramFolder().
std::filesystem::path LibraryFolder();
// $XDG_CONFIG_HOME/montavo and $XDG_STATE_HOME/montavo (~/.config and ~/.local/state when
// unset or not absolute).
std::filesystem::path UserConfigFolder();
std::filesystem::path UserStateFolder();

}  // namespace platform
