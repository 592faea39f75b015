// ResampleFrom against libswscale on the same BGRA pictures, single-threaded, in one run.
//   bench_resample [iterations]
// Prints the median time per picture of each and their ratio (ours / libswscale).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "imaging/img.h"

namespace {

// Sorts the times and takes the middle one, so a few disturbed runs do not shift the result. With
// an even count it is the upper of the two middle values: index 100 of 200.
template <class Fn>
double MedianMicroseconds(int iterations, Fn&& fn)
{
    std::vector<double> times;
    fn();  // warm
    for (int k = 0; k < iterations; ++k) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The context is built and freed outside the timed calls, so its setup cost is not part of the
// figure.
double Swscale(const TImg& src, TImg& dst, int flags, int iterations)
{
    SwsContext* context = sws_getContext(src.Width, src.Height, AV_PIX_FMT_BGRA, dst.Width, dst.Height,
                                         AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
    // BGRA is packed into a single plane, so the other three entries stay empty.
    const uint8_t* in[4] = {src.Data, nullptr, nullptr, nullptr};
    const int in_stride[4] = {src.Stride, 0, 0, 0};
    uint8_t* out[4] = {dst.Data, nullptr, nullptr, nullptr};
    const int out_stride[4] = {dst.Stride, 0, 0, 0};
    const double t = MedianMicroseconds(iterations, [&] {
        sws_scale(context, in, in_stride, 0, src.Height, out, out_stride);
    });
    sws_freeContext(context);
    return t;
}

double Ours(const TImg& src, TImg& dst, int quality, int iterations)
{
    // ResampleFrom takes no quality argument, so the setting has to be made before the timing
    // starts.
    SetResampleQuality(quality);
    return MedianMicroseconds(iterations, [&] { dst.ResampleFrom(src); });
}

}  // namespace

int main(int argc, char** argv)
{
    const int iterations = argc > 1 ? std::atoi(argv[1]) : 200;
    TImg src(720, 576);
    // A fixed seed gives the same noise in each run of the program, which keeps results
    // comparable.
    std::mt19937 random(1);
    // Writes the picture as one unbroken run of bytes, which relies on rows lying exactly 2880
    // bytes apart.
    for (int k = 0; k < 720 * 576 * 4; ++k)
        src.Data[k] = uint8_t(random());

    struct Row {
        const char* ours;
        int quality;
        const char* theirs;
        int flags;
        int width, height;
    };
    // The first four rows pair like with like; the last two set our filter against libswscale's
    // other one for the same size.
    const Row rows[] = {
        {"nearest", 0, "SWS_POINT", SWS_POINT, 360, 288},
        {"nearest", 0, "SWS_POINT", SWS_POINT, 1024, 768},
        {"box", 1, "SWS_AREA", SWS_AREA, 360, 288},
        {"bilinear", 1, "SWS_BILINEAR", SWS_BILINEAR, 1024, 768},
        {"box", 1, "SWS_BILINEAR", SWS_BILINEAR, 360, 288},
        {"bilinear", 1, "SWS_AREA", SWS_AREA, 1024, 768},
    };
    std::printf("720x576 BGRA, %d iterations, median microseconds per picture\n", iterations);
    std::printf("%-9s %-10s %9s  %-13s %9s  %s\n", "ours", "to", "us", "libswscale", "us", "ours/theirs");
    for (const Row& r : rows) {
        TImg dst(r.width, r.height);
        // Both write into the same dst, one after the other, so they share its memory layout. A
        // ratio below 1 means ours is faster.
        const double ours = Ours(src, dst, r.quality, iterations);
        const double theirs = Swscale(src, dst, r.flags, iterations);
        std::printf("%-9s %4dx%-5d %9.1f  %-13s %9.1f  %.2f\n", r.ours, r.width, r.height, ours, r.theirs,
                    theirs, ours / theirs);
    }
    return 0;
}
