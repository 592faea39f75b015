#pragma once
// The sample lecture at another size for the benchmarks: its cameras scaled (made once) and
// its document's sizes and positions with them.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "ffmpeg_bench.h"

namespace bench {

namespace fs = std::filesystem;

// Every number of a match of pattern (its group 2) multiplied by factor.
inline std::string Scaled(const std::string& text, const std::regex& pattern, double factor)
{
    std::string out;
    size_t last = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        out += text.substr(last, size_t(m.position(2)) - last);
        char number[32];
        std::snprintf(number, sizeof number, "%.1f", std::stod(m[2]) * factor);
        out += number;
        last = size_t(m.position(2) + m.length(2));
    }
    return out + text.substr(last);
}

// The sample in folder at width x height: its cameras scaled (made when missing) and its
// document's sizes and positions (heads, hands, the board) with them.
inline void WriteScaledSample(const fs::path& sample, const fs::path& folder, int width, int height)
{
    fs::create_directories(folder);
    for (int i = 1; i <= 4; ++i) {
        const std::string name = "cam" + std::to_string(i) + ".mp4";
        if (fs::exists(folder / name))
            continue;
        const std::string part = (folder / ("part-" + name)).string();
        Run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", (sample / name).string(), "-vf",
                    "scale=" + std::to_string(width) + ":" + std::to_string(height), "-c:v", "mpeg4", "-q:v", "3",
                    "-g", "50", "-c:a", "copy", part});
        fs::rename(part, folder / name);
    }
    const double sx = width / 720.0, sy = height / 576.0;
    std::ifstream in(sample / "lecture.xml");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    text = std::regex_replace(text, std::regex("Width=\"720\" Height=\"576\""),
                              "Width=\"" + std::to_string(width) + "\" Height=\"" + std::to_string(height) + "\"");
    text = Scaled(text, std::regex("((?:Center|Min|Max)X=\")([0-9.]+)"), sx);
    text = Scaled(text, std::regex("((?:Center|Min|Max)Y=\")([0-9.]+)"), sy);
    text = Scaled(text, std::regex("(<X[1-4]>)([0-9.]+)"), sx);
    text = Scaled(text, std::regex("(<Y[1-4]>)([0-9.]+)"), sy);
    std::ofstream(folder / "lecture.xml") << text;
}


}  // namespace bench
