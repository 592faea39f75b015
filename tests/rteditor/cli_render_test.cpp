// montavo-cli render, run as a program: the file holds the pictures the editor composes.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cli_fixture.h"
#include "editor/rteditor.h"
#include "imaging/img.h"
#include "media/bmpfile.h"
#include "media/fffile.h"

namespace {

using namespace clifixture;

// Camera 1 plain red, camera 2 a test pattern with a tone; camera 2 with camera 1 as a
// picture-in-picture from 1000 ms on.
std::string Replay()
{
    const std::string one = MakeCamera("red.mp4", "color=c=red:size=64x48:rate=25", 0);
    const std::string two = MakeCamera("pattern.mp4", "testsrc2=size=64x48:rate=25", 440);
    // At 40 ms a step the change at 1000 ms falls on picture 25: pictures 0 to 24 are plain red,
    // 25 to 49 the pattern with the red inset.
    return MakeDocument(
        "render.xml", {{1, one}, {2, two}},
        "<Event><ID>1</ID><Time>0</Time><Parameters Camera=\"1\"/></Event>\n"
        "<Event><ID>1</ID><Time>1000</Time><Parameters Camera=\"2\" EffectL1=\"PIPL1\" "
        "PIPL1Camera=\"1\" PIPL1CenterX=\"0.75\" PIPL1CenterY=\"0.75\" PIPL1Ratio=\"0.3\"/></Event>\n");
}

// The pictures the editor composes for the document, as the render loop takes them: the
// first queue-length steps show times before 0 and are left out.
std::vector<std::vector<uint8_t>> Composed(const std::string& document, int queue)
{
    TRTEditor editor;
    editor.OpenDocument(document);
    editor.Initialize(TRTEditor::ModePregenerated, 40, queue, 0, true, true, 0, 0);
    // With a queue of 2 the loop makes 52 steps and drops the first two pictures, which leaves 50,
    // one for each frame of the two seconds.
    std::vector<std::vector<uint8_t>> pictures;
    // Two seconds at 25 frames per second, plus the steps the decisions lag by.
    for (int n = 0; n < 50 + queue; ++n) {
        editor.Step(false, false);
        // The picture is taken out before the test that skips it, so that each step gives up its
        // own picture and the later ones keep their places.
        std::unique_ptr<TImg> picture = editor.PopPicture();
        if (n < queue)
            continue;
        // Rows are copied one at a time because Stride may differ from the width in bytes. The
        // copy has no gaps: 64 x 48 pixels of 4 bytes make 12288 bytes. It is also needed because
        // the picture is freed at the end of each pass.
        std::vector<uint8_t> bytes(size_t(picture->Width) * 4 * size_t(picture->Height));
        for (int y = 0; y < picture->Height; ++y)
            std::copy_n(picture->Data + ptrdiff_t(y) * picture->Stride, size_t(picture->Width) * 4,
                        bytes.data() + size_t(y) * size_t(picture->Width) * 4);
        pictures.push_back(std::move(bytes));
    }
    return pictures;
}

// The mean runs over the first three bytes of each 4-byte pixel and leaves out the fourth. It goes
// from 0 to 255; a single pixel that is off by 30 in one channel gives 10. Both buffers must be
// packed without gaps between rows, and pixels must not be 0.
double MeanDifference(const uint8_t* a, const uint8_t* b, size_t pixels)
{
    double sum = 0;
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c)
            sum += std::abs(int(a[i * 4 + c]) - int(b[i * 4 + c]));
    return sum / double(pixels * 3);
}

TEST(CliRender, TheFileHoldsTheComposedPicturesAndTheSound)
{
    const std::string document = Replay();
    // The queue length has to be the one given to the command below, since both sides must compose
    // under the same settings.
    const std::vector<std::vector<uint8_t>> expected = Composed(document, 2);

    const std::string out = (ProcessFolder() / "replay.mp4").string();
    const CliRun run = RunCli("render --queue 2 " + Quote(document) + " -o " + Quote(out));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // The list is newest first, and the parameters keep the document's order with their names in
    // lower case.
    EXPECT_EQ(ReadAll(out + ".txt"),
              "event_output(1000, [(camera, 2), (effectl1, pipl1), (pipl1camera, 1), "
              "(pipl1centerx, 0.75), (pipl1centery, 0.75), (pipl1ratio, 0.3)]).\n"
              "event_output(0, [(camera, 1)]).\n");

    TFFFile file;
    file.Open(out, TAVFile::ModeRead, TAVFile::StreamVideo | TAVFile::StreamAudio, true);
    const TAVFile::TVideoFormat format = file.GetVideoFormat();
    EXPECT_EQ(format.Width, 64);
    EXPECT_EQ(format.Height, 48);
    EXPECT_EQ(double(format.Rate) / format.Scale, 25.0);
    // This must stop the test on failure, because the loop below asks the file for a frame at each
    // expected index.
    ASSERT_EQ(size_t(file.GetVideoLength()), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const uint8_t* frame = file.GetFrameAt(int(i));
        // Lossy coding (half-resolution colour at this tiny size) moves pixels a little; a
        // wrong picture (the other camera, a shift of one frame at the switch) differs by far
        // more.
        EXPECT_LT(MeanDifference(frame, expected[i].data(), 64 * 48), 12.0) << "frame " << i;
        // Where the next composed picture is far from this one, as at the cut from picture 24 to
        // 25, the coded frame must also be far from that next picture. This catches a file that
        // runs one frame early. The size test comes first so that nothing is read past the last
        // picture.
        if (i + 1 < expected.size() &&
            MeanDifference(expected[i].data(), expected[i + 1].data(), 64 * 48) > 40) {
            EXPECT_GT(MeanDifference(frame, expected[i + 1].data(), 64 * 48), 40.0) << "frame " << i;
        }
    }
    // The sound runs as long as the pictures (to within one coded block).
    const double seconds = expected.size() * 0.040;
    // The audio length is counted in samples, so dividing by the sample rate gives seconds; 50
    // pictures of 40 ms make 2.0.
    EXPECT_NEAR(file.GetAudioLength() / double(file.GetAudioFormat().SampleRate), seconds, 0.05);
}

TEST(CliRender, FramesAreExactlyTheComposedPictures)
{
    // The render reads its sources ahead; the editor here reads them step by step. At queue 0
    // only the shown camera is read, with a ring every camera every step.
    const std::string document = Replay();
    for (const int queue : {0, 1}) {
        SCOPED_TRACE("queue " + std::to_string(queue));
        const std::vector<std::vector<uint8_t>> expected = Composed(document, queue);
        const std::string folder = (ProcessFolder() / ("frames" + std::to_string(queue))).string();
        // The result list is put inside the frames folder, which the test does not create itself;
        // the render has to make it.
        const CliRun run = RunCli("render --queue " + std::to_string(queue) + " --result " +
                                  Quote(folder + "/list.txt") + " " + Quote(document) +
                                  " --frames " + Quote(folder));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(ReadAll(folder + "/list.txt").empty());

        TBMPFile frames;
        // Opening the first numbered picture opens the whole series, so the length is the number
        // of pictures and not 1.
        frames.Open(folder + "/frame000000.bmp", TAVFile::ModeRead, TAVFile::StreamVideo, true);
        ASSERT_EQ(size_t(frames.GetVideoLength()), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            // GetFrame takes no index and moves on by one picture per call, so it must be called
            // exactly once per pass.
            const uint8_t* frame = frames.GetFrame();
            // The pictures are stored without loss, so all four bytes of each pixel must agree,
            // where the coded file above is allowed a tolerance.
            EXPECT_EQ(std::vector<uint8_t>(frame, frame + expected[i].size()), expected[i])
                << "frame " << i;
        }
    }
}

TEST(CliRender, AnInterruptFinishesAPlayableFile)
{
    // Replayed decisions, and rules deciding ahead on their own thread.
    const std::string recorder = MONTAVO_SOURCE_DIR "/tests/rteditor/data/recorder.pl";
    for (const bool rules : {false, true}) {
        SCOPED_TRACE(rules ? "rules" : "replay");
        // Sources that loop never end: only the interrupt ends the run.
        const std::string document = Replay();
        {
            std::ifstream in(document);
            std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Eight is the length of "<Source ". The attribute goes in right after it, giving
            // <Source Loop="1" Camera="1">, and moving on by the same eight keeps the search from
            // finding the same tag again.
            for (size_t at = 0; (at = xml.find("<Source ", at)) != std::string::npos; at += 8)
                xml.insert(at + 8, "Loop=\"1\" ");
            // The stream is a temporary and closes at the end of this statement, so the document
            // is complete on disk before the child opens it.
            std::ofstream(document, std::ios::trunc) << xml;
        }
        const std::string out = (ProcessFolder() / (rules ? "stopped-rules.mp4" : "stopped.mp4")).string();
        int from_child[2];
        ASSERT_EQ(pipe(from_child), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child's standard error goes into the pipe, where the parent waits for progress
            // lines and later looks for the interrupt message.
            dup2(from_child[1], STDERR_FILENO);
            close(from_child[0]);
            // The program replaces the child directly, with no shell between, so the signal sent
            // to this process id reaches montavo-cli itself. The limit of 36000000 ms is ten hours
            // of output, far more than the test waits for.
            if (rules)
                execl(MONTAVO_BINARY_DIR "/bin/montavo-cli", "montavo-cli", "render", "--until",
                      "36000000", "--mode", "half-rt", "--rules", recorder.c_str(), document.c_str(),
                      "-o", out.c_str(), static_cast<char*>(nullptr));
            else
                execl(MONTAVO_BINARY_DIR "/bin/montavo-cli", "montavo-cli", "render", "--until",
                      "36000000", document.c_str(), "-o", out.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit leaves without running the test program's own
            // exit handlers in the child, and 127 then fails the status check below.
            _exit(127);
        }
        // The parent has to give up its copy of the write end; while it is open, read would never
        // report the end of the pipe and the loops below would hang.
        close(from_child[1]);
        // Plain progress lines come every ten seconds of output; interrupt after the first.
        std::string err;
        char buffer[256];
        // The text is collected before it is searched, because one read may end in the middle of a
        // line. If the child ends early, read returns 0 and the loop stops.
        while (err.find("render:") == std::string::npos) {
            const ssize_t n = read(from_child[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            err.append(buffer, size_t(n));
        }
        kill(child, SIGINT);
        // Reading on to the end comes before waitpid: a child blocked on a full pipe would never
        // exit. It also collects the message checked below.
        for (ssize_t n; (n = read(from_child[0], buffer, sizeof buffer)) > 0;)
            err.append(buffer, size_t(n));
        close(from_child[0]);
        int status = 0;
        waitpid(child, &status, 0);
        // The program must catch the signal and exit by itself; a process killed by SIGINT does
        // not count as exited.
        ASSERT_TRUE(WIFEXITED(status)) << err;
        EXPECT_EQ(WEXITSTATUS(status), 1) << err;
        EXPECT_NE(err.find("interrupted"), std::string::npos) << err;

        TFFFile file;
        file.Open(out, TAVFile::ModeRead, TAVFile::StreamVideo | TAVFile::StreamAudio, true);
        // Ten seconds at 25 frames per second make 250 pictures.
        EXPECT_GE(file.GetVideoLength(), 250);  // at least the ten seconds reported
        EXPECT_NO_THROW(file.GetFrameAt(file.GetVideoLength() - 1));
        std::ifstream list(out + ".txt");
        std::string first;
        // The list must be written on an interrupt too, and start with a whole decision.
        EXPECT_TRUE(std::getline(list, first) && first.rfind("event_output(", 0) == 0) << first;
    }
}

TEST(CliRender, ARuleThatRaisesStopsTheRenderWithItsMessage)
{
    const std::string document = Replay();
    const std::string out = (ProcessFolder() / "raised.mp4").string();
    const CliRun run = RunCli("render --mode half-rt --rules " +
                              Quote(MONTAVO_SOURCE_DIR "/tests/rteditor/data/recorder.pl") +
                              " --rules " +
                              Quote(MONTAVO_SOURCE_DIR "/tests/rteditor/data/raise_at_120.pl") +
                              " " + Quote(document) + " -o " + Quote(out));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("foo"), std::string::npos) << run.err;
    // The decisions before the one that raised, newest first, and their pictures.
    std::ifstream list(out + ".txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(list, line);)
        lines.push_back(line);
    // The decisions are 40 ms apart, so those before 120 ms are at 0, 40 and 80, and the newest,
    // 80, comes first. Stopping here on a wrong count keeps lines[0] valid.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("event_output(80, ", 0), 0u) << lines[0];
    TFFFile file;
    file.Open(out, TAVFile::ModeRead, TAVFile::StreamVideo, true);
    // One picture for each of the three decisions: those already decided are still written after
    // the rule raises.
    EXPECT_EQ(file.GetVideoLength(), 3);
}

TEST(CliRender, FailuresAndUsage)
{
    const std::string document = Replay();
    const std::string out = Quote((ProcessFolder() / "x.mp4").string());
    struct Case {
        std::string arguments;
        int status;
        std::string in_error;
    };
    // Status 2 covers what can be refused from the arguments alone, such as an unknown format, a
    // bad number or both kinds of output at once. A stream address needs --result, since it gives
    // no file name to put the list beside. Status 1 is for a document that cannot be read or an
    // output that cannot be created.
    const Case cases[] = {
        {"render " + Quote(document), 2, "-o OUT or --frames DIR"},
        {"render " + Quote(document) + " -o " + out + " --frames " + Quote(ProcessFolder().string()), 2,
         "-o OUT or --frames DIR"},
        {"render " + Quote(document) + " -o out.nosuchformat", 2, "out.nosuchformat"},
        {"render --output-size tiny " + Quote(document) + " -o " + out, 2, "--output-size"},
        {"render --input-size 2 " + Quote(document) + " -o " + out, 2, "--input-size"},
        {"render --quality max " + Quote(document) + " -o " + out, 2, "--quality"},
        {"render --step 0 " + Quote(document) + " -o " + out, 2, "--step"},
        {"render --bitrate fast " + Quote(document) + " -o " + out, 2, "--bitrate"},
        {"render --keyframe-interval 0 " + Quote(document) + " -o " + out, 2, "--keyframe-interval"},
        {"render --format nosuch " + Quote(document) + " -o " + out, 2, "nosuch"},
        {"render --format flv --format flv --format flv " + Quote(document) + " -o " + out, 2, "--format"},
        {"render " + Quote(document) + " -o rtmp://127.0.0.1:1/live/x", 2, "--result"},
        {"render /nonexistent/doc.xml -o " + out, 1, "/nonexistent/doc.xml"},
        {"render " + Quote(document) + " -o /nonexistent/folder/out.mp4", 1,
         "/nonexistent/folder/out.mp4"},
    };
    for (const Case& c : cases) {
        const CliRun run = RunCli(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_EQ(run.out, "") << c.arguments;
        // A part of the message is enough, so the wording around the option or path may change.
        EXPECT_NE(run.err.find(c.in_error), std::string::npos) << c.arguments << "\n" << run.err;
    }
}

}  // namespace
