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
#include "tests/doz/footage.h"

namespace {

using namespace dozfixture;
using namespace dozfootage;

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
    const std::string config = ConfigFilePath(BoardConfig());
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
