// montavo-cli export, run as a program, against the real tools: melt renders the MLT project
// and its frames are compared with montavo-cli render's; the EDL is read by a small reader.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/rteditor/cli_fixture.h"

namespace {

using namespace clifixture;

// Each camera is 3.6 s long at 25 frames a second, so 3.6 x 25 = 90. The frame, timecode and shot
// tests compare against this count, so it must change together with the lengths in Edit().
constexpr int kWidth = 160, kHeight = 120, kFrames = 90;  // the cameras' length

// Three cameras of distinct patterns, the first with a tone, and a replayed edit of plain
// shots, a zoom, a picture-in-picture, a fade, a mirror and a rectified board.
std::string Edit()
{
    const std::string size = "size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=25";
    const std::string one = MakeCamera("export1.mp4", "testsrc2=" + size, 440, 3.6);
    const std::string two = MakeCamera("export2.mp4", "smptehdbars=" + size, 0, 3.6);
    const std::string three = MakeCamera("export3.mp4", "testsrc=" + size, 0, 3.6);
    // Times are in milliseconds. The parameters go into the tag as they stand, so the caller
    // writes them as finished XML attributes with their quotes.
    auto event = [](int time, const std::string& parameters) {
        return "<Event><ID>1</ID><Time>" + std::to_string(time) + "</Time><Parameters " + parameters +
               "/></Event>\n";
    };
    // At 40 ms a frame the shots start at frames 0, 15, 25, 35, 45, 55, 65 and 75, without
    // rounding. The frame ranges, cuts and reel list in the tests below follow from these times
    // and cameras, so an event changed here changes them too.
    return MakeDocument(
        "export.xml", {{1, one}, {2, two}, {3, three}},
        event(0, "Camera=\"1\"") +
            event(600, "Camera=\"2\" Effect2=\"Zoom\" ZoomRatio=\"2\" ZoomCenterX=\"0.4\" ZoomCenterY=\"0.5\"") +
            event(1000, "Camera=\"2\" EffectL1=\"PIPL1\" PIPL1Camera=\"1\" PIPL1CenterX=\"0.75\" "
                        "PIPL1CenterY=\"0.75\" PIPL1Ratio=\"0.3\"") +
            event(1400, "Camera=\"3\" Effect1=\"Fade\" FadePercent=\"50\" FadeColor=\"0x00ffffff\"") +
            event(1800, "Camera=\"1\"") +
            event(2200, "Camera=\"3\" Effect1=\"HMirror\"") +
            event(2600, "Camera=\"2\"") +
            event(3000, "Camera=\"1\" Effect1=\"Perspective\" PerspectiveX1=\"0.2\" PerspectiveY1=\"0.1\" "
                        "PerspectiveX2=\"0.9\" PerspectiveY2=\"0.2\" PerspectiveX3=\"0.8\" "
                        "PerspectiveY3=\"0.9\" PerspectiveX4=\"0.1\" PerspectiveY4=\"0.8\""));
}

bool HaveMelt() { return std::system("melt --version >/dev/null 2>&1") == 0; }

// The frames of a video (or of numbered pictures) as 24-bit RGB, through the ffmpeg command line.
std::vector<std::vector<uint8_t>> Frames(const std::string& input_options, const std::string& name)
{
    const std::string raw = (ProcessFolder() / (name + ".rgb")).string();
    const std::string command = "ffmpeg -nostdin -v error -y " + input_options +
                                " -f rawvideo -pix_fmt rgb24 " + Quote(raw);
    // An ASSERT_ macro cannot be used in a function that returns a value, so a failed conversion
    // is only recorded here; the caller's check of the frame count stops the test.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const std::string bytes = ReadAll(raw);
    // Raw RGB has no header and no padding: a frame is 160 x 120 x 3 = 57600 bytes. Nothing in the
    // raw file tells its size, so the input pictures must have exactly these dimensions.
    const size_t frame = size_t(kWidth) * kHeight * 3;
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at + frame <= bytes.size(); at += frame)
        frames.emplace_back(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + frame));
    return frames;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // The mean of the squared byte differences, turned into decibels. The first picture must not
    // be empty and the second must be at least as long. The limit of 35 used below means a mean
    // square near 20.6, or about 4.5 levels out of 255.
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    // Identical pictures would divide by zero, so they get a fixed value above the limit the tests
    // ask for.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Frames whose picture differs much from the one before.
std::vector<int> Cuts(const std::vector<std::vector<uint8_t>>& frames)
{
    std::vector<int> cuts;
    for (size_t n = 1; n < frames.size(); ++n) {
        double sum = 0;
        for (size_t i = 0; i < frames[n].size(); ++i)
            sum += std::abs(int(frames[n][i]) - int(frames[n - 1][i]));
        // The mean change per byte must stay under 20 while a pattern moves within a shot and
        // exceed it between shots. The number kept is the first frame of the new picture, so frame
        // 0 is never a cut.
        if (sum / double(frames[n].size()) > 20)
            cuts.push_back(int(n));
    }
    return cuts;
}

struct Render {
    std::string project;
    std::vector<std::vector<uint8_t>> montavo, melt;
};

// Montavo's render and melt's render of the exported project, made once.
const Render& Rendered()
{
    // The first test to call this pays for both renders and the later one reuses them. The files
    // they leave in the process folder, melt.mkv among them, are read again by the sound test.
    static const Render render = [] {
        Render r;
        const std::string document = Edit();
        const std::string frames = (ProcessFolder() / "export-frames").string();
        const CliRun montavo = RunCli("render " + Quote(document) + " --frames " + Quote(frames));
        EXPECT_EQ(montavo.status, 0) << montavo.err;
        r.project = (ProcessFolder() / "export.mlt").string();
        // This must follow the render: the decisions come from export-frames.txt, which no other
        // step here writes. Both sides then show the same decisions, and a difference in the
        // pictures comes from the export or from melt.
        const CliRun exported = RunCli("export " + Quote(document) + " --format mlt -o " +
                                       Quote(r.project) + " --decisions " + Quote(frames + ".txt"));
        EXPECT_EQ(exported.status, 0) << exported.err;
        EXPECT_EQ(exported.out, "");
        r.montavo = Frames("-framerate 25 -i " + Quote(frames + "/frame%06d.bmp"), "montavo");
        const std::string video = (ProcessFolder() / "melt.mkv").string();
        // A lossless codec in an RGB pixel format keeps compression and colour subsampling out of
        // the comparison, and uncompressed sound does the same for the tone's energy.
        const std::string command = "melt -quiet " + Quote(r.project) + " -consumer " +
                                    Quote("avformat:" + video) +
                                    " vcodec=ffv1 pix_fmt=bgr0 acodec=pcm_s16le >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        r.melt = Frames("-i " + Quote(video), "melt");
        return r;
    }();
    return render;
}

TEST(CliExport, MeltRendersTheProjectAsMontavoRendersTheEdit)
{
    // The check comes before Rendered(), which would otherwise run melt and record failures on a
    // machine without it.
    if (!HaveMelt())
        GTEST_SKIP() << "melt is not installed (tools/install-deps installs it)";
    const Render& r = Rendered();
    ASSERT_EQ(r.montavo.size(), size_t(kFrames));
    ASSERT_EQ(r.melt.size(), r.montavo.size());

    // Plain shots (a frame's margin at each cut) look the same.
    struct Range {
        int first, last;
    };
    // These are the shots of frames 0 to 14, 45 to 54 and 65 to 74, less a frame beside each cut.
    // The zoom, the inset and the board are held to no limit here, since they resample and the two
    // programs' filters may differ.
    for (const Range& range : {Range{0, 13}, Range{46, 53}, Range{66, 73}})
        for (int n = range.first; n <= range.last; ++n)
            EXPECT_GE(Psnr(r.melt[size_t(n)], r.montavo[size_t(n)]), 35.0) << "frame " << n;
    // So do the fade and the mirror, which take no resampling.
    for (int n = 36; n <= 43; ++n)
        EXPECT_GE(Psnr(r.melt[size_t(n)], r.montavo[size_t(n)]), 35.0) << "frame " << n;
    for (int n = 56; n <= 63; ++n)
        EXPECT_GE(Psnr(r.melt[size_t(n)], r.montavo[size_t(n)]), 35.0) << "frame " << n;

    // The cuts fall on the same frames.
    const std::vector<int> expected = Cuts(r.montavo), cuts = Cuts(r.melt);
    // Pinning Montavo's own cuts first shows that the detector found all seven changes; otherwise
    // two empty lists would agree. The first is 600 ms / 40 ms = frame 15.
    EXPECT_EQ(expected, (std::vector<int>{15, 25, 35, 45, 55, 65, 75}));
    ASSERT_EQ(cuts.size(), expected.size());
    for (size_t i = 0; i < cuts.size(); ++i)
        EXPECT_LE(std::abs(cuts[i] - expected[i]), 1) << "cut " << i;
}

TEST(CliExport, TheProjectHoldsTheSoundAndTheBoardFilter)
{
    if (!HaveMelt())
        GTEST_SKIP() << "melt is not installed";
    const Render& r = Rendered();
    const std::string project = ReadAll(r.project);
    EXPECT_NE(project.find("<track producer=\"sound\" hide=\"video\"/>"), std::string::npos);
    // The pipeline's status is grep's, so the filter is required in the project only where this
    // melt has the plugin.
    if (std::system("melt -query filter=frei0r.c0rners 2>/dev/null | grep -q 'identifier: frei0r.c0rners'") == 0) {
        EXPECT_NE(project.find("frei0r.c0rners"), std::string::npos);
    }
    // The tone of camera 1 is in melt's render.
    const std::string pcm = (ProcessFolder() / "melt.pcm").string();
    const std::string command = "ffmpeg -nostdin -v error -y -i " +
                                Quote((ProcessFolder() / "melt.mkv").string()) +
                                " -map 0:a -ac 1 -f s16le " + Quote(pcm);
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string samples = ReadAll(pcm);
    double energy = 0;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        // The samples are little-endian. The casts to uint8_t stop a negative char from spreading
        // its sign over the other byte: 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives -1.
        const int16_t s = int16_t(uint8_t(samples[i]) | (uint8_t(samples[i + 1]) << 8));
        energy += double(s) * s;
    }
    // Three seconds of mono 16-bit sound at 48 kHz are 288000 bytes; the edit lasts 3.6 s, which
    // leaves room for a little padding or loss at the ends.
    EXPECT_GT(samples.size(), 48000u * 2 * 3);
    // A mean square of 1e6 is a root mean square of 1000 out of 32767, far above the noise of a
    // silent track.
    EXPECT_GT(energy / double(samples.size() / 2), 1e6);
}

TEST(CliExport, TheRulesRunGivesTheProjectOfItsResultList)
{
    // In the mode pregenerated the run replays the document: the same decisions.
    const std::string document = Edit();
    const std::string list = (ProcessFolder() / "export-run.txt").string();
    const CliRun decided = RunCli("decide --mode pregenerated " + Quote(document) + " --result " + Quote(list));
    ASSERT_EQ(decided.status, 0) << decided.err;
    const std::string from_list = (ProcessFolder() / "from-list.mlt").string();
    const std::string from_run = (ProcessFolder() / "from-run.mlt").string();
    ASSERT_EQ(RunCli("export --mode pregenerated " + Quote(document) + " --format mlt -o " +
                     Quote(from_list) + " --decisions " + Quote(list)).status, 0);
    // Without --decisions the export decides for itself. Its project must match, byte for byte,
    // the one made from the list that decide wrote above.
    const CliRun run = RunCli("export --mode pregenerated " + Quote(document) + " --format mlt -o " + Quote(from_run));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadAll(from_run), ReadAll(from_list));
    EXPECT_NE(run.err.find("8 shots on 90 frames"), std::string::npos) << run.err;
}

// A CMX 3600 reader: event lines, their numbers, reels, kinds and timecodes.
struct EdlEvent {
    int number;
    std::string reel, channel, kind;
    // All four are frame numbers, and an out is the frame after the last one shown, so out less in
    // is the length.
    int src_in, src_out, rec_in, rec_out;
};

int Frame(const std::string& timecode)
{
    int h = 0, m = 0, s = 0, f = 0;
    EXPECT_EQ(std::sscanf(timecode.c_str(), "%d:%d:%d:%d", &h, &m, &s, &f), 4) << timecode;
    EXPECT_LT(f, 25);
    // Plain non-drop counting at 25: 00:00:01:15 is 1 x 25 + 15 = 40.
    return ((h * 60 + m) * 60 + s) * 25 + f;
}

std::vector<EdlEvent> ReadEdl(const std::string& text)
{
    // The kind is C for a cut, or D with a length in frames for a dissolve. The whole line must
    // match, so a wrong column gap or stray text fails.
    const std::regex event(R"(^(\d{3})  (\S{1,8}) +(V|AA) +(C|D +\d{3}) +(\d\d:\d\d:\d\d:\d\d) (\d\d:\d\d:\d\d:\d\d) (\d\d:\d\d:\d\d:\d\d) (\d\d:\d\d:\d\d:\d\d)$)");
    std::vector<EdlEvent> events;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line.rfind("TITLE: ", 0), 0u) << line;
    std::getline(lines, line);
    EXPECT_EQ(line, "FCM: NON-DROP FRAME");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (line.empty() || line[0] == '*')
            continue;
        if (!std::regex_match(line, m, event)) {
            ADD_FAILURE() << "not an event line: " << line;
            continue;
        }
        events.push_back({std::stoi(m[1]), m[2], m[3], m[4], Frame(m[5]), Frame(m[6]), Frame(m[7]), Frame(m[8])});
    }
    return events;
}

TEST(CliExport, TheEdlIsContiguousWithOneReelPerCamera)
{
    const std::string document = Edit();
    const std::string edl = (ProcessFolder() / "export.edl").string();
    const CliRun run = RunCli("export --mode pregenerated " + Quote(document) + " --format edl -o " + Quote(edl));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<EdlEvent> events = ReadEdl(ReadAll(edl));
    ASSERT_FALSE(events.empty());
    int number = 0, recorded = 0;
    std::vector<std::string> reels;
    // The sound: one event on both audio channels, camera 1's throughout.
    ASSERT_EQ(events.back().channel, "AA");
    EXPECT_EQ(events.back().reel, "CAM1");
    EXPECT_EQ(events.back().rec_in, 0);
    EXPECT_EQ(events.back().rec_out, kFrames);
    EXPECT_EQ(events.back().src_out - events.back().src_in, kFrames);
    // The last event is the sound, which spans the whole edit and would break the running count of
    // the picture events.
    for (const EdlEvent& e : std::vector<EdlEvent>(events.begin(), events.end() - 1)) {
        // A dissolve repeats its event's number after the outgoing line.
        EXPECT_EQ(e.number, e.kind[0] == 'D' ? number : number + 1);
        number = e.number;
        EXPECT_TRUE(e.reel == "CAM1" || e.reel == "CAM2" || e.reel == "CAM3" || e.reel == "BL") << e.reel;
        EXPECT_EQ(e.rec_in, recorded) << "event " << e.number;
        // Equal lengths on both sides mean that no event changes the speed of its source.
        EXPECT_EQ(e.src_out - e.src_in, e.rec_out - e.rec_in) << "event " << e.number;
        recorded = e.rec_out;
        reels.push_back(e.reel);
    }
    EXPECT_EQ(recorded, kFrames);
    // One line for each event of Edit(). The zoom and the inset keep CAM2 as two events, and the
    // steady half fade is a plain CAM3 line, not a dissolve.
    EXPECT_EQ(reels, (std::vector<std::string>{"CAM1", "CAM2", "CAM2", "CAM3", "CAM1", "CAM3", "CAM2", "CAM1"}));
}

TEST(CliExport, WrongUseAndBadResultLists)
{
    const std::string document = Edit();
    const std::string out = (ProcessFolder() / "wrong.mlt").string();
    struct Case {
        std::string arguments;
        // The cases expect 2 for a wrong command line and 1 for a file that cannot be read,
        // understood or written.
        int status;
        std::string message;
    };
    const std::string bad = WriteFile("bad-list.txt", "event_output(0, [(camera, 1)]).\nevent_output(40, [(camera\n");
    for (const Case& c : std::vector<Case>{
             {Quote(document) + " -o " + Quote(out), 2, "--format is required"},
             {Quote(document) + " --format xml -o " + Quote(out), 2, "--format must be mlt, kdenlive, otio or edl, not 'xml'"},
             {Quote(document) + " --format edl", 2, "-o OUT is required"},
             {Quote(document) + " --format edl -o " + Quote(out) + " --fps 25df", 2, "--fps must be a frame rate"},
             {Quote(document) + " --format edl -o " + Quote(out) + " --reel-names tape", 2,
              "--reel-names must be cam or ax, not 'tape'"},
             {Quote(document) + " --format mlt -o " + Quote(out) + " --decisions " + Quote(bad), 1,
              bad + ": line 2: not an Output fact"},
             {Quote(document) + " --format mlt -o " + Quote(out) + " --decisions /nonexistent/list.txt", 1,
              "/nonexistent/list.txt: could not read the result list"},
             {Quote(document) + " --format mlt -o /nonexistent/dir/out.mlt --mode pregenerated", 1,
              "/nonexistent/dir/out.mlt: could not write the project"}}) {
        const CliRun run = RunCli("export " + c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Errors belong on the error stream alone, so that output piped to another program stays
        // free of them.
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
