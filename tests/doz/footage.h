#pragma once
// Footage the ffmpeg command line makes for the position detector's tests: 6 s at 25 frames a
// second, 720 x 576, a board seen at an angle whose slide changes every 2 s and a person
// walking along a still wall beside it.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "tests/ffmpeg/testmedia.h"

namespace dozfootage {

inline constexpr int kW = 720, kH = 576, kFrameMs = 40;
inline constexpr int kFrames = 150;
// The board's corners in the frame, as ffmpeg's perspective filter places the slide's,
// top left, top right, bottom right, bottom left.
inline const cv::Point2f kBoard[4] = {{400, 60}, {690, 90}, {680, 370}, {390, 400}};
inline const char* const kSlides[3] = {"smptebars", "rgbtestsrc", "pal100bars"};
// The person: a body of 60 x 220 at y = 250 and a head of 30 x 36 above it, walking right at
// 40 pixels a second from x = 30.
inline double PersonCentreX(int time_ms) { return 30 + 30 + 40.0 * time_ms / 1000; }
inline constexpr double kPersonCentreY = (212 + 470) / 2.0;

inline std::string Footage()
{
    std::string slides, concat;
    for (int i = 0; i < 3; ++i) {
        slides += std::string("-f lavfi -i ") + kSlides[i] + "=s=320x240:r=25:d=2 ";
        concat += "[" + std::to_string(i + 1) + "]";
    }
    // The slide gets a transparent rim first, so that the warp leaves the wall around it.
    const std::string warp = "x0=400:y0=60:x1=690:y1=90:x2=390:y2=400:x3=680:y3=370:sense=destination";
    return testmedia::Make(
        "doz-footage", "mp4",
        "-f lavfi -i color=c=0xB8B0A0:s=720x576:r=25:d=6 " + slides +
            "-f lavfi -i color=c=0x203040:s=60x220:r=25:d=6 -f lavfi -i color=c=0x90A8E0:s=30x36:r=25:d=6 "
            "-filter_complex \"" + concat + "concat=n=3:v=1:a=0,format=rgba,pad=324:244:2:2:color=black@0,"
            "scale=720:576,perspective=" + warp + "[board];"
            "[0]drawbox=x=60:y=470:w=200:h=20:color=0x705030:t=fill[wall];[wall][board]overlay=format=auto[b];"
            "[b][4]overlay=x='30+t*40':y=250[p];[p][5]overlay=x='45+t*40':y=212,format=yuv420p\" "
            "-c:v libx264 -preset veryfast -crf 18");
}

// Slide i as the board picture should show it.
inline cv::Mat Slide(int i)
{
    const std::string raw = testmedia::Make(std::string("doz-slide-") + kSlides[i], "bgra",
                                            std::string("-f lavfi -i ") + kSlides[i] +
                                                "=s=320x240:r=25:d=0.04 -vf scale=640:480 -pix_fmt bgr24");
    std::vector<uint8_t> bytes = testmedia::ReadAll(raw);
    EXPECT_EQ(bytes.size(), size_t(640 * 480 * 3));
    bytes.resize(640 * 480 * 3);
    return cv::Mat(480, 640, CV_8UC3, bytes.data()).clone();
}

// Where the slide's own corners land: the warp maps the rimmed picture's corners onto kBoard.
inline std::string BoardConfig()
{
    const cv::Point2f rimmed[4] = {{0, 0}, {kW, 0}, {kW, kH}, {0, kH}};
    const cv::Mat warp = cv::getPerspectiveTransform(rimmed, kBoard);
    const float rx = 2.0f * kW / 324, ry = 2.0f * kH / 244;
    std::vector<cv::Point2f> slide = {{rx, ry}, {kW - rx, ry}, {kW - rx, kH - ry}, {rx, kH - ry}}, seen;
    cv::perspectiveTransform(slide, seen, warp);
    std::string text = "# the board of the footage\n";
    for (int k = 0; k < 4; ++k)
        text += "PX" + std::to_string(k + 1) + " = " + std::to_string(int(std::lround(seen[k].x))) + "\nPY" +
                std::to_string(k + 1) + " = " + std::to_string(int(std::lround(seen[k].y))) + "\n";
    return text;
}

// The sample lecture's first 34 s, the cut the end-to-end test makes as well (the script
// makes it once per build tree); the folder, empty when it could not be made.
inline constexpr int kCutSeconds = 34;

inline std::string SampleLectureFolder()
{
    const std::filesystem::path dir = std::filesystem::path(MONTAVO_BINARY_DIR) / "test-media" / ("sample-lecture-" + std::to_string(kCutSeconds));
    std::filesystem::create_directories(dir.parent_path());
    const std::string command = "flock '" + dir.string() + ".lock' " MONTAVO_SOURCE_DIR
                                "/examples/make-sample-lecture --seconds " + std::to_string(kCutSeconds) +
                                " --out '" + dir.string() + "' >/dev/null";
    if (std::system(command.c_str()) != 0)
        return {};
    return dir.string();
}

}  // namespace dozfootage
