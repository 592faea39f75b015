#pragma once
// Test media made with the ffmpeg command line, cached in the build tree under a name that
// carries a hash of the command, so parallel test processes and later runs share them.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace testmedia {

inline std::string Dir() {
    std::string dir = std::string(MONTAVO_BINARY_DIR) + "/test-media";
    mkdir(dir.c_str(), 0755);
    dir += "/ffmpeg";
    mkdir(dir.c_str(), 0755);
    return dir;
}

// Runs `ffmpeg <args> OUT` unless OUT exists already; returns OUT. The file appears atomically.
inline std::string Make(const std::string& name, const std::string& ext, const std::string& args) {
    const std::string path = Dir() + "/" + name + "-" +
                             std::to_string(std::hash<std::string>{}(args) % 1000000007) + "." + ext;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return path;
    const std::string tmp = path + ".tmp" + std::to_string(getpid()) + "." + ext;
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " -f " +
                            (ext == "bgra" || ext == "yuv" ? std::string("rawvideo")
                             : ext == "pcm"                ? std::string("s16le")
                             : ext == "ts"                 ? std::string("mpegts")
                             : ext == "mkv"                ? std::string("matroska")
                                                           : ext) +
                            " '" + tmp + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
    if (std::rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("rename " + tmp);
    return path;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const void* data, size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(bytes));
}

}  // namespace testmedia
