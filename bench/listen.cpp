// Speaking turns found from the sample lecture's microphones, run by hand:
//
//   build/bench/bench_listen [SAMPLE_FOLDER]      (default examples/sample; make it first)
//   build/bench/bench_listen --meetings [N]       only part 4, on N meetings (default 6)
//   build/bench/bench_listen --speed [SAMPLE_FOLDER]  only part 2
//
// 1. Frame-level (10 ms) precision and recall of speaking against the document's speaking
//    events, per person and overall, for both voice tests.
// 2. Time to analyse an hour of four tracks (the sample's tracks looped) against
//    `ffmpeg -i ... -f null -` reading the same sound in the same run.
// 3. `montavo-cli decide` on the document with the found events against the document with the
//    generated events: the share of 40 ms steps in which the same camera is chosen; then, against
//    Half RT on the found events, the same share for RT on them (queue 0 and 5) and for
//    RT + Detectors with the voice detector finding them live (with and without --online).
// 4. Meetings of real recordings (tools/make-voice-meetings, made once into the build folder):
//    frame F1 per person and the non-speech sounds that started a turn, for both voice tests.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "bench/ffmpeg_bench.h"
#include "detectors/voiceactivity.h"
#include "editor/resultlist.h"
#include "events/eventwriter.h"
#include "events/impexp.h"
#include "tests/listen/meeting_score.h"

namespace {

namespace fs = std::filesystem;

// These names do three jobs: they form the file names mic_a.wav to mic_c.wav, they key the frame
// tables, and they are compared with the Person parameter of the document's events, so the
// spelling has to match in all three places.
const char* const kPersons[] = {"a", "b", "c"};

// The position in the returned list matters: Accuracy takes a found interval's Track as an index
// into it, so the order must stay that of kPersons.
std::vector<TMicrophone> SampleMics(const fs::path& folder)
{
    std::vector<TMicrophone> mics;
    for (const char* person : kPersons) mics.push_back({person, (folder / ("mic_" + std::string(person) + ".wav")).string(), 0});
    return mics;
}

// 10 ms frames of speech per person from the document's speaking events.
std::map<std::string, std::vector<uint8_t>> TruthFrames(const TImpExp& document, size_t frames)
{
    // Turns are rebuilt by pairing events: a start is remembered in open until the same person's
    // stop arrives, and only then are the frames between them marked. A start that is never
    // followed by a stop therefore marks nothing.
    std::map<std::string, std::vector<uint8_t>> truth;
    std::map<std::string, int32_t> open;
    // Filling in all the persons first gives a silent person a full row of zeros to index, and
    // lets the count test below drop turns of persons who have no microphone here.
    for (const char* person : kPersons) truth[person].assign(frames, 0);
    for (const auto& e : document.events) {
        const std::string& type = document.types[size_t(e->Type)].Name;
        const std::string person = ReadTextOr(e->Parameters, "Person", "");
        // A second start without a stop in between replaces the first, so only the stretch from
        // the later one counts.
        if (type == "Start speaking") open[person] = e->Time;
        if (type == "Stop speaking" && open.count(person) && truth.count(person)) {
            // Milliseconds become frame numbers with the stop left out: a turn from 1234 to 1250
            // marks frames 123 and 124. The last test cuts off turns that run past the end of the
            // sound.
            for (int64_t f = open[person] / 10; f < e->Time / 10 && f < int64_t(frames); f++) truth[person][size_t(f)] = 1;
            open.erase(person);
        }
    }
    return truth;
}

// Runs the whole analysis once per voice test and scores it twice against the same truth: the
// finished intervals, spread back into frames, and the single-frame answers handed back through
// raw.
void Accuracy(const fs::path& folder, const TImpExp& document)
{
    const std::vector<TMicrophone> mics = SampleMics(folder);
    for (int detector : {TVoiceSettings::DetectorEnergy, TVoiceSettings::DetectorWebRtc}) {
        TVoiceSettings settings;
        settings.Detector = detector;
        std::vector<std::vector<uint8_t>> raw;
        const std::vector<TSpeechInterval> intervals = AnalyseMicrophones(mics, settings, {}, &raw);
        // The first track's frame count serves for all of them. The loops below index the other
        // rows of raw up to the same bound, so those must be at least as long.
        const size_t frames = raw[0].size();
        auto truth = TruthFrames(document, frames);
        std::printf("%s voice test (%zu frames of 10 ms, %zu turns found)\n",
                    detector == TVoiceSettings::DetectorEnergy ? "energy" : "webrtc", frames, intervals.size());
        // Counts are summed over the persons and divided only at the end, so someone who speaks
        // more weighs more in the overall figures than in a plain mean of the persons' ratios.
        long all_tp = 0, all_fp = 0, all_fn = 0, raw_tp = 0, raw_fp = 0, raw_fn = 0;
        for (size_t k = 0; k < mics.size(); k++) {
            std::vector<uint8_t> found(frames, 0);
            for (const TSpeechInterval& i : intervals)
                if (i.Track == int(k))
                    for (int64_t f = i.Start_ms / 10; f < i.Stop_ms / 10 && f < int64_t(frames); f++) found[size_t(f)] = 1;
            long tp = 0, fp = 0, fn = 0;
            const std::vector<uint8_t>& t = truth[mics[k].Person];
            for (size_t f = 0; f < frames; f++) {
                // Each condition adds 0 or 1. A frame that is silent in both found and truth
                // enters no count, so long silences do not flatter the result.
                tp += found[f] && t[f];
                fp += found[f] && !t[f];
                fn += !found[f] && t[f];
                raw_tp += raw[k][f] && t[f];
                raw_fp += raw[k][f] && !t[f];
                raw_fn += !raw[k][f] && t[f];
            }
            all_tp += tp, all_fp += fp, all_fn += fn;
            // With tp 90, fp 10 and fn 30 this prints precision 0.9000, recall 0.7500 and 120
            // frames of speech. The floor of 1 makes an empty case print 0 instead of dividing by
            // zero.
            std::printf("  person %s: precision %.4f recall %.4f (speech %ld frames)\n", mics[k].Person.c_str(),
                        tp / double(std::max(1L, tp + fp)), tp / double(std::max(1L, tp + fn)), tp + fn);
        }
        std::printf("  overall:  precision %.4f recall %.4f\n", all_tp / double(std::max(1L, all_tp + all_fp)),
                    all_tp / double(std::max(1L, all_tp + all_fn)));
        std::printf("  single frames before the minimum durations: precision %.4f recall %.4f\n",
                    raw_tp / double(std::max(1L, raw_tp + raw_fp)), raw_tp / double(std::max(1L, raw_tp + raw_fn)));
    }
}

// Prepares the long tracks outside the timed part, then times ffmpeg and both voice tests on the
// same four files.
void Speed(const fs::path& folder)
{
    const fs::path dir = fs::path(MONTAVO_BINARY_DIR) / "bench-media";
    fs::create_directories(dir);
    std::vector<TMicrophone> mics;
    // There are only three recordings, so the first one is used again as the fourth track.
    const char* sources[] = {"a", "b", "c", "a"};
    for (int k = 0; k < 4; k++) {
        const fs::path hour = dir / ("listen-hour-" + std::to_string(k) + ".wav");
        if (!fs::exists(hour))
            bench::Run({"ffmpeg", "-nostdin", "-y", "-v", "error", "-stream_loop", "-1", "-i",
                        (folder / ("mic_" + std::string(sources[k]) + ".wav")).string(), "-t", "3600", "-c:a",
                        "pcm_s16le", hour.string()});
        mics.push_back({"p" + std::to_string(k), hour.string(), 0});
    }
    std::vector<std::string> peer = {"ffmpeg", "-nostdin", "-v", "error"};
    for (const TMicrophone& mic : mics) peer.insert(peer.end(), {"-i", mic.Path});
    // Without explicit maps ffmpeg would choose a single audio stream for the output and read less
    // sound than the analysis does.
    for (int k = 0; k < 4; k++) peer.insert(peer.end(), {"-map", std::to_string(k) + ":a"});
    peer.insert(peer.end(), {"-f", "null", "-"});
    std::printf("an hour of four tracks (22050 Hz mono WAV), median of 3 runs:\n");
    std::vector<double> ffmpeg_wall, ffmpeg_cpu;
    std::map<int, std::vector<double>> wall, cpu;
    // ffmpeg and both voice tests take turns within a round, so a slow spell of the machine is
    // less likely to fall on one of them alone.
    for (int run = 0; run < 3; run++) {
        const bench::TCost f = bench::Run(peer);
        ffmpeg_wall.push_back(f.wall_s);
        ffmpeg_cpu.push_back(f.cpu_s);
        for (int detector : {TVoiceSettings::DetectorEnergy, TVoiceSettings::DetectorWebRtc}) {
            TVoiceSettings settings;
            settings.Detector = detector;
            // Measure counts the CPU time of this whole process, threads included, while Run
            // counts that of the ffmpeg child; CPU time may exceed wall time in either.
            const bench::TCost c = bench::Measure([&] { AnalyseMicrophones(mics, settings); });
            wall[detector].push_back(c.wall_s);
            cpu[detector].push_back(c.cpu_s);
        }
    }
    const double fw = bench::Median(ffmpeg_wall), fc = bench::Median(ffmpeg_cpu);
    std::printf("  ffmpeg -f null:  %.2f s wall, %.2f s CPU\n", fw, fc);
    for (int detector : {TVoiceSettings::DetectorEnergy, TVoiceSettings::DetectorWebRtc}) {
        // The two medians are taken separately, so the wall and CPU figures on a line can come
        // from different runs.
        const double w = bench::Median(wall[detector]), c = bench::Median(cpu[detector]);
        // The real-time factor counts the four tracks together as one hour: an analysis that takes
        // 12 s gives 300.
        std::printf("  listen %-7s  %.2f s wall, %.2f s CPU (%.2f x ffmpeg's wall, %.2f x its CPU; %.0f x real time)\n",
                    detector == TVoiceSettings::DetectorEnergy ? "energy" : "webrtc", w, c, w / fw, c / fc, 3600 / w);
    }
}

// Returns what the command writes to its standard output, or an empty string if no pipe can be
// opened. The command's exit status is not passed on.
std::string Capture(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The camera shown at every 40 ms step, from decide's lines (each holds from its time on).
std::vector<int> Cameras(const std::string& decisions, int steps)
{
    // Decisions without a camera parameter are left out, so the camera before them simply holds
    // on. The walk below only moves forward and relies on the changes being in time order.
    std::vector<std::pair<int, int>> changes;
    for (const TResultList::TDecision& decision : TResultList::Read(decisions))
        if (const ee::TParameter* camera = FindParameter(decision.Output, "camera"))
            changes.push_back({decision.Time, std::atoi(camera->Value.c_str())});
    // Steps before the first change keep camera 0. With changes to camera 1 at 0 ms and to camera
    // 2 at 100 ms, steps 0 to 2 (0, 40, 80 ms) show 1 and step 3 (120 ms) shows 2. If several
    // changes fall within one step, the last wins.
    std::vector<int> cameras(size_t(steps), 0);
    size_t next = 0;
    int camera = 0;
    for (int s = 0; s < steps; s++) {
        while (next < changes.size() && changes[next].first <= s * 40) camera = changes[next++].second;
        cameras[size_t(s)] = camera;
    }
    return cameras;
}

// The steps build on one another: listen writes found.xml, decide reads it, and live.xml is then
// derived from it. Both files are left in the sample folder.
void Decisions(const fs::path& folder)
{
    const std::string cli = std::string(MONTAVO_BINARY_DIR) + "/bin/montavo-cli";
    const fs::path found = folder / "found.xml";
    std::string listen = cli + " listen '" + (folder / "lecture.xml").string() + "'";
    for (const TMicrophone& mic : SampleMics(folder)) listen += " --mic '" + mic.Person + "=" + mic.Path + "'";
    // Everything after this reads found.xml, so there is nothing to compare if listen fails.
    if (std::system((listen + " -o '" + found.string() + "' 2>/dev/null").c_str()) != 0) {
        std::printf("listen failed\n");
        return;
    }
    const std::string generated = Capture(cli + " decide '" + (folder / "lecture.xml").string() + "' 2>/dev/null");
    const std::string heard = Capture(cli + " decide '" + found.string() + "' 2>/dev/null");
    TImpExp document;
    document.Load((folder / "lecture.xml").string(), false, false, -1);
    int end = 0;
    // The longest source sets the length, converted from frames to milliseconds: 1500 frames at
    // Rate 25 and Scale 1 give 60000 ms, hence 1500 steps. A Rate of 0 is taken as 1 to avoid
    // dividing by zero.
    for (const auto& source : document.sources) end = std::max<int>(end, source.Length * 1000 * int(source.Scale) / int(std::max(1u, source.Rate)));
    const int steps = end / 40;
    const std::vector<int> a = Cameras(generated, steps), b = Cameras(heard, steps);
    // Both lists must have been made by Cameras with this same number of steps, since the loop
    // indexes them side by side.
    const auto share = [&](const std::vector<int>& x, const std::vector<int>& y) {
        int same = 0;
        for (int s = 0; s < steps; s++) same += x[size_t(s)] == y[size_t(s)];
        return std::pair<int, double>(same, 100.0 * same / std::max(1, steps));
    };
    const auto [same, percent] = share(a, b);
    std::printf("decide, generated against found speaking events: the same camera in %d of %d steps (%.1f %%)\n",
                same, steps, percent);

    // The same found turns live, against Half RT on them: RT with the found document's events
    // handed as they become due; RT + Detectors with the voice detector finding the turns from
    // the microphones step by step (the document without its speaking events and with a "Voice"
    // detector), where the rules get only what the detectors find: no heads at all, or with
    // --online the faces the face detector finds in the pictures.
    const fs::path live = folder / "live.xml";
    {
        // Starting from found.xml keeps its sources, types and remaining events, so the live runs
        // differ from it only in where the turns come from.
        TImpExp document;
        document.Load(found.string(), false, false, -1);
        std::erase_if(document.events, [&](const auto& e) {
            const std::string& type = document.types[size_t(e->Type)].Name;
            return type == "Start speaking" || type == "Stop speaking";
        });
        ee::TParameters voice = {{"Name", "Voice"}, {"Camera", "1"}};
        int k = 1;
        // Microphones are numbered from Mic1 and given by bare file name, unlike the full paths
        // passed to listen; live.xml is saved in the folder that holds them.
        for (const TMicrophone& mic : SampleMics(folder))
            voice.push_back({"Mic" + std::to_string(k++), mic.Person + "=" + fs::path(mic.Path).filename().string()});
        document.AddEvent(0, "Detector", voice);
        SaveDocument(document, live.string());
    }
    std::printf("the same found turns live, against Half RT on them:\n");
    const std::string f = " '" + found.string() + "'", l = " '" + live.string() + "'";
    for (const auto& [label, command] : std::vector<std::pair<std::string, std::string>>{
             {"RT", " decide --mode rt" + f},
             {"RT, queue 5", " decide --mode rt --queue 5" + f},
             {"RT + Detectors (voice)", " decide --mode rt-detectors" + l},
             {"RT + Detectors (voice, --online)", " decide --mode rt-detectors --online" + l}}) {
        // The reference is b, the decisions on the found turns, and not those on the generated
        // ones, so errors of the voice test itself do not count against the live modes.
        const auto [n, p] = share(b, Cameras(Capture(cli + command + " 2>/dev/null"), steps));
        std::printf("  %-34s the same camera in %d of %d steps (%.1f %%)\n", label.c_str(), n, steps, p);
    }
}

// Meetings are made one at a time by number, and truth.txt marks one as present. Asking for more
// later makes only the missing ones. If the tool fails, Run throws and main reports it.
void Meetings(int count)
{
    const fs::path dir = fs::path(MONTAVO_BINARY_DIR) / "bench-media" / "voice-meetings";
    for (int n = 0; n < count; n++)
        if (!fs::exists(dir / ("meeting" + std::to_string(n)) / "truth.txt"))
            bench::Run({std::string(MONTAVO_SOURCE_DIR) + "/tools/make-voice-meetings", dir.string(), "--meetings", "1",
                        "--first", std::to_string(n)});
    // Microphones are built in this order and the same list goes to the scorer, so track numbers
    // and persons stay in step.
    const std::vector<std::string> persons = {"a", "b", "c"};
    for (int detector : {TVoiceSettings::DetectorEnergy, TVoiceSettings::DetectorWebRtc}) {
        TVoiceSettings settings;
        settings.Detector = detector;
        std::printf("meetings of real recordings, %s voice test:\n", detector == TVoiceSettings::DetectorEnergy ? "energy" : "webrtc");
        int sounds = 0, started = 0, broken = 0;
        // Starts at the highest value an F1 can have, so the first meeting's lowest score replaces
        // it.
        double worst = 1;
        for (int n = 0; n < count; n++) {
            const fs::path meeting = dir / ("meeting" + std::to_string(n));
            std::vector<TMicrophone> mics;
            for (const std::string& p : persons) mics.push_back({p, (meeting / ("mic_" + p + ".wav")).string(), 0});
            const meeting::TScore score =
                meeting::Score(meeting::ReadTruth((meeting / "truth.txt").string()), AnalyseMicrophones(mics, settings), persons);
            std::printf("  meeting%d: F1", n);
            for (const auto& [person, f1] : score.f1) std::printf(" %s %.3f", person.c_str(), f1);
            // The line is left open here because the details below each begin with their own line
            // break; the one after them closes the last line.
            std::printf("; %zu of %d sounds started a turn, %zu broke one", score.false_starts.size(), score.sounds,
                        score.broken.size());
            for (const std::string& s : score.false_starts) std::printf("\n    started: %s", s.c_str());
            for (const std::string& s : score.broken) std::printf("\n    broke: %s", s.c_str());
            std::printf("\n");
            sounds += score.sounds;
            started += int(score.false_starts.size());
            broken += int(score.broken.size());
            worst = std::min(worst, score.WorstF1());
        }
        std::printf("  all: lowest F1 of a person %.3f; %d of %d sounds started a turn, %d broke one\n", worst, started,
                    sounds, broken);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Handled before a sample folder is worked out, since this part needs only the recorded
    // meetings.
    if (argc > 1 && std::string(argv[1]) == "--meetings") {
        try {
            // A count that is not a number reads as 0 and is raised to 1.
            Meetings(argc > 2 ? std::max(1, std::atoi(argv[2])) : 6);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "bench_listen: %s\n", error.what());
            return 1;
        }
        return 0;
    }
    const bool speed_only = argc > 1 && std::string(argv[1]) == "--speed";
    // The option takes up the first argument, which moves the folder to the second.
    const int first = speed_only ? 2 : 1;
    const fs::path folder = argc > first ? fs::path(argv[first]) : fs::path(MONTAVO_SOURCE_DIR) / "examples" / "sample";
    try {
        if (speed_only) {
            Speed(folder);
            return 0;
        }
        // Loaded here for Accuracy alone; Decisions reads its own copies from the folder.
        TImpExp document;
        document.Load((folder / "lecture.xml").string(), false, false, -1);
        Accuracy(folder, document);
        Decisions(folder);
        Meetings(6);
        // The full run prints its parts in the order 1, 3, 4, 2, with the timing last.
        Speed(folder);
    } catch (const std::exception& error) {
        // Failures of started programs arrive here as exceptions from Run and end the whole run
        // with status 1; parts not yet reached are skipped.
        std::fprintf(stderr, "bench_listen: %s\n", error.what());
        return 1;
    }
    return 0;
}
