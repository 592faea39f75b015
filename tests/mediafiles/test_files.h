#pragma once
// Small helpers shared by the media tests: a scratch folder per test and byte writers.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testfiles {

// A fresh folder under the build tree, removed at the end of the test.
class ScratchDir {
public:
    ScratchDir()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::path(MONTAVO_BINARY_DIR) / "test-scratch" /
                (std::string(info->test_suite_name()) + "." + info->name());
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void Put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

inline void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b.push_back(uint8_t(v >> (8 * k)));
}

inline void PutTag(std::vector<uint8_t>& b, const char* tag)
{
    b.insert(b.end(), tag, tag + 4);
}

// A bitmap file whose pixel (x, y) (y counted from the top) is pixel(x, y) = {b, g, r, a};
// 24-bit files drop a and pad rows to 4 bytes.
template <class PixelFn>
std::vector<uint8_t> MakeBitmap(int width, int height, int bits, PixelFn pixel)
{
    const size_t row = bits == 32 ? size_t(width) * 4 : (size_t(width) * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> b;
    b.push_back('B');
    b.push_back('M');
    Put32(b, uint32_t(54 + row * height));
    Put32(b, 0);
    Put32(b, 54);
    Put32(b, 40);
    Put32(b, uint32_t(width));
    Put32(b, uint32_t(height));
    Put16(b, 1);
    Put16(b, uint32_t(bits));
    Put32(b, 0);
    Put32(b, uint32_t(row * height));
    for (int k = 0; k < 4; ++k)
        Put32(b, 0);
    for (int y = height - 1; y >= 0; --y) {
        size_t written = 0;
        for (int x = 0; x < width; ++x) {
            const std::array<uint8_t, 4> p = pixel(x, y);
            b.insert(b.end(), p.begin(), p.begin() + bits / 8);
            written += size_t(bits / 8);
        }
        for (; written < row; ++written)
            b.push_back(0);
    }
    return b;
}

// The message of the E that call throws, or "(nothing thrown)".
template <class E>
inline std::string MessageOf(auto&& call)
{
    try {
        call();
    } catch (const E& error) {
        return error.what();
    }
    return "(nothing thrown)";
}


// Runs the ffmpeg command line (quiet, overwriting); true when it succeeded.
inline bool Ffmpeg(const std::string& arguments)
{
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments;
    return std::system(command.c_str()) == 0;
}

// The file's pictures as ffmpeg decodes them, BGRA, top-down, one frame after another.
inline std::vector<uint8_t> FfmpegFrames(const std::string& input, const std::string& scratch)
{
    if (!Ffmpeg("-threads 1 -i '" + input + "' -f rawvideo -pix_fmt bgra '" + scratch + "'"))
        return {};
    return ReadBytes(scratch);
}

// The file's first audio stream as ffmpeg decodes it to interleaved 16-bit samples.
inline std::vector<int16_t> FfmpegSamples(const std::string& input, const std::string& scratch)
{
    if (!Ffmpeg("-i '" + input + "' -map 0:a:0 -f s16le -acodec pcm_s16le '" + scratch + "'"))
        return {};
    const std::vector<uint8_t> bytes = ReadBytes(scratch);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

}  // namespace testfiles
