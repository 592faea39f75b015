// Plain camera shots go to the encoder in the decoder's own format: the same decisions, the
// same pictures but for the rounding of the 32-bit round trip, and every other picture as it
// was. The files are coded without loss, so a decoded frame is what the encoder was given.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "editor/rteditor.h"
#include "imaging/img.h"
#include "imaging/wave.h"
#include "media/encoder.h"

namespace {

using namespace clifixture;

constexpr int kWidth = 96, kHeight = 64, kSteps = 50;
constexpr std::size_t kFrameBytes = std::size_t(kWidth) * kHeight * 3 / 2;

struct TRender {
    std::string results;  // the result list, newest first
    std::string file;
};

// Renders the document in mode Pregenerated, step 40 ms, as montavo-cli does (each picture
// to the encoder before the next step), with pass_decoded and read_ahead as asked.
TRender Render(const std::string& document, const std::string& name, bool pass_decoded,
               int crf, bool read_ahead = false)
{
    TRTEditor editor;
    editor.OpenDocument(document);
    TRTEditor::TResultList results;
    editor.SetResultList(&results);
    editor.SetReadAhead(read_ahead);
    editor.Initialize(TRTEditor::ModePregenerated, 40, 0, 0, true, false, 0, 0);
    TEncoder::TSettings settings;
    settings.Width = editor.GetVideoFormat().Width;
    settings.Height = editor.GetVideoFormat().Height;
    settings.Rate = 25;
    settings.Crf = crf;
    TRender render{{}, (ProcessFolder() / name).string()};
    TEncoder encoder;
    encoder.Open(render.file, settings);
    if (pass_decoded)
        editor.SetPassDecoded([&](const TImg& picture) { return encoder.TakesDecoded(picture); });
    for (int n = 0; n < kSteps; ++n) {
        editor.Step(false, false);
        std::unique_ptr<TImg> picture = editor.PopPicture();
        encoder.PutVideo(*picture);
    }
    encoder.Close();
    for (const std::string& line : results)
        render.results += line + "\n";
    return render;
}

// The frames of a file as 4:2:0 planes, one string each.
std::vector<std::string> Planes(const std::string& file)
{
    const std::string raw = file + ".yuv";
    const std::string command = "ffmpeg -nostdin -v error -y -i " + Quote(file) +
                                " -f rawvideo -pix_fmt yuv420p " + Quote(raw);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const std::string bytes = ReadAll(raw);
    std::vector<std::string> frames;
    for (std::size_t at = 0; at + kFrameBytes <= bytes.size(); at += kFrameBytes)
        frames.push_back(bytes.substr(at, kFrameBytes));
    return frames;
}

double Psnr(const std::string& a, const std::string& b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = double(std::uint8_t(a[i])) - double(std::uint8_t(b[i]));
        sum += d * d;
    }
    return sum == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

std::string Output(int time, const std::string& parameters)
{
    return "<Event><ID>1</ID><Time>" + std::to_string(time) + "</Time><Parameters " +
           parameters + "/></Event>\n";
}

TEST(PassDecoded, PlainShotsGoInTheDecodersFormatAndEveryOtherPictureAsBefore)
{
    // Natural-looking pictures: the round trip through 32 bits loses about what a camera's
    // pictures lose (hard synthetic colour edges lose more).
    const std::string one = MakeCamera("pass-one.mp4", "mandelbrot=size=96x64:rate=25,gblur=sigma=1",
                                       0, 2.0, "yuv420p");
    const std::string two = MakeCamera("pass-two.mp4", "gradients=size=96x64:rate=25:speed=0.05",
                                       0, 2.0, "yuv420p");
    const std::string full = MakeCamera("pass-full.mp4", "gradients=size=96x64:rate=25", 0, 2.0,
                                        "yuv444p");
    // Steps 0-9 camera 1, 10-19 camera 1 zoomed, 20-29 camera 2, 30-39 camera 3 (not 4:2:0),
    // 40-49 camera 2 faded.
    const std::string document = MakeDocument(
        "pass.xml", {{1, one}, {2, two}, {3, full}},
        Output(0, "Camera=\"1\"") +
            Output(400, "Camera=\"1\" Effect2=\"Zoom\" ZoomRatio=\"1.5\" ZoomCenterX=\"0.5\" "
                        "ZoomCenterY=\"0.5\"") +
            Output(800, "Camera=\"2\"") + Output(1200, "Camera=\"3\"") +
            Output(1600, "Camera=\"2\" Effect2=\"Fade\" FadePercent=\"50\" FadeColor=\"0\""));

    const TRender composed = Render(document, "pass-off.mp4", false, 0);
    EXPECT_NE(composed.results.find("(camera, 3)"), std::string::npos) << composed.results;
    const std::vector<std::string> off = Planes(composed.file);
    const std::vector<std::string> cameras[] = {Planes(one), Planes(two)};
    ASSERT_EQ(off.size(), std::size_t(kSteps));
    // Read ahead, the pictures come without pixels, which the steps that need them make.
    for (const bool read_ahead : {false, true}) {
        SCOPED_TRACE(read_ahead ? "read ahead" : "read step by step");
        const TRender passed =
            Render(document, read_ahead ? "pass-ahead.mp4" : "pass-on.mp4", true, 0, read_ahead);
        EXPECT_EQ(passed.results, composed.results);
        const std::vector<std::string> on = Planes(passed.file);
        ASSERT_EQ(on.size(), std::size_t(kSteps));
        for (int n = 0; n < kSteps; ++n) {
            const int shot = n / 10;
            if (shot == 0 || shot == 2) {
                const std::vector<std::string>& camera = cameras[shot / 2];
                ASSERT_LT(std::size_t(n), camera.size());
                EXPECT_TRUE(on[n] == camera[std::size_t(n)]) << "frame " << n << " is not the camera's own";
                EXPECT_GE(Psnr(on[n], off[n]), 45.0) << "frame " << n;
            } else {
                EXPECT_TRUE(on[n] == off[n]) << "frame " << n << " differs from the composed picture";
            }
        }
    }
}

TEST(PassDecoded, WithoutAPlainShotTheFileIsByteForByteTheSame)
{
    const std::string one = MakeCamera("pass-one.mp4", "mandelbrot=size=96x64:rate=25,gblur=sigma=1",
                                       0, 2.0, "yuv420p");
    const std::string full = MakeCamera("pass-full.mp4", "gradients=size=96x64:rate=25", 0, 2.0,
                                        "yuv444p");
    const std::string document = MakeDocument(
        "pass-none.xml", {{1, one}, {3, full}},
        Output(0, "Camera=\"1\" Effect2=\"Zoom\" ZoomRatio=\"1.2\" ZoomCenterX=\"0.4\" "
                  "ZoomCenterY=\"0.5\"") +
            Output(1000, "Camera=\"3\""));
    const TRender passed = Render(document, "none-on.mp4", true, 23);
    const TRender composed = Render(document, "none-off.mp4", false, 23);
    EXPECT_EQ(passed.results, composed.results);
    const std::string a = ReadAll(passed.file), b = ReadAll(composed.file);
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(a == b) << "the files differ";
}

}  // namespace
