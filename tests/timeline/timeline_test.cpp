// The decisions timeline: reading result-list lines, the strip's colours over time, following
// a growing list, and the PNG that montavo-cli writes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "editor/timeline.h"
#include "imaging/pngfile.h"
#include "platform/exception.h"
#include "tests/rteditor/cli_fixture.h"

namespace {

using namespace clifixture;

// RGB pixels of a PNG, decoded by libavcodec; empty when it does not decode.
struct TDecoded {
    // Stays 0 when decoding fails, which is what the tests look at before reading pixels.
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    // Rows follow each other without padding, three bytes a pixel: with width 5, At(4, 2) starts
    // at byte 3 * (2 * 5 + 4) = 42. The position is not checked, so it must lie inside the
    // picture.
    TTimeline::TColour At(int x, int y) const
    {
        const unsigned char* p = &rgb[3 * (static_cast<std::size_t>(y) * width + x)];
        return {p[0], p[1], p[2]};
    }
};

// Decodes the whole file as a single packet. Each failure falls through to the frees at the end
// and leaves the result empty, so there is no early return that could leak.
TDecoded DecodePng(const std::string& bytes)
{
    TDecoded result;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // av_new_packet allocates the padding that libavcodec requires behind the data, which the
    // string's own buffer does not promise; hence the copy.
    if (avcodec_open2(context, codec, nullptr) == 0 && av_new_packet(packet, static_cast<int>(bytes.size())) == 0) {
        std::copy(bytes.begin(), bytes.end(), packet->data);
        // A PNG in another pixel format, such as one with alpha, counts as not decoded, so the
        // tests also pin the format to plain RGB.
        if (avcodec_send_packet(context, packet) == 0 && avcodec_receive_frame(context, frame) == 0 &&
            frame->format == AV_PIX_FMT_RGB24) {
            result.width = frame->width;
            result.height = frame->height;
            // Copied row by row because linesize may be larger than 3 * width; the extra bytes
            // must not get into rgb.
            for (int y = 0; y < frame->height; y++)
                result.rgb.insert(result.rgb.end(), frame->data[0] + y * frame->linesize[0],
                                  frame->data[0] + y * frame->linesize[0] + 3 * frame->width);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return result;
}

// TImg keeps blue, green, red and a fourth byte for each pixel, and Stride is the byte distance
// between rows. The order is turned round here to match TColour.
TTimeline::TColour PixelOf(const TImg& picture, int x, int y)
{
    const uint8_t* p = picture.Data + y * picture.Stride + 4 * x;
    return {p[2], p[1], p[0]};
}

// The column of a time in a strip of width over end_ms.
int ColumnOf(int time_ms, int width, int end_ms) { return static_cast<int>(static_cast<long long>(time_ms) * width / end_ms); }

TEST(Timeline, ReadsDecisionLinesAndPassesOverOthers)
{
    // When reads is false the remaining fields are fillers and are not compared.
    struct Case {
        std::string line;
        bool reads;
        int time;
        std::string camera;
        bool cut_out;
        std::vector<std::string> effects;
    };
    // Zoom and perspective set the cut-out flag and add no effect name, while the other effects do
    // the reverse. The refused lines each break one thing: another event, a time that is no
    // number, a missing end, an open quote, a missing comma, no text at all. In the escape case,
    // octal 62 is 50, the character "2".
    const Case cases[] = {
        {"event_output(0, [(camera, 1)]).", true, 0, "1", false, {}},
        {"event_output(8840, [(camera, 2), (effect2, zoom), (zoomratio, 1.0)]).", true, 8840, "2", true, {}},
        {"event_output(40, [(camera, 3), (effectl1, pipl1), (pipl1camera, 2), (effectf, fadef)]).", true, 40, "3",
         false, {"PIP", "Fade"}},
        {"event_output(120, [(camera, 4), (effectp, perspectivep), (effectt, textt), (textttext, 'Hello, (world)\\'s')]).",
         true, 120, "4", true, {"Text"}},
        {"event_output(5, [(audioeffect1, audiofade1), (camera, 1)]).", true, 5, "1", false, {"AudioFade"}},
        {"event_output(7, []).", true, 7, "", false, {}},
        // Read as the export reads them: octal escapes and "\\b" as Prolog has them.
        {"event_output(9, [(camera, '\\62\\'), (effectt, 'text\\bt')]).", true, 9, "2", false, {"Text"}},
        {"event_start_speaking(100, [(person, ann), (camera, 1)]).", false, 0, "", false, {}},
        {"event_output(1x, [(camera, 1)]).", false, 0, "", false, {}},
        {"event_output(0, [(camera, 1)]", false, 0, "", false, {}},
        {"event_output(0, [(camera, 'open]).", false, 0, "", false, {}},
        {"event_output(0, [(camera 1)]).", false, 0, "", false, {}},
        {"", false, 0, "", false, {}},
    };
    for (const Case& c : cases) {
        TTimeline::TDecision decision;
        // ASSERT, because the fields below mean nothing if the line was judged wrongly.
        ASSERT_EQ(TTimeline::ParseDecision(c.line, decision), c.reads) << c.line;
        if (!c.reads)
            continue;
        EXPECT_EQ(decision.Time, c.time) << c.line;
        EXPECT_EQ(decision.Camera, c.camera) << c.line;
        EXPECT_EQ(decision.CutOut, c.cut_out) << c.line;
        EXPECT_EQ(decision.Effects, c.effects) << c.line;
    }
}

TEST(Timeline, StripShowsTheCameraDecidedAtEachTime)
{
    // Newest first, as the editor lists them; a speaking event in between is no decision.
    const std::deque<std::string> results = {
        "event_output(6000, [(camera, 3), (effectl1, pipl1), (pipl1camera, 1)]).",
        "event_output(4000, [(camera, 2), (effect2, zoom), (zoomratio, 2)]).",
        "event_start_speaking(2500, [(person, ann)]).",
        "event_output(2000, [(camera, 2)]).",
        "event_output(1000, [(camera, 1)]).",
    };
    TTimeline timeline;
    timeline.Update(results);
    // Five lines but four decisions: the speaking event is passed over.
    ASSERT_EQ(timeline.Decisions().size(), 4u);

    const int width = 800, height = 48, end = 8000;
    TImg picture(width, height);
    timeline.Draw(picture, end, 5000);
    const int top = 2;           // inside the camera band
    const int cut_row = 24;      // inside the band's cut-out part (lower third of 26 rows)
    struct Sample {
        int time;
        TTimeline::TColour top, cut;
    };
    // The times lie well between decisions and away from the cursor at 5000, so rounding at a
    // border cannot change the result. Before the first decision at 1000 there is no camera; at
    // 3000 the speaking event has not interrupted camera 2; at 7500 the cut-out of camera 2 has
    // ended.
    const Sample samples[] = {
        {500, TTimeline::kNoCamera, TTimeline::kNoCamera},
        {1500, TTimeline::CameraColour("1"), TTimeline::CameraColour("1")},
        {3000, TTimeline::CameraColour("2"), TTimeline::CameraColour("2")},
        {4500, TTimeline::CameraColour("2"), TTimeline::CutOutColour("2")},
        {7500, TTimeline::CameraColour("3"), TTimeline::CameraColour("3")},
    };
    for (const Sample& s : samples) {
        // With 800 columns for 8000 ms a column covers 10 ms, so 4500 falls on column 450.
        const int x = ColumnOf(s.time, width, end);
        EXPECT_EQ(PixelOf(picture, x, top), s.top) << s.time;
        EXPECT_EQ(PixelOf(picture, x, cut_row), s.cut) << s.time;
    }
    // The cameras differ from each other, and the cut-out from its camera.
    EXPECT_NE(TTimeline::CameraColour("1"), TTimeline::CameraColour("2"));
    // Without these two checks the samples above would also pass if every colour were the same.
    EXPECT_NE(TTimeline::CameraColour("2"), TTimeline::CutOutColour("2"));
    // The picture-in-picture is marked in the effect lane from 6000 on, not before.
    const int lane = 30;
    // Row 30 lies below the 26 rows of the camera band. Column 700 is past the decision at 6000;
    // column 550 is still under the zoom, which leaves no picture-in-picture mark.
    EXPECT_EQ(PixelOf(picture, ColumnOf(7000, width, end), lane), TTimeline::EffectColour("PIP"));
    EXPECT_NE(PixelOf(picture, ColumnOf(5500, width, end), lane), TTimeline::EffectColour("PIP"));
    // The cursor line runs through the whole height at 5000.
    for (int y : {0, cut_row, height - 1})
        EXPECT_EQ(PixelOf(picture, ColumnOf(5000, width, end), y), TTimeline::kCursor) << y;

    // While a run is on, nothing after the decided time is coloured: not the last camera.
    timeline.Draw(picture, end, -1, 5000);
    EXPECT_EQ(PixelOf(picture, ColumnOf(4500, width, end), top), TTimeline::CameraColour("2"));
    const TTimeline::TColour background{24, 24, 24};
    for (int time : {5500, 7500})
        EXPECT_EQ(PixelOf(picture, ColumnOf(time, width, end), top), background) << time;
}

TEST(Timeline, FollowsAGrowingListAndStartsAfreshWhenItIsCleared)
{
    std::deque<std::string> results = {"event_output(0, [(camera, 1)])."};
    TTimeline timeline;
    timeline.Update(results);
    // New lines go to the front, as the list is newest first; 40 is therefore pushed before 80.
    results.push_front("event_output(40, [(camera, 2)]).");
    results.push_front("event_output(80, [(camera, 3)]).");
    timeline.Update(results);
    timeline.Update(results);  // nothing new: nothing added twice
    ASSERT_EQ(timeline.Decisions().size(), 3u);
    // A decision holds from its own time until the next: 60 still belongs to the one at 40, and 80
    // already to the one at 80. Before the first there is none, hence the null pointer for -1.
    EXPECT_EQ(timeline.DecisionAt(60)->Camera, "2");
    EXPECT_EQ(timeline.DecisionAt(80)->Camera, "3");
    EXPECT_EQ(timeline.DecisionAt(-1), nullptr);

    // Cleared and refilled with as many lines before the next look: read afresh.
    results = {"event_output(0, [(camera, 4)]).", "event_output(0, [(camera, 5)]).",
               "event_output(0, [(camera, 6)]).", "event_output(0, [(camera, 7)])."};
    timeline.Update(results);
    // All four lines have time 0, and each still counts as a decision of its own.
    ASSERT_EQ(timeline.Decisions().size(), 4u);
    results.clear();
    timeline.Update(results);
    EXPECT_TRUE(timeline.Decisions().empty());
}

TEST(Timeline, PngHoldsThePixels)
{
    // Red is constant while blue follows x and green follows y, so swapped channels, swapped axes
    // or shifted rows would show in the two pixels checked below.
    TImg picture(5, 3);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++) {
            uint8_t* p = picture.Data + y * picture.Stride + 4 * x;
            p[0] = static_cast<uint8_t>(10 * x);  // blue
            p[1] = static_cast<uint8_t>(50 * y);  // green
            p[2] = 200;                           // red
            p[3] = 0;
        }
    const std::vector<unsigned char> bytes = EncodePng(picture);
    const TDecoded decoded = DecodePng(std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(decoded.width, 5);
    ASSERT_EQ(decoded.height, 3);
    // Column 4 gives blue 10 * 4 = 40 and row 2 gives green 50 * 2 = 100; the fourth byte does not
    // appear in the PNG.
    EXPECT_EQ(decoded.At(4, 2), (TTimeline::TColour{200, 100, 40}));
    EXPECT_EQ(decoded.At(0, 0), (TTimeline::TColour{200, 0, 0}));
    // A picture without pixels is refused with an exception, and so is a path that cannot be
    // opened; neither fails silently.
    EXPECT_THROW(EncodePng(TImg()), TError);
    EXPECT_THROW(WritePng(picture, "/nonexistent/folder/t.png"), TError);
}

TEST(Timeline, DecideAndRenderWriteTheStrip)
{
    // Both cameras use the same clip, so the two colours expected in the strip can come only from
    // the decisions, not from the pictures.
    const std::string one = MakeCamera("timeline-cam.mp4", "color=c=gray:size=64x48:rate=25", 0);
    const std::string document = MakeDocument(
        "timeline.xml", {{1, one}, {2, one}},
        "<Event><ID>1</ID><Time>0</Time><Parameters Camera=\"1\"/></Event>\n"
        "<Event><ID>1</ID><Time>1000</Time><Parameters Camera=\"2\"/></Event>\n");
    const fs::path folder = clirun::TestFolder();
    const std::string decided = (folder / "decide.png").string();
    const std::string rendered = (folder / "render.png").string();
    // The same document goes through both commands, since each has to write the strip: decide by
    // itself, render alongside its video.
    const CliRun decide = RunCli("decide --timeline " + Quote(decided) + " " + Quote(document));
    ASSERT_EQ(decide.status, 0) << decide.err;
    const CliRun render = RunCli("render --output-size quarter --timeline " + Quote(rendered) + " " +
                                 Quote(document) + " -o " + Quote((folder / "out.mp4").string()));
    ASSERT_EQ(render.status, 0) << render.err;
    for (const std::string& path : {decided, rendered}) {
        const TDecoded png = DecodePng(ReadAll(path));
        // Width 0 means the file is missing or did not decode; stopping here keeps At from
        // indexing an empty buffer.
        ASSERT_GT(png.width, 0) << path;
        // Two seconds: camera 1 on the first half, camera 2 on the second.
        EXPECT_EQ(png.At(png.width / 4, 2), TTimeline::CameraColour("1")) << path;
        // Three quarters of the width is 1.5 of the 2 seconds, past the switch at 1000 ms; the
        // check before it looks at 0.5 seconds. Row 2 lies in the camera band.
        EXPECT_EQ(png.At(png.width * 3 / 4, 2), TTimeline::CameraColour("2")) << path;
    }
    // A strip that cannot be written makes the command fail with status 1, and the message has to
    // name the path so that the user can tell which file it was.
    const CliRun unwritable = RunCli("decide --timeline /nonexistent/t.png " + Quote(document));
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("/nonexistent/t.png"), std::string::npos) << unwritable.err;
}

}  // namespace
