// TComplexDetectorDOZ run by the framework over buffered sources: on worker threads it finds
// what it finds in the steps, and the slides reach the queue another thread empties.

#include "detectors/complexdetectordoz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "editor/imgqueue.h"
#include "media/sources.h"
#include "tests/doz/doz_fixture.h"
#include "tests/support/memory_file.h"

namespace {

using namespace dozfixture;

// A 640 x 480 scene at 25 frames a second: a board at (100, 60) - (420, 300) whose slide
// changes every 50 frames, and a person walking along the wall below it.
class TSceneFile : public TMemoryFile {
public:
    TSceneFile() : TMemoryFile(640, 480, 1, 0) {}
    uint8_t* GetFrameAt(int index) override
    {
        if (index < 0 || index >= 150)
            throw AVFileErrorGetVideo();
        cv::Mat pixels(480, 640, CV_8UC4, Frame.data());
        pixels.setTo(cv::Scalar(180, 190, 200, 0));
        const bool second = (index / 50) % 2 == 1;
        pixels(cv::Rect(100, 60, 320, 240)).setTo(cv::Scalar::all(20));
        pixels(second ? cv::Rect(100, 60, 320, 120) : cv::Rect(100, 60, 160, 240)).setTo(cv::Scalar::all(240));
        pixels(cv::Rect(20 + 2 * index, 320, 40, 150)).setTo(cv::Scalar(60, 40, 30, 0));
        VideoPosition = index + 1;
        return reinterpret_cast<uint8_t*>(Frame.data());
    }
    int GetVideoLength() override { return 150; }
};

std::vector<std::string> Listed(const TImpExp& container)
{
    std::vector<std::string> lines;
    for (const auto& event : container.events) {
        std::string line = std::to_string(event->Time) + " " + container.types[size_t(event->Type)].Name;
        for (const auto& p : event->Parameters)
            line += " " + p.Name + "=" + p.Value;
        lines.push_back(line);
    }
    return lines;
}

// Runs the composite detector over the scene with a detector queue of queue_length frames;
// the slides go to slides, emptied meanwhile by a thread of its own as the output window's
// timer would. Returns the events gathered and the number of slides taken out.
std::vector<std::string> RunScene(int queue_length, int& slides_taken)
{
    TExtendedSources sources;
    auto source = std::make_unique<TExtendedSource>();
    source->Camera = 1;
    source->File = std::make_unique<TSceneFile>();
    sources.Add(std::move(source));
    sources.Reset(queue_length, TExtendedSources::ReductionNone);

    TImgQueue slides;
    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    std::thread window([&] {
        while (!done || !slides.IsEmpty()) {
            if (slides.Pop())
                ++taken;
            std::this_thread::yield();
        }
    });

    TComplexDetectorDOZ composite;
    composite.SetSlideQueue(slides);
    composite.SetDetectorParameters(
        "DOZ", 1, {{"Config", ConfigFilePath("PX1 = 100\nPY1 = 60\nPX2 = 420\nPY2 = 60\nPX3 = 420\nPY3 = 300\n"
                                             "PX4 = 100\nPY4 = 300\n")}});
    EXPECT_EQ(composite.Init(sources, queue_length), queue_length > 0);
    for (int t = 0; t < 150 * 40; t += 40) {
        sources.Step(t);
        composite.Step(t, sources);
    }
    composite.Stop();
    // Gathers what the workers finished last; neither role runs at 6040.
    composite.Step(6040, sources);
    done = true;
    window.join();
    slides_taken = taken;
    return Listed(composite);
}

TEST(ComplexDetectorDOZ, OnWorkerThreadsFindsWhatItFindsInTheSteps) {
    TCapturedLines quiet;
    int inSteps = 0, threaded = 0;
    std::vector<std::string> direct = RunScene(0, inSteps);
    std::vector<std::string> queued = RunScene(3, threaded);
    // Events of one time from the two detectors may come in either order on worker threads.
    std::sort(direct.begin(), direct.end());
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(queued, direct);
    // Slides change at 2 s and 4 s and are seen at the checks of 2400 and 4000.
    EXPECT_EQ(inSteps, 2);
    EXPECT_EQ(threaded, 2);
    int exchanges = 0, teachers = 0;
    for (const std::string& line : direct) {
        exchanges += line.find("Prezentation Exchange") != std::string::npos;
        teachers += line.find("Teacher") != std::string::npos;
        EXPECT_NE(line.find("Camera=1"), std::string::npos) << line;
    }
    EXPECT_EQ(exchanges, 3);
    EXPECT_EQ(teachers, 14);
    EXPECT_EQ(std::count(direct.begin(), direct.end(), "0 Start Speaking Person=A Camera=1"), 1);
}

}  // namespace
