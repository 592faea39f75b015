#pragma once
// Running the built montavo-cli as a program, as a user's shell runs it, and the scratch
// folder of a test process.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace clirun {

namespace fs = std::filesystem;

inline const char* const kProgram = MONTAVO_BINARY_DIR "/bin/montavo-cli";

// Text as one shell word; the text holds no single quote.
inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

inline std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder of this process's own (test programs of several builds may run at once), made on
// first use and removed when the process ends.
inline const fs::path& ProcessFolder()
{
    struct Folder {
        fs::path path = fs::temp_directory_path() / ("montavo-test-" + std::to_string(::getpid()));
        Folder() { fs::create_directories(path); }
        ~Folder()
        {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    };
    static const Folder folder;
    return folder.path;
}

// A folder of the running test's own inside ProcessFolder().
inline fs::path TestFolder()
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const fs::path folder =
        ProcessFolder() / (std::string(info->test_suite_name()) + "." + info->name());
    fs::create_directories(folder);
    return folder;
}

// Runs a shell command that makes a test's material; one that fails fails the running test.
inline void Shell(const std::string& command)
{
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// What a shell command prints on standard output.
inline std::string Output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, n);
        ::pclose(pipe);
    }
    return text;
}

// Writes text to a file of that name in ProcessFolder(); returns its path.
inline std::string WriteFile(const std::string& name, const std::string& text)
{
    const fs::path path = ProcessFolder() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

struct CliRun {
    int status = -1;  // the exit status; -1 when the shell could not start or was killed
    std::string out;
    std::string err;
};

// Runs "montavo-cli arguments" through the shell (arguments are shell words and may redirect
// standard output), with standard error sent to err_path and read back from it afterwards.
inline CliRun RunCli(const std::string& arguments, const fs::path& err_path)
{
    const std::string command =
        std::string(kProgram) + " " + arguments + " 2>" + Quote(err_path.string());
    CliRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadAll(err_path);
    return run;
}

// The same with standard error in a file of this call's own, removed once read.
inline CliRun RunCli(const std::string& arguments)
{
    static std::atomic<unsigned> calls{0};
    const fs::path err_path = ProcessFolder() / ("stderr-" + std::to_string(++calls) + ".txt");
    CliRun run = RunCli(arguments, err_path);
    std::error_code ignored;
    fs::remove(err_path, ignored);
    return run;
}

}  // namespace clirun
