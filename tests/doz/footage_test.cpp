// The position detector on footage the ffmpeg command line makes: a board seen at an angle
// whose slides change every 2 s, and a person walking along a still wall beside it.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "detectors/detectordoz.h"
#include "editor/imgqueue.h"
#include "media/fffile.h"
#include "tests/doz/doz_fixture.h"
#include "tests/ffmpeg/testmedia.h"

namespace {

using namespace dozfixture;

constexpr int kW = 720, kH = 576, kFrameMs = 40;
// The board's corners in the frame, as ffmpeg's perspective filter places the slide's,
// top left, top right, bottom right, bottom left.
const cv::Point2f kBoard[4] = {{400, 60}, {690, 90}, {680, 370}, {390, 400}};
const char* const kSlides[3] = {"smptebars", "rgbtestsrc", "pal100bars"};
// The person: a body of 60 x 220 at y = 250 and a head of 30 x 36 above it, walking right at
// 40 pixels a second from x = 30.
double PersonCentreX(int time_ms) { return 30 + 30 + 40.0 * time_ms / 1000; }
constexpr double kPersonCentreY = (212 + 470) / 2.0;

std::string Footage()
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
cv::Mat Slide(int i)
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
std::string Config()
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

TEST(Footage, SlideChangesOnABoardAtAnAngleAndAPersonWalkingBesideIt) {
    const std::string footage = Footage();
    TFFFile file;
    file.Open(footage, TAVFile::ModeRead, TAVFile::StreamVideo, true);
    ASSERT_EQ(file.GetVideoFormat().Width, kW);
    const int frames = file.GetVideoLength();
    ASSERT_GE(frames, 149);

    TCapturedLines lines;
    TPostedMessages messages;
    TImgQueue slides;
    TDetectorDOZ presentation(TDetectorDOZ::rolePresentation), localisation(TDetectorDOZ::roleLocalization);
    const std::string config = ConfigFilePath(Config());
    for (TDetectorDOZ* d : {&presentation, &localisation}) {
        d->Parameters = {{"Config", config}};
        d->Reset();
    }
    presentation.SetSlideSink(SlideSinkOf(slides));

    std::map<int, cv::Mat> boards;  // by time
    for (int i = 0; i < frames; ++i) {
        TImg frame;
        frame.Assign(kW, kH, file.GetFrameAt(i), false);
        const int t = i * kFrameMs;
        presentation.ProcessFrame(t, frame);
        localisation.ProcessFrame(t, frame);
        if (t % 800 == 0)
            boards[t] = presentation.GetBoardPicture().clone();
    }
    ASSERT_TRUE(messages.Delivered().empty());

    // The first board against black, then the first check after each change (at 2 s and 4 s).
    EXPECT_EQ(TimesOf(presentation, "Prezentation Exchange"), (std::vector<int>{0, 2400, 4000}))
        << lines.All();
    EXPECT_EQ(slides.Count(), 2u);

    // Each rectified board is its slide, nearer to it by far than to the other slides.
    const cv::Mat reference[3] = {Slide(0), Slide(1), Slide(2)};
    for (const auto& [t, board] : boards) {
        const int shown = t / 2000;
        double own = 0, nearestOther = 1e9;
        for (int s = 0; s < 3; ++s) {
            cv::Mat difference;
            cv::absdiff(board, reference[s], difference);
            const double mean = cv::mean(difference.reshape(1))[0];
            if (s == shown)
                own = mean;
            else
                nearestOther = std::min(nearestOther, mean);
        }
        EXPECT_LT(own, 6.0) << "board at " << t;
        EXPECT_GT(nearestOther, 10 * own) << "board at " << t;
    }
    // The second queued slide is the third slide.
    ASSERT_EQ(slides.Count(), 2u);
    cv::Mat queued;
    cv::cvtColor(cv::Mat(480, 640, CV_8UC4, slides.At(1)->Data, size_t(slides.At(1)->Stride)), queued,
                 cv::COLOR_BGRA2BGR);
    cv::Mat difference;
    cv::absdiff(queued, reference[2], difference);
    EXPECT_LT(cv::mean(difference.reshape(1))[0], 6.0);

    // The person is followed at every localisation step but the first (everything differs from
    // the black start), and never in the board.
    const std::vector<int> times = TimesOf(localisation, "Teacher");
    std::vector<int> expected;
    for (int t = 400; t < frames * kFrameMs; t += 400)
        expected.push_back(t);
    EXPECT_EQ(times, expected) << lines.All();
    const int teacher = localisation.FindEventType("Teacher");
    for (const auto& event : localisation.events) {
        if (event->Type != teacher)
            continue;
        const double x = std::stod(ReadTextOr(event->Parameters, "CenterX", "0"));
        const double y = std::stod(ReadTextOr(event->Parameters, "CenterY", "0"));
        // What moved lies between where the person was and is: up to 8 pixels behind.
        EXPECT_NEAR(x, PersonCentreX(event->Time) - 8, 4) << "at " << event->Time;
        EXPECT_NEAR(y, kPersonCentreY, 4) << "at " << event->Time;
        EXPECT_GE(std::stoi(ReadTextOr(event->Parameters, "Size", "0")), 1500) << "at " << event->Time;
    }
}

}  // namespace
