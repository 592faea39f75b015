#pragma once
// The run log: every run of the program gets a folder of its own, "Logs/yy-mm-dd hh-nn-ss"
// beside the program (or under $XDG_STATE_HOME/montavo, ~/.local/state/montavo by default,
// when the program's folder takes no new folder), and LogLine appends to "montavo.log" in it.
// Two runs started within the same second share a folder and its log. Thread-safe.

#include <ctime>
#include <string>

// Sets the run folder for this moment and creates it with every missing parent folder.
void StartRunLog();
// The same for a program in program_folder at the local time when; returns the run folder
// (empty when neither place could be created, and LogLine then writes nothing).
std::string StartRunLog(const std::string& program_folder, std::time_t when);
// The run folder, with its trailing "/"; empty before StartRunLog.
std::string RunFolder();
// The run folder's name for a local time: "26-12-21 02-40-05".
std::string RunFolderName(std::time_t when);

// Appends one line "channel: text" to the run folder's log, text being format with the
// values in place of its printf placeholders. Nothing before StartRunLog.
void LogLine(const std::string& channel, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
