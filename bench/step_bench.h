#pragma once
// Shared pieces of the effect and render step benchmarks: the picture size, the sources' test
// pattern, the timing and parameter lists.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "events/events.h"
#include "imaging/windowsmm.h"

namespace bench {

// Output and source pictures are this size.
constexpr int kW = 720, kH = 576;

// How many runs to time: the first argument, 200 without one.
inline int Iterations(int argc, char** argv)
{
    return argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
}

// Frames come from the recycling pool, as in the program (its main window makes one): the
// pool is GlobalMM while this lives.
struct TFramePool {
    TFramePool() { GlobalMM = &Pool; }
    TWindowsMM Pool;
};

// Fills a kW x kH BGRA picture, rows stride bytes apart, with camera's own pattern (fourth
// byte 0), so that every camera looks different.
inline void FillPattern(uint8_t* pixels, int64_t stride, int camera)
{
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t* p = pixels + y * stride + x * 4;
            p[0] = uint8_t(x * camera);
            p[1] = uint8_t(y + 40 * camera);
            p[2] = uint8_t((x ^ y) * camera);
            p[3] = 0;
        }
}

// Microseconds of the fastest of iterations runs of work, after one run to warm up (pool
// blocks, glyph cache): on a shared machine the other runs mostly measure the neighbours.
inline double FastestMicroseconds(int iterations, const std::function<void()>& work)
{
    work();
    double best = 1e30;
    for (int i = 0; i < iterations; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    return best;
}

inline TParameters Pairs(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    TParameters list;
    for (const auto& [name, value] : pairs)
        list.push_back({name, value});
    return list;
}

}  // namespace bench
