// The sample lecture rendered by montavo-cli (built-in rules, default configuration, Half RT)
// against, in the same run: the ffmpeg command line decoding the four camera files alone
// (-threads 1 each, to null), and an ffmpeg filtergraph making the same cuts (the cameras of
// the decisions, without zooms and the rectified board) to H.264 and AAC in MP4, with the CPU
// time and peak memory of both. Then both again on one processor (the idlest at the time, the
// same for both): the libraries see one processor and take one thread each (decoders, filters,
// swscale, x264; the filtergraph is also told so), our own pipeline threads share it. Also the
// peak memory of a render of the lecture looped to a longer length (sources looping, the
// events repeated), which must not grow with the length.
//
// With --size 720p or 1080p the four cameras are the sample's scaled to 1280 x 720 or
// 1920 x 1080 (made here once, the sample's codec and quality kept) and the document's
// positions scaled with them.
//
//   bench_e2e_render [--size 576p|720p|1080p] [runs, default 3] [looped minutes, default 30; 0 skips]
//   bench_e2e_render --size SIZE --sample-only    (makes the sample at SIZE, prints its document)


#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "editor/resultlist.h"
#include "ffmpeg_bench.h"
#include "scaled_sample.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct TShot {
    int start_ms, camera;
};

// The cameras of a result list (newest first), oldest first, one entry per change of camera.
std::vector<TShot> Shots(const std::string& result_list)
{
    std::vector<TShot> all;
    for (const TResultList::TDecision& decision : TResultList::Read(result_list))
        if (const ee::TParameter* camera = FindParameter(decision.Output, "camera"))
            all.push_back({decision.Time, std::atoi(camera->Value.c_str())});
    std::stable_sort(all.begin(), all.end(), [](const TShot& a, const TShot& b) { return a.start_ms < b.start_ms; });
    std::vector<TShot> shots;
    for (const TShot& s : all)
        if (shots.empty() || shots.back().camera != s.camera)
            shots.push_back(s);
    return shots;
}

// The sample's document with its sources looping and its events repeated every length_ms up
// to minutes (or given once when repeat is false).
void WriteLooped(const fs::path& from, const fs::path& to, int length_ms, int minutes, bool repeat)
{
    const std::string text = ReadText(from);
    const size_t file = text.find("<File>");
    const size_t first_event = text.find("<Event>", file);
    const size_t end = text.find("</File>");
    std::string head = text.substr(0, first_event);
    head = std::regex_replace(head, std::regex("<Source Camera=\"(\\d)\" Offset=\"0\""),
                              "<Source Camera=\"$1\" Offset=\"0\" Loop=\"1\"");
    const std::string events = text.substr(first_event, end - first_event);
    static const std::regex time("<Time>(\\d+)</Time>");
    std::ofstream out(to);
    out << head;
    const int copies = repeat ? (minutes * 60000 + length_ms - 1) / length_ms : 1;
    for (int k = 0; k < copies; ++k) {
        std::string shifted;
        auto begin = std::sregex_iterator(events.begin(), events.end(), time);
        size_t last = 0;
        for (auto it = begin; it != std::sregex_iterator(); ++it) {
            shifted += events.substr(last, size_t(it->position()) - last);
            shifted += "<Time>" + std::to_string(std::stoi((*it)[1]) + k * length_ms) + "</Time>";
            last = size_t(it->position() + it->length());
        }
        shifted += events.substr(last);
        out << shifted;
    }
    out << text.substr(end);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string size = "576p";
    std::vector<std::string> numbers;
    bool sample_only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--size" && i + 1 < argc)
            size = argv[++i];
        else if (std::string(argv[i]) == "--sample-only")
            sample_only = true;
        else
            numbers.push_back(argv[i]);
    }
    int width = 720, height = 576;
    if (size == "720p") {
        width = 1280;
        height = 720;
    } else if (size == "1080p") {
        width = 1920;
        height = 1080;
    } else if (size != "576p") {
        std::fprintf(stderr, "bench_e2e_render: --size is 576p, 720p or 1080p, not %s\n", size.c_str());
        return 2;
    }
    const int runs = numbers.size() > 0 ? std::max(1, std::atoi(numbers[0].c_str())) : 3;
    const int looped_minutes = numbers.size() > 1 ? std::max(0, std::atoi(numbers[1].c_str())) : 30;
    const fs::path folder = fs::temp_directory_path() / "montavo-bench-e2e";
    fs::create_directories(folder);
    fs::path sample = fs::path(MONTAVO_SOURCE_DIR) / "examples" / "sample";
    bench::Run({MONTAVO_SOURCE_DIR "/examples/make-sample-lecture"});
    if (size != "576p") {
        bench::WriteScaledSample(sample, folder / size, width, height);
        sample = folder / size;
    }
    const std::string document = (sample / "lecture.xml").string();
    if (sample_only) {
        std::printf("%s\n", document.c_str());
        return 0;
    }
    const std::string cli = MONTAVO_BINARY_DIR "/bin/montavo-cli";
    const std::string ours = (folder / "sample-lecture.mp4").string();
    const std::vector<std::string> render = {cli, "render", "--mode", "half-rt", document, "-o", ours};

    std::vector<std::string> cameras;
    for (int i = 1; i <= 4; ++i)
        cameras.push_back((sample / ("cam" + std::to_string(i) + ".mp4")).string());

    // The first render gives the cuts the filtergraph makes.
    bench::Run(render);
    const std::vector<TShot> shots = Shots(ReadText(ours + ".txt"));
    std::string graph;
    std::string labels;
    int length_ms = 0;
    {
        // Length of the lecture: the cameras' frames (every camera has as many).
        const std::string doc = ReadText(document);
        std::smatch m;
        std::regex_search(doc, m, std::regex("Length=\"(\\d+)\""));
        length_ms = std::stoi(m[1]) * 40;
    }
    std::vector<int> uses(5, 0);
    for (const TShot& s : shots)
        if (s.camera >= 1 && s.camera <= 4)
            ++uses[size_t(s.camera)];
    for (int c = 1; c <= 4; ++c) {
        if (uses[size_t(c)] == 0)
            continue;
        graph += "[" + std::to_string(c - 1) + ":v]split=" + std::to_string(uses[size_t(c)]);
        for (int k = 0; k < uses[size_t(c)]; ++k)
            graph += "[c" + std::to_string(c) + "_" + std::to_string(k) + "]";
        graph += ";";
    }
    std::vector<int> used(5, 0);
    int pieces = 0;
    for (size_t i = 0; i < shots.size(); ++i) {
        const int c = shots[i].camera;
        if (c < 1 || c > 4)
            continue;
        const double from = shots[i].start_ms / 1000.0;
        const double to = (i + 1 < shots.size() ? shots[i + 1].start_ms : length_ms) / 1000.0;
        const std::string in = "[c" + std::to_string(c) + "_" + std::to_string(used[size_t(c)]++) + "]";
        const std::string out = "[p" + std::to_string(pieces++) + "]";
        graph += in + "trim=" + std::to_string(from) + ":" + std::to_string(to) +
                 ",setpts=PTS-STARTPTS" + out + ";";
        labels += out;
    }
    graph += labels + "concat=n=" + std::to_string(pieces) + ":v=1:a=0,format=yuv420p[v]";
    const std::string theirs = (folder / "ffmpeg-edit.mp4").string();
    // The filtergraph's command line; with one_thread every library is told to use one thread.
    const auto edit_command = [&](bool one_thread) {
        std::vector<std::string> command = {"ffmpeg", "-nostdin", "-y"};
        if (one_thread)
            command.insert(command.end(), {"-filter_threads", "1", "-filter_complex_threads", "1"});
        for (const std::string& camera : cameras) {
            if (one_thread)
                command.insert(command.end(), {"-threads", "1"});
            command.insert(command.end(), {"-i", camera});
        }
        command.insert(command.end(), {"-filter_complex", graph, "-map", "[v]", "-map", "0:a",
                                       "-c:v", "libx264", "-crf", "23"});
        if (one_thread)
            command.insert(command.end(), {"-threads", "1"});
        command.insert(command.end(), {"-c:a", "aac", "-b:a", "128k", theirs});
        return command;
    };
    const std::vector<std::string> edit = edit_command(false);
    const std::vector<std::string> edit_one = edit_command(true);

    std::vector<double> render_s, decode_s, edit_s, render_cpu_s, edit_cpu_s;
    std::vector<double> render_one_s, edit_one_s, render_one_cpu_s, edit_one_cpu_s;
    long render_peak = 0, edit_peak = 0;
    for (int run = 0; run < runs; ++run) {
        const bench::TCost a = bench::Run(render);
        bench::TCost d;
        for (const std::string& camera : cameras) {
            const bench::TCost one = bench::Run({"ffmpeg", "-nostdin", "-threads", "1", "-i", camera,
                                                 "-f", "null", "-"});
            d.wall_s += one.wall_s;
            d.cpu_s += one.cpu_s;
        }
        const bench::TCost e = bench::Run(edit);
        render_s.push_back(a.wall_s);
        decode_s.push_back(d.wall_s);
        edit_s.push_back(e.wall_s);
        render_cpu_s.push_back(a.cpu_s);
        edit_cpu_s.push_back(e.cpu_s);
        render_peak = std::max(render_peak, a.peak_kib);
        edit_peak = std::max(edit_peak, e.peak_kib);
        std::printf("run %d: render %.2f s (cpu %.2f s, peak %.1f MiB), decoding the four cameras "
                    "%.2f s (cpu %.2f s), ffmpeg filtergraph edit %.2f s (cpu %.2f s)\n",
                    run + 1, a.wall_s, a.cpu_s, a.peak_kib / 1024.0, d.wall_s, d.cpu_s,
                    e.wall_s, e.cpu_s);
    }
    // On one processor, after the others so their lines come as before; each run picks the
    // processor again.
    for (int run = 0; run < runs; ++run) {
        // Turn about which goes first, so a change of the machine's load falls on both.
        const int cpu = bench::IdlestCpu();
        bench::TCost a, e;
        if (run % 2 == 0) {
            a = bench::Run(render, cpu);
            e = bench::Run(edit_one, cpu);
        } else {
            e = bench::Run(edit_one, cpu);
            a = bench::Run(render, cpu);
        }
        render_one_s.push_back(a.wall_s);
        edit_one_s.push_back(e.wall_s);
        render_one_cpu_s.push_back(a.cpu_s);
        edit_one_cpu_s.push_back(e.cpu_s);
        std::printf("run %d on processor %d alone: render %.2f s (cpu %.2f s), ffmpeg filtergraph "
                    "edit %.2f s (cpu %.2f s)\n",
                    run + 1, cpu, a.wall_s, a.cpu_s, e.wall_s, e.cpu_s);
    }
    const double r = bench::Median(render_s), d = bench::Median(decode_s), e = bench::Median(edit_s);
    std::printf("sample lecture at %dx%d, %.1f s, %zu shots: median render %.2f s, decoding alone %.2f s "
                "(ratio %.2f), filtergraph edit %.2f s (ratio %.2f); render peak %.1f MiB\n",
                width, height, length_ms / 1000.0, shots.size(), r, d, r / d, e, r / e, render_peak / 1024.0);
    const double rc = bench::Median(render_cpu_s), ec = bench::Median(edit_cpu_s);
    std::printf("against the filtergraph: cpu %.2f s to %.2f s (ratio %.2f), peak %.1f MiB to "
                "%.1f MiB (ratio %.2f)\n",
                rc, ec, rc / ec, render_peak / 1024.0, edit_peak / 1024.0,
                edit_peak > 0 ? double(render_peak) / double(edit_peak) : 0.0);
    const double r1 = bench::Median(render_one_s), e1 = bench::Median(edit_one_s);
    const double rc1 = bench::Median(render_one_cpu_s), ec1 = bench::Median(edit_one_cpu_s);
    std::printf("on one processor, every library on one thread: median render %.2f s, "
                "filtergraph edit %.2f s (ratio %.2f); cpu %.2f s to %.2f s (ratio %.2f)\n",
                r1, e1, r1 / e1, rc1, ec1, rc1 / ec1);

    // Looped: once with the events of the first pass only (the media, composing and encoding
    // alone), once with the events of every pass (what the document and the rules hold grows
    // with them).
    for (const bool repeat : {false, true}) {
        if (looped_minutes <= 0)
            break;
        const fs::path looped = sample / (repeat ? "lecture-looped.xml" : "lecture-looped-once.xml");
        WriteLooped(document, looped, length_ms, looped_minutes, repeat);
        const std::string until = std::to_string(looped_minutes * 60000);
        const bench::TCost a = bench::Run({cli, "render", "--mode", "half-rt", "--until", until,
                                           looped.string(), "-o", (folder / "looped.mp4").string()});
        std::printf("looped to %d min, events %s: render %.1f s (cpu %.1f s), peak %.1f MiB "
                    "(%.2f x the %.1f s lecture's)\n",
                    looped_minutes, repeat ? "of every pass" : "of the first pass only", a.wall_s,
                    a.cpu_s, a.peak_kib / 1024.0, double(a.peak_kib) / double(render_peak),
                    length_ms / 1000.0);
    }
    return 0;
}
