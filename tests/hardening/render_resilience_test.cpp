// The render survives damaged media and failures of its output, keeps its decisions, and
// ends (with the status it documents) where a user expects it to.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/hardening/limited_run.h"
#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;
using clirun::ProcessFolder;
using clirun::Quote;
using clirun::ReadAll;
using clirun::Shell;
using clirun::WriteFile;

// A document of sources (each a <Source> element's attributes and file) and nothing else.
std::string Document(const std::string& name, const std::vector<std::pair<std::string, std::string>>& sources)
{
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AVEvents>\n<EventTypes>\n"
        "<Type><ID>1</ID><Name>Output</Name></Type>\n</EventTypes>\n<File>\n"
        "<TimeFormat>Milliseconds</TimeFormat>\n";
    for (const auto& [attributes, file] : sources)
        xml += "<Source Camera=\"1\" " + attributes + ">" + file + "</Source>\n";
    xml += "</File>\n</AVEvents>\n";
    return WriteFile(name, xml);
}

// Six seconds of MPEG-4 pictures (decoded by FFmpeg) with sound in an AVI.
const std::string& Camera()
{
    static const std::string path = [] {
        const std::string file = (ProcessFolder() / "camera.avi").string();
        Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi "
              "-i sine=frequency=440:sample_rate=48000 -t 6 -c:v mpeg4 -q:v 3 -c:a pcm_s16le " +
              Quote(file));
        return file;
    }();
    return path;
}

// The camera with a third of its bytes, from one third on, overwritten by noise.
const std::string& DamagedCamera()
{
    static const std::string path = [] {
        std::string bytes = ReadAll(Camera());
        std::mt19937 noise(7);
        const size_t from = bytes.size() / 3, count = bytes.size() / 10;
        for (size_t i = from; i < from + count && i < bytes.size(); ++i)
            bytes[i] = char(noise());
        return WriteFile("damaged.avi", bytes);
    }();
    return path;
}

// Frame count of a media file as ffprobe counts its decoded pictures.
int FrameCount(const std::string& file)
{
    const std::string list = (ProcessFolder() / "count.txt").string();
    std::system(("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                 "stream=nb_read_frames -of csv=p=0 " + Quote(file) + " > " + Quote(list))
                    .c_str());
    return std::atoi(ReadAll(list).c_str());
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(RenderResilience, ADamagedStretchShowsTheLastGoodPictureAndTheRenderGoesOn)
{
    const std::string document = Document("damaged.xml", {{"", DamagedCamera()}});
    const std::string out = (ProcessFolder() / "damaged.mp4").string();
    const limited::Run run = limited::RunCli({"render", document, "-o", out});
    ASSERT_EQ(run.status, 0) << limited::Describe(run);
    // Reported once for the source, whatever number of frames it spoils.
    EXPECT_EQ(Count(run.err, "could not be read"), 1u) << run.err;
    EXPECT_NEAR(FrameCount(out), 150, 2);
    EXPECT_TRUE(fs::exists(out + ".txt"));
}

TEST(RenderResilience, AFailingOutputStillWritesTheResultList)
{
    const std::string document = Document("loop-until.xml", {{"Loop=\"1\"", Camera()}});
    const fs::path folder = ProcessFolder() / "full";
    fs::create_directories(folder);
    const std::string out = (folder / "full.mp4").string();
    limited::Limits limits;
    limits.file_bytes = 64 * 1024;  // the video outgrows it, the result list does not
    const limited::Run run =
        limited::RunCli({"render", "--until", "20000", document, "-o", out}, limits);
    EXPECT_EQ(run.status, 1) << limited::Describe(run);
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    ASSERT_TRUE(fs::exists(out + ".txt")) << run.err;
}

TEST(RenderResilience, OnlyLoopingSourcesNeedAnEnd)
{
    const std::string document = Document("loop.xml", {{"Loop=\"1\"", Camera()}});
    const std::string out = (ProcessFolder() / "loop.mp4").string();
    limited::Run run = limited::RunCli({"render", document, "-o", out});
    EXPECT_EQ(run.status, 1) << limited::Describe(run);
    EXPECT_NE(run.err.find("no source with pictures ends; --until sets an end"), std::string::npos) << run.err;

    run = limited::RunCli({"render", "--until", "8000", document, "-o", out});
    ASSERT_EQ(run.status, 0) << limited::Describe(run);
    EXPECT_NEAR(FrameCount(out), 200, 2);  // past the six seconds of the loop
}

// The time in seconds of the first video frame brighter than mid-grey and of the first
// sound sample above a third of full scale in a media file.
std::pair<double, double> FlashAndClick(const std::string& file)
{
    const std::string video = (ProcessFolder() / "flash.gray").string();
    const std::string sound = (ProcessFolder() / "click.pcm").string();
    Shell("ffmpeg -nostdin -v error -y -i " + Quote(file) +
          " -vf scale=16:12 -f rawvideo -pix_fmt gray " + Quote(video) +
          " -f s16le -ac 1 -ar 48000 " + Quote(sound));
    const std::string pictures = ReadAll(video), samples = ReadAll(sound);
    double flash = -1, click = -1;
    for (size_t frame = 0; frame * 192 + 192 <= pictures.size() && flash < 0; ++frame) {
        long sum = 0;
        for (size_t i = 0; i < 192; ++i)
            sum += uint8_t(pictures[frame * 192 + i]);
        if (sum / 192 > 128)
            flash = frame / 25.0;
    }
    for (size_t i = 0; i + 1 < samples.size() && click < 0; i += 2) {
        const int16_t sample = int16_t(uint8_t(samples[i]) | uint8_t(samples[i + 1]) << 8);
        if (std::abs(int(sample)) > 10000)
            click = (i / 2) / 48000.0;
    }
    return {flash, click};
}

TEST(RenderResilience, ASourceOffsetDelaysItsSoundAsItsPictures)
{
    // A flash and a click together at 0.5 s of the recording.
    const std::string camera = (ProcessFolder() / "flash.mkv").string();
    Shell("ffmpeg -nostdin -v error -y -f lavfi -i "
          "\"color=black:size=64x48:rate=25,drawbox=color=white:thickness=fill:enable='between(t,0.5,0.58)'\" "
          "-f lavfi -i \"aevalsrc='if(between(t,0.5,0.52),0.9*sin(2*PI*1000*t),0)':s=48000\" "
          "-t 3 -c:v libx264 -preset ultrafast -qp 0 -c:a pcm_s16le " + Quote(camera));
    auto render = [&](const std::string& name, const std::string& attributes) {
        const std::string document = Document(name + ".xml", {{attributes, camera}});
        const std::string out = (ProcessFolder() / (name + ".mkv")).string();
        const limited::Run run = limited::RunCli({"render", "--until", "4000", document, "-o", out});
        EXPECT_EQ(run.status, 0) << limited::Describe(run);
        return FlashAndClick(out);
    };
    const auto [flash, click] = render("plain", "");
    const auto [later_flash, later_click] = render("offset", "Offset=\"1000\"");
    ASSERT_GE(flash, 0.4);
    ASSERT_GE(click, 0.4);
    EXPECT_NEAR(later_flash - flash, 1.0, 0.045);
    EXPECT_NEAR(later_click - click, 1.0, 0.045);
}

TEST(RenderResilience, FurtherSignalsDuringTheStopKeepStatusOne)
{
    const std::string document = Document("signals.xml", {{"Loop=\"1\"", Camera()}});
    const std::string out = (ProcessFolder() / "signals.mp4").string();
    const limited::Run run = limited::RunCli(
        {"render", "--until", "36000000", document, "-o", out}, {}, [&](pid_t pid) {
            // Once it runs (the engine has started), one interrupt, then a stream of
            // terminations through the orderly stop until the process is gone.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            kill(pid, SIGINT);
            for (int i = 0; i < 4000; ++i) {
                siginfo_t info{};
                if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    info.si_pid == pid)
                    break;  // ended; Wait collects it
                kill(pid, SIGTERM);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    EXPECT_EQ(run.status, 1) << limited::Describe(run);
    EXPECT_TRUE(fs::exists(out + ".txt"));
}

}  // namespace

namespace {

void Put32(std::string& bytes, size_t at, uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        bytes[at + size_t(k)] = char(value >> (8 * k));
}

// A 24-bit bitmap of one grey.
std::string GreyBitmap(const std::string& name, int width, int height)
{
    std::string bytes(54, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    const size_t row = (size_t(width) * 3 + 3) & ~size_t(3);
    Put32(bytes, 2, uint32_t(54 + row * size_t(height)));
    Put32(bytes, 10, 54);
    Put32(bytes, 14, 40);
    Put32(bytes, 18, uint32_t(width));
    Put32(bytes, 22, uint32_t(height));
    bytes[26] = 1;
    bytes[28] = 24;
    bytes.append(row * size_t(height), char(0x80));
    return WriteFile(name, bytes);
}

// Two hours of silent 48 kHz stereo sound as a WAV file (sparse: it takes no disk).
std::string LongWave()
{
    const uint32_t data = 2u * 3600 * 48000 * 4;
    std::string bytes(44, '\0');
    bytes.replace(0, 4, "RIFF");
    Put32(bytes, 4, 36 + data);
    bytes.replace(8, 8, "WAVEfmt ");
    Put32(bytes, 16, 16);
    bytes[20] = 1;  // PCM
    bytes[22] = 2;  // channels
    Put32(bytes, 24, 48000);
    Put32(bytes, 28, 48000 * 4);
    bytes[32] = 4;
    bytes[34] = 16;
    bytes.replace(36, 4, "data");
    Put32(bytes, 40, data);
    const std::string path = WriteFile("long.wav", bytes);
    EXPECT_EQ(truncate(path.c_str(), off_t(44) + data), 0);
    return path;
}

}  // namespace

TEST(RenderResilience, APictureLateInALongRecordingKeepsNoSound)
{
    const std::string document = Document("long.xml", {{"", LongWave()}});
    const std::string out = (ProcessFolder() / "late.bmp").string();
    limited::Limits limits;
    limits.memory_bytes = rlim_t{768} << 20;  // the sound up to then takes 1.3 GB
    const limited::Run run = limited::RunCli(
        {"compose", document, "--at", "7000000", "--size", "64x48", "--set", "Camera=1", "-o", out},
        limits);
    EXPECT_EQ(run.status, 0) << limited::Describe(run);
}

TEST(RenderResilience, AZoomFarOutIsBoundByTheWindowsArea)
{
    const std::string document = Document("zoom.xml", {{"", GreyBitmap("grey.bmp", 640, 480)}});
    auto compose = [&](const std::string& ratio) {
        const std::string out = (ProcessFolder() / ("zoom-" + ratio + ".bmp")).string();
        const limited::Run run = limited::RunCli(
            {"compose", document, "--at", "0", "--set", "Camera=1", "--set", "EffectL1=ZoomL1",
             "--set", "ZoomL1Ratio=" + ratio, "--set", "ZoomL1CenterX=0.5", "--set",
             "ZoomL1CenterY=0.5", "-o", out});
        EXPECT_EQ(run.status, 0) << ratio << ": " << limited::Describe(run);
        return ReadAll(out);
    };
    // Windows of 25600 x 19200 and 32000 x 24000 pixels: both refused, the camera as it is.
    const std::string plain = compose("1");
    EXPECT_TRUE(compose("0.025") == plain);
    EXPECT_TRUE(compose("0.02") == plain);
    EXPECT_FALSE(compose("0.5") == plain);  // a window that is made
}
