// The position detector on camera 1 of the sample lecture (examples/make-sample-lecture): a
// slide change near each of the lecture's own, and a "Teacher" track that follows the
// lecturer's head as the document gives it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "detectors/detectordoz.h"
#include "detectors/t_positiontrajectory.h"
#include "events/impexp.h"
#include "media/fffile.h"
#include "tests/doz/doz_fixture.h"
#include "tests/doz/footage.h"

namespace {

using namespace dozfixture;

TEST(SampleLecture, SlideChangesAndTheLecturersTrack) {
    const std::string folder = dozfootage::SampleLectureFolder();
    ASSERT_FALSE(folder.empty());
    TImpExp lecture;
    lecture.Load(folder + "/lecture.xml", false, false, -1);

    TFFFile file;
    file.Open(folder + "/cam1.mp4", TAVFile::ModeRead, TAVFile::StreamVideo, true);
    const auto format = file.GetVideoFormat();
    TCapturedLines lines;
    TPostedMessages messages;
    TDetectorDOZ presentation(TDetectorDOZ::rolePresentation), localisation(TDetectorDOZ::roleLocalization);
    const std::string config = ConfigFilePath("PX1 = 36\nPY1 = 196\nPX2 = 322\nPY2 = 236\nPX3 = 322\nPY3 = 424\nPX4 = 36\nPY4 = 456\n");
    for (TDetectorDOZ* d : {&presentation, &localisation}) {
        d->Parameters = {{"Config", config}};
        d->Reset();
    }
    const int frames = file.GetVideoLength();
    for (int i = 0; i < frames; ++i) {
        TImg frame;
        frame.Assign(format.Width, format.Height, file.GetFrameAt(i), false);
        presentation.ProcessFrame(i * 40, frame);
        localisation.ProcessFrame(i * 40, frame);
    }
    ASSERT_TRUE(messages.Delivered().empty());

    // Every slide change of the lecture is seen at the next board check (PresentationStep
    // 800), and nothing else is taken for one but the first board at time 0.
    const std::vector<int> changes = TimesOf(lecture, "Prezentation exchange");
    const std::vector<int> seen = TimesOf(presentation, "Prezentation Exchange");
    ASSERT_FALSE(changes.empty());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0);
    const std::vector<int> later(seen.begin() + 1, seen.end());
    ASSERT_EQ(later.size(), changes.size()) << lines.All();
    for (size_t i = 0; i < changes.size(); ++i) {
        EXPECT_GE(later[i], changes[i]);
        EXPECT_LE(later[i], changes[i] + 800);
    }

    // The lecturer's head in camera 1, frame by frame.
    std::map<int, std::pair<double, double>> heads;
    const int head = lecture.FindEventType("Head");
    for (const auto& h : lecture.events)
        if (h->Type == head && ReadTextOr(h->Parameters, "Camera", "") == "1" &&
            ReadTextOr(h->Parameters, "Person", "") == "a")
            heads[h->Time] = {std::stod(ReadTextOr(h->Parameters, "CenterX", "")),
                              std::stod(ReadTextOr(h->Parameters, "CenterY", ""))};

    // What moves is the lecturer: standing, his gesturing arms; walking, all of him. Of the
    // positions big enough for the rules (Size 1500 and more), nine in ten lie on him (from his
    // head down to his feet, his arms' reach either side) and, while he walks, every one lies
    // near his head's line.
    const t_PositionTrajectory track = t_PositionTrajectory::FromTeacherEvents(localisation);
    EXPECT_EQ(track.Points().size(), TimesOf(localisation, "Teacher").size());
    int counted = 0, onHim = 0, walking = 0;
    for (const t_PositionTrajectory::TPoint& point : track.Points()) {
        // At scale 1 the box's area is the event's "Size".
        if (point.Position.Size() < 1500)
            continue;
        ASSERT_TRUE(heads.count(point.Time) && heads.count(point.Time - 400)) << point.Time;
        const auto [hx, hy] = heads[point.Time];
        const double x = point.Position.CenterX, y = point.Position.CenterY;
        ++counted;
        if (std::fabs(x - hx) <= 90 && y >= hy - 40 && y <= hy + 200)
            ++onHim;
        if (std::fabs(hx - heads[point.Time - 400].first) > 20) {
            ++walking;
            EXPECT_NEAR(x, hx, 45) << "walking at " << point.Time;
        }
    }
    EXPECT_GT(counted, dozfootage::kCutSeconds * 1000 / 400 * 3 / 4);
    EXPECT_GE(onHim * 10, counted * 9) << onHim << " of " << counted;
    EXPECT_GE(walking, 6);
}

}  // namespace
