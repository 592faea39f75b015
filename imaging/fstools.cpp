#include "imaging/fstools.h"

std::string ExtractDir(const std::string& path)
{
    const size_t last = path.find_last_of("/\\");
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string ToSlashes(const std::string& path)
{
    std::string out = path;
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

// On this platform the native separator is "/", so both conversions agree.
std::string ToBackslashes(const std::string& path) { return ToSlashes(path); }
