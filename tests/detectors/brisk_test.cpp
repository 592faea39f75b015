// TBriskDetector on drawn frames: the slide-change rule with its one-second quiet time, the
// face rule, the smallest face, the missing cascade and the debug picture.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "detectors/briskdetector.h"
#include "framework_fixture.h"
#include "imaging/img.h"
#include "platform/debugpictures.h"

namespace {

using detfixture::Listed;

// A grey picture as a frame of the system (blue, green, red, fourth byte 0).
TImg ToFrame(const cv::Mat& grey)
{
    TImg frame(grey.cols, grey.rows);
    cv::Mat wrapped(frame.Height, frame.Width, CV_8UC4, frame.Data, std::size_t(frame.Stride));
    cv::cvtColor(grey, wrapped, cv::COLOR_GRAY2BGRA);
    for (int y = 0; y < frame.Height; ++y)
        for (int x = 0; x < frame.Width; ++x)
            wrapped.at<cv::Vec4b>(y, x)[3] = 0;
    return frame;
}

// A drawn face (light oval, dark eyes and mouth) of about size x 1.3 size pixels in the frame,
// centred, on a plain 720 x 576 picture. The cascade finds it from size 60 on.
cv::Mat FacePicture(int size, bool with_face = true)
{
    cv::Mat m(576, 720, CV_8UC1, cv::Scalar(90));
    if (!with_face)
        return m;
    const cv::Point c(360, 288);
    const double s = size / 100.0;
    cv::ellipse(m, c, cv::Size(int(50 * s), int(65 * s)), 0, 0, 360, cv::Scalar(200), cv::FILLED, cv::LINE_AA);
    for (int side : {-1, 1})
        cv::ellipse(m, cv::Point(c.x + side * int(20 * s), c.y - int(12 * s)),
                    cv::Size(int(10 * s), int(5 * s)), 0, 0, 360, cv::Scalar(60), cv::FILLED, cv::LINE_AA);
    cv::ellipse(m, cv::Point(c.x, c.y + int(32 * s)), cv::Size(int(18 * s), int(5 * s)), 0, 0, 360,
                cv::Scalar(70), cv::FILLED, cv::LINE_AA);
    return m;
}

// Two slides that differ in far more than 5 % of their pixels.
cv::Mat Slide(int n)
{
    cv::Mat m(240, 320, CV_8UC1, cv::Scalar(n % 2 ? 230 : 30));
    cv::rectangle(m, cv::Rect(40, 40, 100, 60), cv::Scalar(n % 2 ? 30 : 230), cv::FILLED);
    return m;
}

std::vector<std::int32_t> ExchangeTimes(TBriskDetector& detector)
{
    TImpExp moved;
    detector.MoveEventsTo(moved);
    std::vector<std::int32_t> times;
    for (const auto& event : moved.events)
        if (moved.types[size_t(event->Type)].Name == "Prezentation Exchange")
            times.push_back(event->Time);
    return times;
}

TEST(BriskDetector, ResetReportsTheSpeakerAndTheBoardAtTimeZero)
{
    TBriskDetector detector(1);
    detector.Reset();
    EXPECT_EQ(Listed(detector), (std::vector<std::string>{
                                    "0 Start Speaking Person=A",
                                    "0 Prezentation Board X1=0 Y1=0 X2=320 Y2=0 X3=320 Y3=240 X4=0 Y4=240",
                                }));
    // Identical frames (the first included) change nothing.
    const TImg frame = ToFrame(Slide(0));
    for (int time = 0; time < 2000; time += 40)
        detector.ProcessFrame(time, frame);
    EXPECT_EQ(ExchangeTimes(detector), std::vector<std::int32_t>{});
}

// Slides shown at the given times (each a cut from the one before); frames every 100 ms from
// 0 to 6000 ms.
TEST(BriskDetector, ALargeChangeCountsOnlyAfterASecondWithoutOne)
{
    struct Case {
        std::vector<std::int32_t> cuts;
        std::vector<std::int32_t> events;
    } cases[] = {
        {{4500, 5000}, {4500}},        // 500 ms after the last change: none
        {{3900, 5000}, {3900, 5000}},  // 1100 ms after: one
        {{4000, 5000}, {4000}},        // exactly 1000 ms is not above it
        {{300, 700}, {300, 700}},      // below 1000 ms of the clock every change counts
    };
    for (const Case& c : cases) {
        TBriskDetector detector(1);
        detector.Reset();
        int slide = 0;
        for (int time = 0; time <= 6000; time += 100) {
            for (std::int32_t cut : c.cuts)
                if (time == cut)
                    ++slide;
            detector.ProcessFrame(time, ToFrame(Slide(slide)));
        }
        EXPECT_EQ(ExchangeTimes(detector), c.events) << "first cut " << c.cuts[0];
    }
}

TEST(BriskDetector, AFaceCountsWhenItComesBackAfterMoreThanASecond)
{
    struct Case {
        const char* what;
        std::function<bool(int)> present;
        std::vector<std::int32_t> events;
    } cases[] = {
        {"present throughout", [](int) { return true; }, {}},
        {"appears at 2000", [](int t) { return t >= 2000; }, {2000}},
        {"gone 1.5 s", [](int t) { return t < 2000 || t >= 3520; }, {3520}},
        {"gone 0.8 s", [](int t) { return t < 2000 || t >= 2800; }, {}},
    };
    const TImg face = ToFrame(FacePicture(70));
    const TImg empty = ToFrame(FacePicture(70, false));
    for (const Case& c : cases) {
        TBriskDetector detector(1);
        ASSERT_TRUE(detector.HasCascade()) << detector.GetCascadePath();
        detector.Reset();
        for (int time = 0; time <= 5000; time += 40)
            detector.ProcessFrame(time, c.present(time) ? face : empty);
        EXPECT_EQ(ExchangeTimes(detector), c.events) << c.what;
    }
}

TEST(BriskDetector, FacesBelowTheSmallestSizeAreNotFound)
{
    // 40 x 52 in the frame is 20 x 26 in the half-size picture, under 30 x 30; the same
    // cascade finds it when allowed smaller faces, so the picture is a face.
    const cv::Mat small_face = FacePicture(40);
    cv::Mat half;
    cv::resize(small_face, half, cv::Size(360, 288), 0, 0, cv::INTER_NEAREST);
    cv::CascadeClassifier cascade(TBriskDetector::FindCascade());
    std::vector<cv::Rect> found;
    cascade.detectMultiScale(half, found, 1.25, 2, 0, cv::Size(10, 10));
    ASSERT_FALSE(found.empty());

    TBriskDetector detector(1);
    detector.Reset();
    const TImg face = ToFrame(small_face);
    for (int time = 1500; time <= 3000; time += 40)
        detector.ProcessFrame(time, face);
    EXPECT_EQ(ExchangeTimes(detector), std::vector<std::int32_t>{});
    // The same run with a face of 70 finds it at once.
    TBriskDetector control(1);
    control.Reset();
    control.ProcessFrame(1500, ToFrame(FacePicture(70)));
    EXPECT_EQ(ExchangeTimes(control), std::vector<std::int32_t>{1500});
}

TEST(BriskDetector, TheSmallPictureIsHalfTheFrameUpToTheWorkingSize)
{
    struct Case {
        int width, height;
        cv::Size small;
    } cases[] = {
        {720, 576, {360, 288}},   // half, as ever
        {320, 240, {160, 120}},   // smaller cameras keep half
        {1280, 720, {360, 202}},  // wider than the working size: its width, proportions kept
        {1920, 1080, {360, 202}},
        {1440, 1152, {360, 288}},
        {576, 1024, {162, 288}},  // a portrait camera: the working height
    };
    TBriskDetector detector(1);
    for (const Case& c : cases)
        EXPECT_EQ(detector.SmallSize(c.width, c.height), c.small) << c.width << "x" << c.height;
    detector.SetWorkingSize(180, 144);
    EXPECT_EQ(detector.SmallSize(720, 576), cv::Size(180, 144));
}

// The face of the 576p picture, the whole picture scaled to a larger camera: found the same.
TEST(BriskDetector, AFaceIsFoundAlikeWhateverTheCamerasSize)
{
    for (const cv::Size size : {cv::Size(720, 576), cv::Size(1440, 1152), cv::Size(1280, 1024)}) {
        cv::Mat face_picture, empty_picture;
        cv::resize(FacePicture(70), face_picture, size, 0, 0, cv::INTER_AREA);
        cv::resize(FacePicture(70, false), empty_picture, size, 0, 0, cv::INTER_AREA);
        const TImg face = ToFrame(face_picture);
        const TImg empty = ToFrame(empty_picture);
        TBriskDetector detector(1);
        detector.Reset();
        for (int time = 0; time <= 4000; time += 40)
            detector.ProcessFrame(time, time >= 2000 ? face : empty);
        EXPECT_EQ(ExchangeTimes(detector), std::vector<std::int32_t>{2000}) << size;
    }
}

TEST(BriskDetector, WithoutTheCascadeItSaysSoAndFindsNoFaces)
{
    std::ostringstream console;
    TDetector::SetDiagnosticOutput(&console);
    TBriskDetector detector(2, "/nonexistent/haarcascade_frontalface_alt.xml");
    TDetector::SetDiagnosticOutput(nullptr);
    EXPECT_EQ(console.str(), "Unable to open face cascade: /nonexistent/haarcascade_frontalface_alt.xml\n");
    EXPECT_FALSE(detector.HasCascade());
    detector.Reset();
    detector.ProcessFrame(2000, ToFrame(FacePicture(70)));
    EXPECT_EQ(ExchangeTimes(detector), std::vector<std::int32_t>{});
}

TEST(BriskDetector, TheDebugWindowShowsTheFrameWithTheFaceFramedInBlue)
{
    {
        TBriskDetector detector(3);
        EXPECT_EQ(detector.GetWindowName(), "result3");
        detector.Reset();
        const TImg face = ToFrame(FacePicture(70));
        detector.ProcessFrame(0, face);
        platform::TDebugPicture picture;
        ASSERT_TRUE(platform::ReadDebugPicture("result3", picture));
        EXPECT_EQ(picture.Serial, 0u);  // nobody watches: nothing copied

        platform::SetDebugWindowsWatched(true);
        detector.ProcessFrame(40, face);
        platform::SetDebugWindowsWatched(false);
        ASSERT_TRUE(platform::ReadDebugPicture("result3", picture));
        ASSERT_EQ(picture.Width, 720);
        ASSERT_EQ(picture.Height, 576);
        int blue = 0, other = 0;
        for (size_t i = 0; i < picture.Pixels.size(); i += 4) {
            const uint8_t* p = &picture.Pixels[i];
            if (p[0] == 255 && p[1] == 0 && p[2] == 0)
                ++blue;
            else if (p[0] != p[1] || p[1] != p[2])
                ++other;
        }
        EXPECT_GT(blue, 4 * 2 * 90);  // a frame of 2-pixel lines around a face of ~90 pixels
        EXPECT_EQ(other, 0);
        // The source's frame itself is untouched.
        const uint8_t* source = face.Data;
        for (int i = 0; i < face.Width * face.Height; ++i, source += 4)
            ASSERT_TRUE(source[0] == source[1] && source[1] == source[2]);
    }
    platform::TDebugPicture gone;
    EXPECT_FALSE(platform::ReadDebugPicture("result3", gone));
}

TEST(BriskDetector, TheOnlineDetectorsWatchCamerasOneToFour)
{
    TBriskDetectorDemo demo;
    ASSERT_EQ(demo.Detectors().size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(demo.Detectors()[size_t(i)].Camera, i + 1);
        EXPECT_EQ(demo.Detectors()[size_t(i)].Detector->Name, "Empty");
    }
    EXPECT_EQ(platform::DebugWindowNames(),
              (std::vector<std::string>{"result1", "result2", "result3", "result4"}));
}

}  // namespace
