// Rendering a four-camera pregenerated edit with montavo-cli render against the ffmpeg command
// line making the same edit (camera switches and a picture-in-picture) with a filtergraph, on
// the same files, in the same run. Both write H.264 (crf 23) and AAC (128 kbit/s) in MP4.
//
//   bench_render_pregenerated [seconds per camera, default 20] [runs, default 3]

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ffmpeg_bench.h"

namespace fs = std::filesystem;

namespace {

// Entry i becomes camera i + 1. The pictures differ but share size and rate, which the concat
// filter needs to join the segments without scaling.
const char* kPictures[4] = {"testsrc2=size=720x576:rate=25", "smptebars=size=720x576:rate=25",
                            "rgbtestsrc=size=720x576:rate=25", "testsrc=size=720x576:rate=25"};

// Takes the upper middle value when the count is even, so 1, 2, 3, 4 gives 3 where bench::Median
// gives 2.5. The list must not be empty; main ensures this with at least one run.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

// Makes four test cameras, describes one edit both as an event document and as a filtergraph, then
// times the two renderers in turn on the same inputs. The two descriptions have to stay in step: a
// changed cut or inset in one must be carried over to the other, or the times compare different
// work.
int main(int argc, char** argv)
{
    // At least 4 s, so that each quarter is a whole second or more.
    const int seconds = argc > 1 ? std::max(4, std::atoi(argv[1])) : 20;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const fs::path folder = fs::temp_directory_path() / "montavo-bench-render";
    fs::create_directories(folder);

    std::vector<std::string> cameras;
    for (int i = 0; i < 4; ++i) {
        const std::string path = (folder / ("camera" + std::to_string(i + 1) + ".mp4")).string();
        cameras.push_back(path);
        if (fs::exists(path))
            continue;
        std::vector<std::string> make = {"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                                         kPictures[i]};
        // Camera 1 alone gets sound. This input has to be added before the output options that
        // follow, because ffmpeg applies options to the next file named.
        if (i == 0)
            make.insert(make.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"});
        // The generated sources never end by themselves; -t gives the files their length.
        make.insert(make.end(), {"-t", std::to_string(seconds), "-c:v", "libx264", "-preset",
                                 "veryfast", "-pix_fmt", "yuv420p"});
        if (i == 0)
            make.insert(make.end(), {"-c:a", "aac"});
        make.push_back(path);
        bench::Run(make);
    }

    // Quarters: camera 1, camera 2, camera 3 with camera 4 inset, camera 4.
    const int q = seconds / 4;
    // The document counts in milliseconds and the filtergraph in seconds. For 20 s the cuts are at
    // 5000, 10000 and 15000 ms here, and at 5, 10 and 15 below.
    const std::string t1 = std::to_string(q * 1000), t2 = std::to_string(2 * q * 1000),
                      t3 = std::to_string(3 * q * 1000);
    const std::string document = (folder / "edit.xml").string();
    {
        // The enclosing block closes the stream, so the document is fully written before the
        // renderer reads it.
        std::ofstream xml(document);
        xml << "<?xml version=\"1.0\"?>\n<AVEvents><EventTypes><Type><ID>1</ID><Name>Output</Name>"
               "</Type></EventTypes><File><TimeFormat>Milliseconds</TimeFormat>\n";
        for (int i = 0; i < 4; ++i)
            xml << "<Source Camera=\"" << i + 1 << "\">" << cameras[size_t(i)] << "</Source>\n";
        // A camera holds until the next event. The third event also places camera 4 as the inset.
        xml << "<Event><ID>1</ID><Time>0</Time><Parameters Camera=\"1\"/></Event>\n"
            << "<Event><ID>1</ID><Time>" << t1 << "</Time><Parameters Camera=\"2\"/></Event>\n"
            << "<Event><ID>1</ID><Time>" << t2 << "</Time><Parameters Camera=\"3\" "
               "EffectL1=\"PIPL1\" PIPL1Camera=\"4\" PIPL1CenterX=\"0.75\" PIPL1CenterY=\"0.75\" "
               "PIPL1Ratio=\"0.3\"/></Event>\n"
            << "<Event><ID>1</ID><Time>" << t3 << "</Time><Parameters Camera=\"4\"/></Event>\n"
            << "</File></AVEvents>\n";
    }

    const std::string ours = (folder / "montavo.mp4").string();
    const std::string theirs = (folder / "ffmpeg.mp4").string();
    const std::vector<std::string> render = {MONTAVO_BINARY_DIR "/bin/montavo-cli", "render",
                                             document, "-o", ours};
    // The inset: 0.3 of the picture (216 x 172.8, to even sizes), centred at 0.75, 0.75.
    const std::string qs = std::to_string(q), q2 = std::to_string(2 * q),
                      q3 = std::to_string(3 * q), q4 = std::to_string(4 * q);
    // The overlay's corner is the centre less half the inset: 0.75 x 720 - 108 = 432 and 0.75 x
    // 576 - 86 = 346. Overlaying comes before the trim, so both cameras are still on the same
    // clock. After each trim, setpts restarts the segment at zero, as concat expects.
    const std::string graph =
        "[0:v]trim=0:" + qs + ",setpts=PTS-STARTPTS[a];"
        "[1:v]trim=" + qs + ":" + q2 + ",setpts=PTS-STARTPTS[b];"
        "[3:v]scale=216:172[s];[2:v][s]overlay=432:346,trim=" + q2 + ":" + q3 +
        ",setpts=PTS-STARTPTS[c];"
        "[3:v]trim=" + q3 + ":" + q4 + ",setpts=PTS-STARTPTS[d];"
        "[a][b][c][d]concat=n=4:v=1:a=0,format=yuv420p[v]";
    std::vector<std::string> peer = {"ffmpeg", "-nostdin", "-y"};
    for (const std::string& camera : cameras)
        peer.insert(peer.end(), {"-i", camera});
    // The sound comes from camera 1 through the whole edit, past the picture cuts.
    peer.insert(peer.end(), {"-filter_complex", graph, "-map", "[v]", "-map", "0:a", "-c:v",
                             "libx264", "-crf", "23", "-c:a", "aac", "-b:a", "128k", theirs});

    // The ratio is taken per run and then its median, so it can differ from the ratio of the
    // printed medians: 2, 3, 4 s against 2, 1, 4 s gives 1.0, not 3 / 2.
    std::vector<double> ours_s, theirs_s, ratios;
    for (int run = 0; run < runs; ++run) {
        const bench::TCost a = bench::Run(render);
        const bench::TCost b = bench::Run(peer);
        ours_s.push_back(a.wall_s);
        theirs_s.push_back(b.wall_s);
        ratios.push_back(a.wall_s / b.wall_s);
        std::printf("run %d: montavo-cli render %.2f s (cpu %.2f s), ffmpeg %.2f s (cpu %.2f s)\n",
                    run + 1, a.wall_s, a.cpu_s, b.wall_s, b.cpu_s);
    }
    std::printf("four cameras 720x576, %d s: median wall time montavo-cli %.2f s, ffmpeg %.2f s, "
                "ratio %.2f\n",
                seconds, Median(ours_s), Median(theirs_s), Median(ratios));
    return 0;
}
