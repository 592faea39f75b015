// Any text as the parameter file of a numbered bitmap series of two files: opening reads a
// length no longer than the files present allow (whatever "Length" says), and reading frames
// ends in a frame or the backend's error.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/bmpfile.h"

namespace {

std::string folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    folder = "/dev/shm/montavo-bmpsequence-" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    const uint8_t pixels[4 * 2 * 2] = {};
    for (const char* name : {"/clip0000.bmp", "/clip0001.bmp"})
        WriteBitmapFile(folder + name, pixels, 2, 2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::ofstream(folder + "/clip.ini", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    TBMPFile file;
    file.Open(folder + "/clip0000.bmp", TAVFile::ModeRead, TAVFile::StreamVideo, false);
    if (file.GetMode() != TAVFile::ModeRead)
        return 0;
    // Two files: a longer series must begin and end with one of them ("First" may move it).
    const int length = file.GetVideoLength();
    if (length < 0)
        __builtin_trap();
    auto readable = [&](int index) {
        try {
            file.GetFrameAt(index);
            return true;
        } catch (const TAVFile::AVFileError&) {
            return false;
        }
    };
    if (length > 3 && !(readable(0) && readable(length - 1)))
        __builtin_trap();
    for (int i = 0; i < std::min(length, 4); ++i)
        readable(i);
    return 0;
}
