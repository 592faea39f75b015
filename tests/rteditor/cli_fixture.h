#pragma once
// Running montavo-cli as a program, and the small recordings its tests use, made with the
// ffmpeg command line once per test program.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace clifixture {

namespace fs = std::filesystem;

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// A folder of this process's own, removed when the process ends.
struct TempFolder {
    fs::path path = fs::temp_directory_path() / ("montavo-rteditor-" + std::to_string(getpid()));
    TempFolder() { fs::create_directories(path); }
    ~TempFolder()
    {
        std::error_code error;
        fs::remove_all(path, error);
    }
};

inline fs::path Folder()
{
    static const TempFolder folder;
    return folder.path;
}

inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

inline std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string WriteFile(const std::string& name, const std::string& text)
{
    const fs::path path = Folder() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

inline CliRun RunCli(const std::string& arguments)
{
    const fs::path err = Folder() / "stderr.txt";
    const std::string command =
        MONTAVO_BINARY_DIR "/bin/montavo-cli " + arguments + " 2>" + Quote(err.string());
    CliRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.out.append(buffer.data(), n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadAll(err);
    return run;
}

// A camera file of seconds length: size WxH, 25 frames per second, with a tone when
// frequency > 0. Made once per name.
inline std::string MakeCamera(const std::string& name, const std::string& picture,
                              int frequency, double seconds = 2.0)
{
    const fs::path path = Folder() / name;
    if (fs::exists(path))
        return path.string();
    std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i " + Quote(picture);
    if (frequency > 0)
        command += " -f lavfi -i sine=frequency=" + std::to_string(frequency) +
                   ":sample_rate=48000";
    command += " -t " + std::to_string(seconds) +
               " -c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv444p";
    if (frequency > 0)
        command += " -c:a aac";
    command += " " + Quote(path.string());
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path.string();
}

// A document with the given sources (camera number, file) and events (XML of <Event>s).
inline std::string MakeDocument(const std::string& name,
                                const std::vector<std::pair<int, std::string>>& sources,
                                const std::string& events)
{
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AVEvents>\n<EventTypes>\n"
        "<Type><ID>1</ID><Name>Output</Name></Type>\n"
        "<Type><ID>2</ID><Name>Start speaking</Name></Type>\n"
        "<Type><ID>3</ID><Name>Stop speaking</Name></Type>\n"
        "</EventTypes>\n<File>\n<TimeFormat>Milliseconds</TimeFormat>\n";
    for (const auto& [camera, file] : sources)
        xml += "<Source Camera=\"" + std::to_string(camera) + "\">" + file + "</Source>\n";
    xml += events + "</File>\n</AVEvents>\n";
    return WriteFile(name, xml);
}

}  // namespace clifixture
