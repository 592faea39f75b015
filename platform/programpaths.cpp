/*
 * Derives folders from the place of the running executable and from the user's environment. A
 * folder without rules in it whose prefix has the share folder counts as installed, and that test
 * chooses between the prefix's folders and the program's own. Nothing is cached or created here.
 */
#include "platform/programpaths.h"

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {

namespace {

// The program folder /usr/bin with "share" gives /usr/share/montavo.
fs::path Installed(const fs::path& program_folder, const char* relative)
{
    return program_folder.parent_path() / relative / "montavo";
}

fs::path XdgFolder(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    if (value != nullptr && *value == '/')
        return fs::path(value) / "montavo";
    // Reached when the variable is unset, empty or relative. If HOME is unset or empty too, the
    // fallback .config gives /tmp/.config/montavo.
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr && *home != 0 ? home : "/tmp") / fallback / "montavo";
}

}  // namespace

fs::path ProgramPath()
{
    std::error_code error;
    const fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path("montavo") : path;
}

fs::path ProgramFolder()
{
    std::error_code error;
    // Reads the link itself, because the parent of ProgramPath's bare fallback name would be an
    // empty path.
    const fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path(error) : path.parent_path();
}

bool IsInstalledIn(const fs::path& program_folder)
{
    std::error_code error;
    return !fs::is_directory(program_folder / "rules", error) &&
           fs::is_directory(Installed(program_folder, "share"), error);
}

fs::path ShareFolderOf(const fs::path& program_folder)
{
    return IsInstalledIn(program_folder) ? Installed(program_folder, "share") : program_folder;
}

bool IsInstalled() { return IsInstalledIn(ProgramFolder()); }

fs::path ShareFolder() { return ShareFolderOf(ProgramFolder()); }

fs::path LibraryFolder()
{
    const fs::path folder = ProgramFolder();
    return IsInstalledIn(folder) ? Installed(folder, "lib") : folder;
}

fs::path UserConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }

fs::path UserStateFolder() { return XdgFolder("XDG_STATE_HOME", ".local/state"); }

}  // namespace platform
