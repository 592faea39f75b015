// Streaming the live edit: one encoding muxed to a recording, an RTMP server on loopback
// (nginx with its RTMP module, started and stopped here) and an HLS playlist.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/live/live_support.h"
#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;
using clirun::Quote;
using live::FreePort;
using live::Probe;
using live::RtmpServer;

std::string Document() { return live::CameraDocument("camera", 1); }

TEST(Streaming, OneEncodingGoesToARecordingAnRtmpServerAndAnHlsPlaylist)
{
    const fs::path folder = clirun::TestFolder();
    const std::string document = Document();
    const std::string recording = (folder / "recording.mp4").string();
    fs::create_directories(folder / "hls");
    const std::string playlist = (folder / "hls" / "live.m3u8").string();
    {
        RtmpServer server(folder / "server");
        ASSERT_TRUE(server.Listening());
        const std::string url = server.Url();
        const clirun::CliRun run = clirun::RunCli(
            "render --quiet --live --mode rt --step 40 --keyframe-interval 0.4 " + Quote(document) +
            " -o " + Quote(recording) + " -o " + Quote(url) + " -o " + Quote(playlist) +
            " --result " + Quote((folder / "result.txt").string()));
        ASSERT_EQ(run.status, 0) << run.err;
    }
    // The edit is 25 pictures at 25 a second, in each output.
    for (const std::string& media : {recording, (folder / "server" / "test.flv").string(), playlist}) {
        EXPECT_EQ(Probe(media, "nb_read_frames"), "25") << media;
        EXPECT_EQ(Probe(media, "avg_frame_rate"), "25/1") << media;
    }
    EXPECT_EQ(std::system(("ffmpeg -nostdin -v error -i " + Quote(playlist) + " -f null -").c_str()), 0);
}

// A stream that cannot be reached is tried again while the rest goes on, whichever output it
// is; a file that cannot be created fails the render at once, whichever output it is.
TEST(Streaming, ARefusingServerIsSaidOnceAndAFileThatCannotBeMadeFailsTheRender)
{
    const fs::path folder = clirun::TestFolder();
    const std::string document = Document();
    const std::string recording = (folder / "recording.mp4").string();
    // Nothing listens on the port.
    const std::string refused = "rtmp://127.0.0.1:" + std::to_string(FreePort()) + "/live/test";
    const std::string nowhere = (folder / "missing" / "recording.mp4").string();
    struct Case {
        std::vector<std::string> outputs;
        int status;
        std::string said;  // on standard error, once
    };
    for (const Case& c : {Case{{recording, refused}, 0, refused + ": could not connect"},
                          Case{{refused, recording}, 0, refused + ": could not connect"},
                          Case{{nowhere, refused}, 1, nowhere + ": could not create the file"},
                          Case{{recording, nowhere}, 1, nowhere + ": could not create the file"}}) {
        std::string outputs;
        for (const std::string& output : c.outputs)
            outputs += " -o " + Quote(output);
        fs::remove(recording);
        const clirun::CliRun run = clirun::RunCli("render --quiet --live --mode rt --step 40 " + Quote(document) +
                                                  outputs + " --result " + Quote((folder / "result.txt").string()));
        SCOPED_TRACE(outputs);
        EXPECT_EQ(run.status, c.status) << run.err;
        const std::size_t at = run.err.find(c.said);
        EXPECT_NE(at, std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(c.said, at + 1), std::string::npos) << run.err;
        if (c.status == 0) {
            EXPECT_EQ(Probe(recording, "nb_read_frames"), "25");
            EXPECT_NE(run.err.find("trying again", at), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err.find("trying again"), std::string::npos) << run.err;
        }
    }
}

}  // namespace
