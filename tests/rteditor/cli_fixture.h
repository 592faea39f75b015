#pragma once
// Running montavo-cli as a program, and the small recordings its tests use, made with the
// ffmpeg command line once per test program.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/cli_run.h"

namespace clifixture {

namespace fs = std::filesystem;

using clirun::CliRun;
using clirun::ProcessFolder;
using clirun::Quote;
using clirun::ReadAll;
using clirun::RunCli;
using clirun::WriteFile;

// A camera file of seconds length: size WxH, 25 frames per second, with a tone when
// frequency > 0, coded without loss in pixel_format. Made once per name.
inline std::string MakeCamera(const std::string& name, const std::string& picture,
                              int frequency, double seconds = 2.0,
                              const std::string& pixel_format = "yuv444p")
{
    const fs::path path = ProcessFolder() / name;
    if (fs::exists(path))
        return path.string();
    std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i " + Quote(picture);
    if (frequency > 0)
        command += " -f lavfi -i sine=frequency=" + std::to_string(frequency) +
                   ":sample_rate=48000";
    command += " -t " + std::to_string(seconds) +
               " -c:v libx264 -preset ultrafast -qp 0 -pix_fmt " + pixel_format;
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
