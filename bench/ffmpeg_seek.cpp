// Random access: GetFrameAt at random indexes against `ffmpeg -ss T -i FILE -frames:v 1 -f
// null -` for the same times, on the same H.264 720x576 file. Medians of the single costs.
// Usage: bench_ffmpeg_seek [jumps]
#include <cstdio>
#include <cstdlib>
#include <random>

#include "bench/ffmpeg_bench.h"
#include "media/fffile.h"

int main(int argc, char** argv) {
    const int jumps = argc > 1 ? std::atoi(argv[1]) : 25;
    const std::string file = bench::H264File(20);
    TFFFile open_file;
    open_file.Open(file, 1, 1, true);
    const int length = open_file.GetVideoLength();
    std::mt19937 rng(42);
    std::vector<double> peer, ours, ours_fresh;
    for (int n = 0; n < jumps; ++n) {
        const int index = int(rng() % unsigned(length));
        char t[32];
        std::snprintf(t, sizeof t, "%.3f", index / 25.0);
        peer.push_back(bench::Run({"ffmpeg", "-nostdin", "-ss", t, "-i", file, "-frames:v", "1", "-f", "null", "-"}).wall_s);
        ours.push_back(bench::Measure([&] { open_file.GetFrameAt(index); }).wall_s);
        // The same with the opening included, as each ffmpeg run pays it.
        ours_fresh.push_back(bench::Measure([&] {
            TFFFile f;
            f.Open(file, 1, 1, true);
            f.GetFrameAt(index);
        }).wall_s);
    }
    const double p = bench::Median(peer), o = bench::Median(ours), f = bench::Median(ours_fresh);
    std::printf("file %s, %d frames, %d random indexes, median wall time\n", file.c_str(), length, jumps);
    std::printf("ffmpeg -ss T -frames:v 1     : %.1f ms\n", p * 1e3);
    std::printf("GetFrameAt on an open file   : %.1f ms  (%.2fx)\n", o * 1e3, o / p);
    std::printf("Open + GetFrameAt            : %.1f ms  (%.2fx)\n", f * 1e3, f / p);
    return 0;
}
