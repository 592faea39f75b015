// What a receiver gets of a live stream is the edit: nginx on loopback receives it over RTMP,
// ffmpeg over SRT (as the listener), UDP and RTP, and what they keep has the edit's pictures,
// as many as the edit has and those of the same decisions rendered as frames, with the sound
// in time.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/live/live_support.h"
#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;
using clirun::Quote;
using live::Output;
using live::Probe;

constexpr int kRate = 8000;  // of the sound compared

// The sound of a media file as mono samples at kRate.
std::vector<std::int16_t> Sound(const std::string& media, const fs::path& raw)
{
    Output("ffmpeg -nostdin -v error -y -i " + Quote(media) + " -vn -ac 1 -ar " + std::to_string(kRate) +
           " -f s16le " + Quote(raw.string()));
    std::ifstream file(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Seconds from the first picture of a media file to its first sound.
double SoundStart(const std::string& media)
{
    return std::atof(Probe(media, "start_time", "a:0").c_str()) - std::atof(Probe(media, "start_time", "v:0").c_str());
}

// How much later the sound of received plays than that of reference, each counted from its
// first picture: the peak of their cross-correlation, in milliseconds.
double SoundLagMs(const std::string& received, const std::string& reference, const fs::path& folder)
{
    const std::vector<std::int16_t> r = Sound(received, folder / "received.raw");
    const std::vector<std::int16_t> s = Sound(reference, folder / "reference.raw");
    const int window = kRate / 5;  // 200 ms each way
    const std::size_t length = std::min<std::size_t>({r.size(), s.size(), std::size_t(3 * kRate)});
    if (length < std::size_t(2 * window))
        return 1e9;
    double best = -1e300;
    int best_shift = 0;
    for (int shift = -window; shift <= window; ++shift) {
        double sum = 0;
        for (std::size_t k = std::size_t(window); k + std::size_t(window) < length; ++k)
            sum += double(r[k]) * double(s[std::size_t(std::ptrdiff_t(k) + shift)]);
        if (sum > best) {
            best = sum;
            best_shift = shift;
        }
    }
    // r[k] sounds as s[k + shift]: received at its time k, the reference at k + shift.
    return (SoundStart(reference) - SoundStart(received) + double(best_shift) / kRate) * 1000;
}

// The mean PSNR of the luma of received's pictures against the numbered frames, in order.
double PicturePsnr(const std::string& received, const fs::path& frames)
{
    const std::string text =
        Output("ffmpeg -nostdin -v info -i " + Quote(received) + " -framerate 25 -i " +
               Quote((frames / "frame%06d.bmp").string()) +
               " -lavfi \"[0:v]setpts=PTS-STARTPTS,format=yuv420p[a];[1:v]setpts=PTS-STARTPTS,"
               "format=yuv420p[b];[a][b]psnr\" -f null - 2>&1");
    const std::size_t at = text.find("y:", text.find("PSNR"));
    return at == std::string::npos ? 0 : std::atof(text.c_str() + at + 2);
}

TEST(Received, RtmpSrtUdpAndRtpCarryTheEditsPicturesAndSoundInTime)
{
    const fs::path folder = clirun::TestFolder();
    const std::string document = live::CameraDocument("received", 4, "160x120");
    const std::string camera = (clirun::ProcessFolder() / "received.mp4").string();
    struct Case {
        std::string name;
        std::vector<std::string> listen;  // how ffmpeg receives
        std::string send;                 // where the render streams to
    };
    std::vector<Case> cases;
    for (const std::string name : {"srt", "udp", "rtp"}) {
        // RTP on an even port, its control on the odd one after.
        int port = live::FreePort(SOCK_DGRAM);
        while (port % 2)
            port = live::FreePort(SOCK_DGRAM);
        const std::string at = "127.0.0.1:" + std::to_string(port);
        std::vector<std::string> listen = {"-i", name + "://" + at + (name == "srt" ? "?mode=listener" : "?timeout=2000000")};
        if (name == "rtp") {
            // MPEG-TS in RTP, payload type 33.
            const std::string sdp = (folder / "rtp.sdp").string();
            std::ofstream(sdp) << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=live\nc=IN IP4 127.0.0.1\nt=0 0\nm=video "
                               << port << " RTP/AVP 33\na=rtpmap:33 MP2T/90000\n";
            listen = {"-protocol_whitelist", "file,rtp,udp", "-i", sdp};
        }
        cases.push_back({name, listen, name + "://" + at});
    }
    // RTMP: nginx keeps what it receives.
    cases.push_back({"rtmp", {}, {}});
    const fs::path frames = folder / "frames";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string result = (folder / (c.name + ".txt")).string();
        std::optional<live::Receiver> receiver;
        std::optional<live::RtmpServer> server;
        std::string send = c.send, received;
        if (c.name == "rtmp") {
            server.emplace(folder / "rtmp");
            send = server->Url();
            received = server->Recording();
        } else {
            receiver.emplace(c.listen, (folder / (c.name + ".ts")).string(),
                             std::atoi(c.send.substr(c.send.rfind(':') + 1).c_str()));
            received = receiver->File();
        }
        const clirun::CliRun run = clirun::RunCli("render --quiet --live --mode rt --step 40 --keyframe-interval 0.4 " +
                                                  Quote(document) + " -o " + Quote(send) + " --result " + Quote(result));
        ASSERT_EQ(run.status, 0) << run.err;
        // SRT tells its end, UDP's receiver waits 2 s for more; RTP's is stopped a second after.
        if (receiver)
            receiver->Finish(std::chrono::milliseconds(c.name == "rtp" ? 1000 : 5000));
        else
            server->Stop(SIGQUIT);
        if (!fs::exists(frames)) {
            const clirun::CliRun reference = clirun::RunCli("render --quiet --decisions " + Quote(result) + " " +
                                                            Quote(document) + " --frames " + Quote(frames.string()));
            ASSERT_EQ(reference.status, 0) << reference.err;
        }
        const int pictures = std::atoi(Probe(received, "nb_read_frames").c_str());
        EXPECT_NEAR(pictures, 100, 1) << clirun::ReadAll(received + ".log");
        EXPECT_EQ(Probe(received, "r_frame_rate"), "25/1");
        EXPECT_GE(PicturePsnr(received, frames), 35.0);
        EXPECT_LT(std::abs(SoundLagMs(received, camera, folder)), 40.0);
    }
}

}  // namespace
