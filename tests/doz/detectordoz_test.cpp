// TDetectorDOZ and TComplexDetectorDOZ on synthetic frames.

#include "detectors/detectordoz.h"

#include <gtest/gtest.h>

#include <cmath>

#include "detectors/complexdetectordoz.h"
#include "editor/imgqueue.h"
#include "tests/doz/doz_fixture.h"

namespace {

using namespace dozfixture;

// A board seen straight on at (100, 60) - (420, 300) of a 640 x 480 frame.
const char* const kStraightBoard =
    "PX1 = 100\nPY1 = 60\nPX2 = 420\nPY2 = 60\nPX3 = 420\nPY3 = 300\nPX4 = 100\nPY4 = 300\n";

// Picks the index-th event of the type, counting from 0. The countdown sits behind the type test,
// so events of other types leave it alone. "(none)" stands for an event without that parameter and
// "(no event)" for no such event, so a failed text comparison shows which it was; std::stod throws
// on either.
std::string ParameterOf(const TImpExp& events, const std::string& type, const std::string& name, int index = 0)
{
    const int t = events.FindEventType(type);
    for (const auto& event : events.events)
        if (event->Type == t && index-- == 0)
            return ReadTextOr(event->Parameters, name, "(none)");
    return "(no event)";
}

// Tells from the console lines alone which role ran at a frame: the board check prints "Number of
// changes in image" and the localisation prints a line with " object ". The times at which either
// count grew are then compared with the table.
TEST(DetectorDOZ, EachRoleRunsWhenTheTimeIsAMultipleOfItsStep) {
    // The last frame of the first case is at 40 * 40 = 1600 ms. In the second, 33 k is a multiple
    // of 400 only when k is, so after 0 the next hit is frame 400 at 13200 ms; 13200 / 800 is
    // 16.5, so the board check does not run there.
    const struct {
        int frame_ms, frames;
        std::vector<int> localised, checked;
    } cases[] = {
        // Every tenth and every twentieth frame.
        {40, 41, {0, 400, 800, 1200, 1600}, {0, 800, 1600}},
        // Only where 33 k happens to be a multiple of the step.
        {33, 401, {0, 13200}, {0}},
    };
    const std::string config = ConfigFilePath(kStraightBoard);
    for (const auto& c : cases) {
        TCapturedLines lines;
        // One detector holds both roles, so both steps are tried against the same clock.
        TDetectorDOZ detector(TDetectorDOZ::rolePresentation | TDetectorDOZ::roleLocalization);
        detector.Parameters = {{"Config", config}};
        detector.Reset();
        TFrame frame(640, 480);
        std::vector<int> localised, checked;
        for (int i = 0; i < c.frames; ++i) {
            const int t = i * c.frame_ms;
            // Packs two counts into one number: board checks in the thousands, object lines below.
            // For example 2 checks and 5 object lines give 2005. This holds while fewer than 1000
            // object lines are captured, as one more would spill into the count of checks.
            const int before = lines.Count("Number of changes in image") * 1000 + lines.Count(" object ");
            detector.ProcessFrame(t, frame.Image);
            const int after = lines.Count("Number of changes in image") * 1000 + lines.Count(" object ");
            if (after / 1000 != before / 1000)
                checked.push_back(t);
            if (after % 1000 != before % 1000)
                localised.push_back(t);
        }
        EXPECT_EQ(localised, c.localised) << c.frame_ms << " ms frames";
        EXPECT_EQ(checked, c.checked) << c.frame_ms << " ms frames";
    }
}

// The scale is the frame width over 600, except from 600 to 1199 pixels, where it is 1. Working
// sides are the frame's divided by the scale and cut to whole pixels: 288 / 0.5867 is 490.9, so
// 490, and 720 / 2.1333 is 337.5, so 337. The float nearest to 1280 / 600 lies slightly above it,
// so 1280 divided by it falls just short of 600 and gives 599.
TEST(DetectorDOZ, FramesOfSixHundredTo1199PixelsAreWorkedOnAtFullSize) {
    const struct {
        int width, height;
        float scale;
        int working_width, working_height;
    } cases[] = {
        {352, 288, 352.0f / 600.0f, 600, 490},
        {600, 480, 1.0f, 600, 480},
        {1199, 600, 1.0f, 1199, 600},
        {1280, 720, 1280.0f / 600.0f, 599, 337},
    };
    TCapturedLines quiet;
    TPostedMessages messages;
    for (const auto& c : cases) {
        TDetectorDOZ detector(TDetectorDOZ::roleLocalization);
        detector.Reset();
        TFrame frame(c.width, c.height);
        detector.ProcessFrame(0, frame.Image);
        EXPECT_EQ(detector.GetScale(), c.scale) << c.width;
        EXPECT_EQ(detector.GetWorkingWidth(), c.working_width) << c.width;
        EXPECT_EQ(detector.GetWorkingHeight(), c.working_height) << c.width;
        EXPECT_EQ(detector.GetWorkingPicture().cols, c.working_width) << c.width;
    }
    // A frame too flat for a working picture is looked at without harm.
    TDetectorDOZ flat(TDetectorDOZ::roleLocalization | TDetectorDOZ::rolePresentation);
    flat.Reset();
    // One row at a scale of 1280 / 600 is 0.47 of a working row, cut to 0. Both roles are due at
    // time 0, so each meets the empty working picture.
    TFrame line(1280, 1);
    flat.ProcessFrame(0, line.Image);
    EXPECT_EQ(flat.GetWorkingHeight(), 0);
    EXPECT_TRUE(TimesOf(flat, "Teacher").empty());
}

// Three frames, 400 ms apart so that localisation runs on each one: the first and second settle
// the background, the third brings in a rectangle as the person. The share is that of the box the
// detector measures, not of the painted rectangle.
TEST(DetectorDOZ, APersonOfATenthOfTheFrameIsReportedAndOneOfAFifthDropped) {
    for (const cv::Size size : {cv::Size(720, 576), cv::Size(1280, 720)}) {
        for (const double share : {0.10, 0.20}) {
            TCapturedLines lines;
            TPostedMessages messages;
            TDetectorDOZ detector(TDetectorDOZ::roleLocalization);
            detector.Reset();
            TFrame wall(size.width, size.height);
            detector.ProcessFrame(0, wall.Image);    // against the black start: all of it moved
            detector.ProcessFrame(400, wall.Image);  // nothing moved
            EXPECT_EQ(lines.Count("Large object"), 1);
            EXPECT_EQ(lines.Count("Noise object 0.000000"), 1);
            // CamShift's box is 2 / sqrt(3) of a uniform rectangle's sides: a person of 3 / 4 of
            // the share makes a box of the share.
            const double area = 0.75 * share * size.area();
            // Twice as high as wide. For 720 x 576 and a share of 0.10 the area is 31104, so w is
            // 124 and h 248; the box then covers 124 * 248 * 4 / 3 = 41003 pixels, 0.099 of the
            // frame. Cutting w to a whole number is why the share is compared with a tolerance.
            const int w = int(std::sqrt(area / 2)), h = 2 * w;
            TFrame person(size.width, size.height);
            person.Fill(cv::Rect(size.width / 4, size.height / 8, w, h), cv::Scalar(40, 30, 120, 0));
            // Hands the events gathered so far to a container that dies with this statement, so
            // the lookups below find just what the frame at 800 adds.
            detector.MoveEventsTo(*std::make_unique<TImpExp>());
            detector.ProcessFrame(800, person.Image);

            const std::vector<int> teacher = TimesOf(detector, "Teacher");
            // 0.15 merely separates the two shares of the loop; it is not a limit read from the
            // detector.
            if (share < 0.15) {
                ASSERT_EQ(teacher, std::vector<int>{800}) << size << lines.All();
                const double sizeShare = std::stod(ParameterOf(detector, "Teacher", "Size")) / size.area();
                EXPECT_NEAR(sizeShare, share, 0.01) << size;
                EXPECT_NEAR(std::stod(ParameterOf(detector, "Teacher", "CenterX")), size.width / 4 + w / 2.0, 3) << size;
                EXPECT_NEAR(std::stod(ParameterOf(detector, "Teacher", "CenterY")), size.height / 8 + h / 2.0, 3) << size;
                // 1.1547 is 2 / sqrt(3), the ratio of the box's side to the rectangle's. The
                // factor GetScale() is 1 for the 720 wide frame, giving about 286 for h = 248, and
                // about 2.13 for the 1280 wide one.
                EXPECT_NEAR(std::stod(ParameterOf(detector, "Teacher", "DivergenceY")), h * 1.1547 * detector.GetScale(), 8)
                    << size;
                EXPECT_EQ(ParameterOf(detector, "Teacher", "Object"), "1");
                EXPECT_EQ(lines.Count("Large object"), 1);
            } else {
                EXPECT_TRUE(teacher.empty()) << size;
                // The first wall frame gave one such line already; the person dropped as too large
                // gives the second.
                EXPECT_EQ(lines.Count("Large object"), 2) << size << lines.All();
                // The whole-pixel sides leave the box a little under a fifth: 262 x 524 in 1280 x
                // 720 makes 0.1986 and 176 x 352 in 720 x 576 makes 0.1992, so both print as 0.19.
                EXPECT_EQ(lines.Count("Large object 0.19"), 1) << size << lines.All();
            }
        }
    }
}

// Follows the two stages of starting up: Reset gives the "Start Speaking" event, from the
// localisation role alone, while the board is reported by either role and waits for the first
// frame, when IsInitialized turns true.
TEST(DetectorDOZ, ResetAndSetupReportTheSpeakerAndTheBoard) {
    const std::string config = ConfigFilePath(kStraightBoard);
    TCapturedLines lines;
    TCapturedNotices notices;
    TPostedMessages messages;
    TDetectorDOZ localisation(TDetectorDOZ::roleLocalization), presentation(TDetectorDOZ::rolePresentation);
    EXPECT_EQ(localisation.Name, "DOZ");
    EXPECT_FALSE(localisation.IsInitialized());
    for (TDetectorDOZ* d : {&localisation, &presentation}) {
        d->Parameters = {{"Config", config}};
        d->Reset();
    }
    EXPECT_EQ(TimesOf(localisation, "Start Speaking"), std::vector<int>{0});
    EXPECT_EQ(ParameterOf(localisation, "Start Speaking", "Person"), "A");
    EXPECT_TRUE(TimesOf(presentation, "Start Speaking").empty());

    TFrame frame(640, 480);
    for (TDetectorDOZ* d : {&localisation, &presentation}) {
        d->ProcessFrame(0, frame.Image);
        EXPECT_TRUE(d->IsInitialized());
        EXPECT_EQ(TimesOf(*d, "Prezentation Board"), std::vector<int>{0});
        const int board = d->FindEventType("Prezentation Board");
        for (const auto& event : d->events) {
            if (event->Type != board)
                continue;
            EXPECT_EQ(event->Parameters,
                      (TParameters{{"X1", "100"}, {"Y1", "60"}, {"X2", "420"}, {"Y2", "60"},
                                   {"X3", "420"}, {"Y3", "300"}, {"X4", "100"}, {"Y4", "300"}}));
        }
    }
    EXPECT_TRUE(messages.Delivered().empty());

    // Reset forgets the events and sets up again at the next frame.
    presentation.Reset();
    EXPECT_TRUE(presentation.events.empty());
    EXPECT_FALSE(presentation.IsInitialized());
    // 40 is a multiple of neither role's step, so the board event comes from the setup and not
    // from a check. It carries time 0 even though the first frame came at 40.
    presentation.ProcessFrame(40, frame.Image);
    EXPECT_EQ(TimesOf(presentation, "Prezentation Board"), std::vector<int>{0});

    // A frame of another size is skipped, and said so once.
    TFrame small(320, 240);
    // 800 and 1600 are both times of a board check, so without the skip these frames would be
    // compared with the board.
    presentation.ProcessFrame(800, small.Image);
    presentation.ProcessFrame(1600, small.Image);
    EXPECT_EQ(notices.All(), "A frame of 320 x 240 pixels after frames of 640 x 480 is skipped\n");
    EXPECT_TRUE(TimesOf(presentation, "Prezentation Exchange").empty());
}

TEST(DetectorDOZ, WithoutAConfigurationFileOrABoardItSaysSoAndLooksForNoSlides) {
    const std::string missing = testing::TempDir() + "no-such-doz.cfg";
    const std::string noCorners = ConfigFilePath("Moving = 30\n", "no-corners");
    // The corners are good here and only the width is too small. PresHeight is not given, so the
    // notice shows its default of 480.
    const std::string noSize = ConfigFilePath(std::string(kStraightBoard) + "PresWidth = 8\n", "no-size");
    for (const std::string& config : {missing, noCorners, noSize}) {
        TCapturedLines lines;
        TCapturedNotices notices;
        TPostedMessages messages;
        TDetectorDOZ detector(TDetectorDOZ::rolePresentation | TDetectorDOZ::roleLocalization);
        detector.Parameters = {{"Config", config}};
        detector.Reset();
        TFrame dark(640, 480, cv::Scalar::all(0)), light(640, 480, cv::Scalar::all(255));
        // The picture flips between black and white every 800 ms, so each board check from 0 to
        // 4000 would see the whole board changed. That no check line and no exchange appear is
        // therefore due to the missing board and not to a still picture.
        for (int t = 0; t <= 4000; t += 40)
            detector.ProcessFrame(t, (t / 800) % 2 ? light.Image : dark.Image);
        const std::string why = notices.All();
        if (config == missing) {
            EXPECT_EQ(messages.Delivered(), std::vector<std::string>{"Could not open config file: " + missing});
            EXPECT_EQ(detector.GetSettings().Moving, 50);
            EXPECT_EQ(why, missing + ": without the configuration file the board corners are not known: slide "
                                     "changes are not looked for\n");
        } else if (config == noCorners) {
            EXPECT_TRUE(messages.Delivered().empty());
            EXPECT_EQ(detector.GetSettings().Moving, 30);
            EXPECT_EQ(why, noCorners + ": the board corners PX1, PY1 ... PX4, PY4 make no board: slide changes "
                                       "are not looked for\n");
        } else {
            EXPECT_EQ(why, noSize + ": a board picture of 8 x 480 pixels (PresWidth, PresHeight) is no size for "
                                    "a board: slide changes are not looked for\n");
        }
        // The third configuration does name its corners, so only the other two keep the default of
        // -1. The "Prezentation Board" event is sent even then, with -1 as its coordinates.
        if (config != noSize) {
            EXPECT_EQ(detector.GetSettings().PresWidth, 640);
            EXPECT_EQ(detector.GetSettings().Corners[0], -1);
            EXPECT_FALSE(detector.HasBoard());
            EXPECT_EQ(ParameterOf(detector, "Prezentation Board", "X1"), "-1");
        }
        EXPECT_EQ(lines.Count("Number of changes in image"), 0);
        EXPECT_TRUE(TimesOf(detector, "Prezentation Exchange").empty());
    }
}

// The board is 320 x 240 in the frame and PresWidth and PresHeight ask for the same size, so
// rectifying keeps the slide's pixels where they were painted and they can be checked by position.
TEST(DetectorDOZ, ASlideChangeIsReportedAndTheNewSlideQueued) {
    const std::string config =
        ConfigFilePath(std::string(kStraightBoard) + "PresWidth = 320\nPresHeight = 240\n");
    TCapturedLines lines;
    TImgQueue slides;
    TDetectorDOZ detector(TDetectorDOZ::rolePresentation);
    detector.Parameters = {{"Config", config}};
    detector.SetSlideSink(SlideSinkOf(slides));
    detector.Reset();
    // Slide one: the left half of the board white; slide two: the top half.
    TFrame one(640, 480), two(640, 480);
    one.Fill(cv::Rect(100, 60, 320, 240), cv::Scalar::all(20));
    one.Fill(cv::Rect(100, 60, 160, 240), cv::Scalar::all(240));
    two.Fill(cv::Rect(100, 60, 320, 240), cv::Scalar::all(20));
    two.Fill(cv::Rect(100, 60, 320, 120), cv::Scalar::all(240));
    // Slide two first shows at 1520 and is noticed at the next check, 1600. The checks at 0, 800,
    // 1600, 2400 and 3200 make the five lines counted below.
    for (int t = 0; t <= 3200; t += 40)
        detector.ProcessFrame(t, t < 1500 ? one.Image : two.Image);
    EXPECT_EQ(TimesOf(detector, "Prezentation Exchange"), (std::vector<int>{0, 1600}));
    EXPECT_EQ(lines.Count("Number of changes in image"), 5);

    // Only the change after time 0 queues a slide: the board as rectified, opaque.
    ASSERT_EQ(slides.Count(), 1u);
    const TImg& slide = *slides.At(0);
    ASSERT_EQ(slide.Width, 320);
    ASSERT_EQ(slide.Height, 240);
    // Wraps the slide's own memory without copying it, row by row at its stride, so the slide must
    // stay in the queue while pixels is in use.
    const cv::Mat pixels(240, 320, CV_8UC4, slide.Data, size_t(slide.Stride));
    // at() takes row, then column. Column 160 is the first of the right half, dark on slide one
    // and white in the top rows of slide two, so this pixel proves that the new slide was queued
    // and not the old one.
    EXPECT_EQ(pixels.at<cv::Vec4b>(30, 160), cv::Vec4b(240, 240, 240, 0));
    EXPECT_EQ(pixels.at<cv::Vec4b>(200, 160), cv::Vec4b(20, 20, 20, 0));
    cv::Mat board;
    cv::cvtColor(pixels, board, cv::COLOR_BGRA2BGR);
    // A largest difference of 0 means that each pixel equals the detector's own board picture. The
    // fourth channel is dropped first because norm needs both pictures of one type.
    EXPECT_EQ(cv::norm(board, detector.GetBoardPicture(), cv::NORM_INF), 0.0);
}

// The order of the list matters here: the test takes the presentation detector by its index, 1.
// Parameters set for "DOZ" on camera 1 reach both detectors, as they share name and camera.
TEST(ComplexDetectorDOZ, TwoDetectorsOnCameraOneFirstLocalisationThenPresentation) {
    TComplexDetectorDOZ composite;
    ASSERT_EQ(composite.Detectors().size(), 2u);
    const int roles[] = {TDetectorDOZ::roleLocalization, TDetectorDOZ::rolePresentation};
    for (int i = 0; i < 2; ++i) {
        const auto& desc = composite.Detectors()[i];
        EXPECT_EQ(desc.Camera, 1);
        auto* doz = dynamic_cast<TDetectorDOZ*>(desc.Detector.get());
        ASSERT_NE(doz, nullptr);
        EXPECT_EQ(doz->GetRoles(), roles[i]);
        EXPECT_EQ(doz->Name, "DOZ");
    }
    composite.SetDetectorParameters("DOZ", 1, {{"Config", "x.cfg"}});
    for (const auto& desc : composite.Detectors())
        EXPECT_EQ(desc.Detector->Parameters, (TParameters{{"Config", "x.cfg"}}));

    // Its presentation detector fills the slide queue handed to it.
    TCapturedLines quiet;
    TImgQueue own;
    composite.SetSlideQueue(own);
    auto& presentation = *composite.Detectors()[1].Detector;
    presentation.Parameters = {{"Config", ConfigFilePath(kStraightBoard)}};
    presentation.Reset();
    TFrame dark(640, 480, cv::Scalar::all(0)), light(640, 480, cv::Scalar::all(255));
    presentation.ProcessFrame(0, dark.Image);
    // Drives the detector directly, without the composite's Step. The dark frame at 0 is the first
    // board seen and queues nothing; the light one at the next check, 800, is the change that
    // queues the single slide.
    presentation.ProcessFrame(800, light.Image);
    EXPECT_EQ(own.Count(), 1u);
}

}  // namespace
