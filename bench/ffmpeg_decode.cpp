// Sequential decoding through TFFFile against `ffmpeg -threads 1 -i FILE -f null -` on the
// same H.264 720x576 file, alternating runs. Usage: bench_ffmpeg_decode [seconds] [runs]
#include <cstdio>
#include <cstdlib>

#include "bench/ffmpeg_bench.h"
#include "media/fffile.h"

// Each round times one ffmpeg child and then one decode in this process, so slow drift in the
// machine's load falls on both sides alike. Medians over the rounds are what gets compared.
int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string file = bench::H264File(seconds);
    std::vector<double> ours_wall, ours_cpu, peer_wall, peer_cpu;
    int frames = 0;
    for (int run = 0; run < runs; ++run) {
        const bench::TCost peer = bench::Run({"ffmpeg", "-nostdin", "-threads", "1", "-i", file, "-f", "null", "-"});
        const bench::TCost ours = bench::Measure([&] {
            TFFFile f;
            // Opening is inside the timed block because the ffmpeg process also pays for opening
            // the file.
            f.Open(file, 1, 1, true);
            // Reset each round, so the printed count is the frames of one pass and not the sum
            // over runs.
            frames = 0;
            for (int i = 0; i < f.GetVideoLength(); ++i, ++frames) f.GetFrameAt(i);
        });
        peer_wall.push_back(peer.wall_s);
        peer_cpu.push_back(peer.cpu_s);
        ours_wall.push_back(ours.wall_s);
        ours_cpu.push_back(ours.cpu_s);
    }
    const double pw = bench::Median(peer_wall), pc = bench::Median(peer_cpu);
    const double ow = bench::Median(ours_wall), oc = bench::Median(ours_cpu);
    std::printf("file %s, %d frames, median of %d runs\n", file.c_str(), frames, runs);
    std::printf("ffmpeg -threads 1 -f null : wall %.3f s  cpu %.3f s\n", pw, pc);
    std::printf("TFFFile to BGRA           : wall %.3f s  cpu %.3f s\n", ow, oc);
    // Above 1 means TFFFile took longer: 3 s against 2 s prints 1.50x.
    std::printf("ratio (TFFFile / ffmpeg)  : wall %.2fx  cpu %.2fx\n", ow / pw, oc / pc);
    return 0;
}
