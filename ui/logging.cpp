/*
 * Gives a run its own folder and appends lines to montavo.log in it. StartRunLog() takes the first
 * place where the folder can be made and written; LogLine() opens the file at the first line, so a
 * silent run leaves no file. Without a folder, lines are dropped. log_lock guards the folder and
 * the file together.
 */
#include "ui/logging.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "platform/programpaths.h"

namespace {

namespace fs = std::filesystem;

std::mutex log_lock;
std::string run_folder;
std::FILE* log_file = nullptr;

// The result of create_directories() is not used, because it is also false for a folder that
// already exists.
bool MakeFolder(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    return fs::is_directory(folder, error) && ::access(folder.c_str(), W_OK) == 0;
}

// The caller must hold log_lock.
void CloseLog()
{
    if (log_file)
        std::fclose(log_file);
    log_file = nullptr;
}

}  // namespace

// Two-digit fields from year to second make names sort by time; runs started within the same
// second share a folder.
std::string RunFolderName(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char name[32];
    std::strftime(name, sizeof name, "%y-%m-%d %H-%M-%S", &local);
    return name;
}

std::string StartRunLog(const std::string& program_folder, std::time_t when)
{
    const std::string name = RunFolderName(when);
    std::string folder;
    std::vector<fs::path> places;
    // An installed program never writes into its prefix, even one its user could write.
    if (!platform::IsInstalledIn(program_folder) && ::access(program_folder.c_str(), W_OK) == 0)
        places.push_back(fs::path(program_folder) / "Logs");
    places.push_back(platform::UserStateFolder() / "Logs");
    for (const fs::path& logs : places)
        if (MakeFolder(logs / name)) {
            folder = (logs / name).string() + "/";
            break;
        }
    std::lock_guard<std::mutex> lock(log_lock);
    // With the old file closed, the next LogLine() opens one in the new folder.
    CloseLog();
    run_folder = folder;
    return folder;
}

void StartRunLog() { StartRunLog(platform::ProgramFolder().string(), std::time(nullptr)); }

std::string RunFolder()
{
    std::lock_guard<std::mutex> lock(log_lock);
    return run_folder;
}

void LogLine(const std::string& channel, const char* format, ...)
{
    std::va_list values;
    va_start(values, format);
    // The measuring pass uses up values, so the writing pass needs its own copy.
    std::va_list again;
    va_copy(again, values);
    const int length = std::vsnprintf(nullptr, 0, format, values);
    va_end(values);
    // One more for the closing zero: 5 characters take 6 bytes. A format error gives a negative
    // length and leaves room for the zero alone.
    std::vector<char> text(size_t(length < 0 ? 0 : length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);

    std::lock_guard<std::mutex> lock(log_lock);
    if (run_folder.empty())
        return;
    if (!log_file)
        log_file = std::fopen((run_folder + "montavo.log").c_str(), "a");
    if (!log_file)
        return;
    std::fprintf(log_file, "%s: %s\n", channel.c_str(), text.data());
    // Flushed at once, so the line survives if the program crashes next.
    std::fflush(log_file);
}
