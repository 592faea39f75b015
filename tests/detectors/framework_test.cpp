// The detector framework: the worker thread's bounded queue, the composite detector's
// synchronous and threaded runs, its configuration and its orderly end.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "detectors/detectorthread.h"
#include "editor/complexhookup.h"
#include "framework_fixture.h"
#include "platform/exception.h"
#include "platform/message.h"

namespace {

using namespace detfixture;

TEST(DetectorFramework, InitLimitsTheQueueToTheRingDepth)
{
    struct Case {
        int requested, depth, limit;
    } cases[] = {{5, 3, 3}, {2, 5, 2}, {0, 3, 0}, {2, 0, 0}, {-1, 2, 0}};
    for (const Case& c : cases) {
        TExtendedSources sources;
        AddSources(sources, {1});
        sources.Reset(c.depth, 0);
        TComplexDetector composite;
        auto detector = std::make_unique<TSeeingDetector>();
        TSeeingDetector& seeing = *detector;
        composite.AddDetector(std::move(detector), 1);
        EXPECT_EQ(composite.Init(sources, c.requested), c.limit > 0) << c.requested << "/" << c.depth;
        EXPECT_EQ(composite.Detectors()[0].Thread->GetQueueLength(), c.limit);
        EXPECT_EQ(seeing.Resets, 1);
    }
}

TEST(DetectorFramework, UnthreadedEventsAreGatheredWithTheirCameraWhenStepReturns)
{
    TExtendedSources sources;
    AddSources(sources, {1, 2});
    sources.Reset(0, 0);
    TComplexDetector composite;
    composite.AddDetector(std::make_unique<TSeeingDetector>(), 2);
    composite.AddDetector(std::make_unique<TSeeingDetector>(), 1);
    composite.AddDetector(std::make_unique<TSeeingDetector>(), 7);  // no such camera: skipped
    ASSERT_FALSE(composite.Init(sources, 0));
    for (int time = 0; time <= 40; time += 40) {
        sources.Step(time);
        composite.Step(time, sources);
    }
    EXPECT_EQ(Listed(composite), (std::vector<std::string>{
                                     "0 Seen Frame=0 Camera=2",
                                     "0 Seen Frame=0 Camera=1",
                                     "40 Seen Frame=1 Camera=2",
                                     "40 Seen Frame=1 Camera=1",
                                 }));
    // Init forgets what was gathered.
    composite.Init(sources, 0);
    EXPECT_TRUE(composite.events.empty());
}

// With a queue of n, the frame of T - n x step is finished by the end of Step(T), so the
// editor, which takes the events of T - n x step at T, sees the same events in the same steps
// and in the same order whether the detectors run on their threads or inside Step, however
// long each frame takes.
TEST(DetectorFramework, ThreadedAndUnthreadedGiveTheSameEventsInTheSameSteps)
{
    const int step = 40, queue = 2, steps = 40;
    auto run = [&](bool threaded) {
        TExtendedSources sources;
        AddSources(sources, {1, 2, 3});
        sources.Reset(queue, 0);
        std::vector<std::vector<std::string>> due;  // per step: events of time <= T - n x step
        TComplexDetector* composite = nullptr;
        TComplexDetectorHookup hookup([&](bool) {
            auto made = std::make_unique<TComplexDetector>();
            // Camera 9 shows nothing: only its Reset reports, in either way of running.
            for (int camera : {1, 2, 3, 9}) {
                auto detector = std::make_unique<TSeeingDetector>();
                detector->Dawdle_us = 3000 * camera;
                detector->ReportReset = camera == 9;
                made->AddDetector(std::move(detector), camera);
            }
            composite = made.get();
            return made;
        });
        hookup.Create(true);
        hookup.Start(sources, threaded ? queue : 0);
        EXPECT_EQ(composite->IsThreaded(), threaded);
        TImpExp taken;
        for (int i = 0; i < steps; ++i) {
            const int time = i * step;
            sources.Step(time);
            hookup.Step(time, sources);
            hookup.MoveEventsTo(taken);
            std::vector<std::string> now;
            for (const std::string& line : Listed(taken))
                if (std::stoi(line) <= time - queue * step)
                    now.push_back(line);
            due.push_back(now);
        }
        return due;
    };
    const auto threaded = run(true);
    const auto unthreaded = run(false);
    ASSERT_EQ(threaded.size(), unthreaded.size());
    for (size_t i = 0; i < threaded.size(); ++i) {
        if (threaded[i] == unthreaded[i])
            continue;
        ADD_FAILURE() << "step " << i;
        for (size_t j = 0; j < std::max(threaded[i].size(), unthreaded[i].size()); ++j)
            if (j >= threaded[i].size() || j >= unthreaded[i].size() || threaded[i][j] != unthreaded[i][j])
                std::cerr << j << ": " << (j < threaded[i].size() ? threaded[i][j] : "-") << " | "
                          << (j < unthreaded[i].size() ? unthreaded[i][j] : "-") << "\n";
        break;
    }
    EXPECT_EQ(threaded.back().size(), size_t(3 * (steps - queue) + 1));
    EXPECT_EQ(threaded[queue], (std::vector<std::string>{"0 Seen Frame=0 Camera=1", "0 Seen Frame=0 Camera=2",
                                                         "0 Seen Frame=0 Camera=3", "0 Reset Camera=9"}));
}

TEST(DetectorFramework, AFullQueueMakesEnqueueWaitForTheFrameInWork)
{
    TSeeingDetector detector;
    TGate gate;
    detector.Gate = &gate;
    TDetectorThread thread(detector);
    thread.Start();
    thread.SetQueueLength(2);
    TImg frame(4, 4);
    std::memset(frame.Data, 0, 64);

    thread.Enqueue(0, &frame);
    gate.AwaitArrivals(1);  // frame 0 in work, still at the front
    thread.Enqueue(40, &frame);  // the queue is full now
    std::atomic<bool> queued{false};
    std::thread producer([&] {
        thread.Enqueue(80, &frame);
        queued = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(queued.load());
    gate.Open();
    producer.join();
    EXPECT_TRUE(queued.load());
    thread.Clear();
    TImpExp results;
    thread.CollectEvents(results);
    ASSERT_GE(results.events.size(), 1u);
    EXPECT_EQ(results.events[0]->Time, 0);
}

// Frames enqueued every 40 ms while the first is in work, the detector dropping when full.
TEST(DetectorFramework, AFullQueueThatDropsLosesItsOldestWaitingFrameAndCountsIt)
{
    struct Case {
        int limit;
        int frames;
        std::vector<std::int32_t> processed;
        std::int64_t dropped;
    } cases[] = {
        {3, 3, {0, 40, 80}, 0},       // never full
        {3, 5, {0, 120, 160}, 2},     // 40 and 80 make room
        {1, 3, {0}, 2},               // the only frame is in work: the new ones go
        {2, 4, {0, 120}, 2},
    };
    for (const Case& c : cases) {
        TSeeingDetector detector;
        TGate gate;
        detector.Gate = &gate;
        TDetectorThread thread(detector);
        thread.Start();
        thread.SetQueueLength(c.limit);
        thread.SetDropWhenFull(true);
        TImg frame(4, 4);
        std::memset(frame.Data, 0, 64);
        thread.Enqueue(0, &frame);
        gate.AwaitArrivals(1);  // frame 0 in work
        for (int f = 1; f < c.frames; ++f)
            thread.Enqueue(40 * f, &frame);  // never waits: the gate is still shut
        EXPECT_EQ(thread.GetDropped(), c.dropped) << "limit " << c.limit << ", " << c.frames << " frames";
        gate.Open();
        thread.WaitIdle();
        EXPECT_EQ(detector.Times, c.processed) << "limit " << c.limit << ", " << c.frames << " frames";
        thread.SetQueueLength(c.limit);
        EXPECT_EQ(thread.GetDropped(), 0);
    }
}

// A skipped step feeds no detector; what they found before is still gathered.
TEST(DetectorFramework, ASkippedStepFeedsNothingAndStillGathers)
{
    for (int requested : {0, 2}) {
        TExtendedSources sources;
        AddSources(sources, {1});
        sources.Reset(3, 0);
        TComplexDetector composite;
        auto owned = std::make_unique<TSeeingDetector>();
        TSeeingDetector& detector = *owned;
        composite.AddDetector(std::move(owned), 1);
        composite.Init(sources, requested);
        sources.Step(0);
        composite.Step(0, sources);
        sources.Step(40);
        composite.Finish();
        composite.events.clear();
        composite.types.clear();
        composite.Step(40, sources);
        sources.Step(80);
        composite.SkipStep();
        composite.Finish();
        EXPECT_EQ(detector.Times, (std::vector<std::int32_t>{0, 40})) << requested;
        EXPECT_EQ(Listed(composite), (std::vector<std::string>{"40 Seen Frame=1 Camera=1"})) << requested;
    }
}

TEST(DetectorFramework, ClearWaitsForTheFrameInWorkAndDropsTheRest)
{
    TSeeingDetector detector;
    TGate gate;
    detector.Gate = &gate;
    TDetectorThread thread(detector);
    thread.Start();
    thread.SetQueueLength(3);
    TImg frame(4, 4);
    std::memset(frame.Data, 0, 64);
    thread.Enqueue(0, &frame);
    thread.Enqueue(40, &frame);
    thread.Enqueue(80, &frame);
    gate.AwaitArrivals(1);
    std::atomic<bool> cleared{false};
    std::thread stopper([&] {
        thread.Clear();
        cleared = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(cleared.load());
    gate.Open();
    stopper.join();
    // Only the frame that was in work was processed; Clear returned after it was finished.
    EXPECT_EQ(detector.Times, (std::vector<std::int32_t>{0}));
}

TEST(DetectorFramework, EnqueueWithoutAQueueIsRefused)
{
    TSeeingDetector detector;
    TDetectorThread thread(detector);
    thread.Start();
    TImg frame(4, 4);
    try {
        thread.Enqueue(0, &frame);
        FAIL() << "no error";
    } catch (const TError& error) {
        EXPECT_STREQ(error.what(), "Delka fronty musi byt >0!");
    }
}

TEST(DetectorFramework, ParametersGoToEveryDetectorOfThatExactName)
{
    TComplexDetector composite;
    composite.AddDetector(std::make_unique<TSeeingDetector>("DOZ"), 1);
    composite.AddDetector(std::make_unique<TSeeingDetector>("Empty"), 2);
    composite.AddDetector(std::make_unique<TSeeingDetector>("DOZ"), 3);
    const TParameters config = {{"Name", "DOZ"}, {"Camera", "9"}, {"Config", "/a/b.cfg"}};
    composite.SetDetectorParameters("doz", 1, config);    // names compare exactly
    composite.SetDetectorParameters("Nobody", 1, config);
    for (const auto& desc : composite.Detectors())
        EXPECT_TRUE(desc.Detector->Parameters.empty());
    composite.SetDetectorParameters("DOZ", 9, config);
    EXPECT_EQ(composite.Detectors()[0].Detector->Parameters, config);
    EXPECT_TRUE(composite.Detectors()[1].Detector->Parameters.empty());
    EXPECT_EQ(composite.Detectors()[2].Detector->Parameters, config);
}

// A detector that fails on its worker thread: its text is posted, never shown from there, and
// the thread goes on with the next frame.
class TFailingDetector : public TDetector {
public:
    std::atomic<std::thread::id> ShowedOn{};
    void ProcessFrame(std::int32_t time_ms, const TImg&) override
    {
        if (time_ms == 0)
            throw TError("Could not open file!");
        AddEvent(time_ms, "Seen", {});
    }
};

TEST(DetectorFramework, AWorkerFailureIsShownOnTheMainThread)
{
    std::vector<std::pair<std::string, std::thread::id>> shown;
    auto previous = platform::SetMessageHandler(
        [&](const std::string& text) { shown.push_back({text, std::this_thread::get_id()}); });
    {
        TExtendedSources sources;
        AddSources(sources, {1});
        sources.Reset(1, 0);
        TComplexDetector composite;
        composite.AddDetector(std::make_unique<TFailingDetector>(), 1);
        ASSERT_TRUE(composite.Init(sources, 1));
        for (int time = 0; time <= 80; time += 40) {
            sources.Step(time);
            composite.Step(time, sources);
        }
        composite.Stop();
        EXPECT_TRUE(shown.empty());
        EXPECT_EQ(platform::DeliverPostedMessages(), 1);
        // Frames after the failure were still processed: 40 is gathered by the step at 80
        // (and 80 too, when the worker was done with it by then).
        ASSERT_GE(composite.events.size(), 1u);
        ASSERT_LE(composite.events.size(), 2u);
        EXPECT_EQ(composite.events[0]->Time, 40);
        EXPECT_EQ(composite.events.back()->Time, 40 * int(composite.events.size()));
    }
    platform::SetMessageHandler(previous);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Could not open file!");
    EXPECT_EQ(shown[0].second, std::this_thread::get_id());
}

// Destroying a composite detector while slow detectors still have frames queued ends every
// thread before its detector and its frames go.
TEST(DetectorFramework, DestructionWithQueuedFramesJoinsEveryThread)
{
    TExtendedSources sources;
    AddSources(sources, {1, 2});
    sources.Reset(3, 0);
    auto composite = std::make_unique<TComplexDetector>();
    for (int camera : {1, 2}) {
        auto detector = std::make_unique<TSeeingDetector>();
        detector->Dawdle_us = 20000;
        composite->AddDetector(std::move(detector), camera);
    }
    composite->Init(sources, 3);
    for (int time = 0; time < 200; time += 40) {
        sources.Step(time);
        composite->Step(time, sources);
    }
    composite.reset();
    SUCCEED();
}

}  // namespace
