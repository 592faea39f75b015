#include "detectors/detectorthread.h"

#include <exception>

#include "detectors/detector.h"
#include "platform/exception.h"
#include "platform/message.h"

namespace {
// How long the worker waits for a frame before it looks at the termination flag again.
constexpr int WorkWait_ms = 500;
}  // namespace

TDetectorThread::TDetectorThread(TDetector& detector) : Detector(detector) {}

TDetectorThread::~TDetectorThread()
{
    // The worker uses the queue, events and locks of this class, so it must have ended before they
    // are destroyed.
    Terminate();
    WaitFor();
}

void TDetectorThread::Enqueue(std::int32_t time_ms, const TImg* image)
{
    if (QueueLength < 1)
        throw TError("Delka fronty musi byt >0!");
    if (!DropWhenFull)
        Room.Wait();
    std::lock_guard<std::mutex> lock(QueueLock);
    if (DropWhenFull && static_cast<int>(Queue.size()) >= QueueLength) {
        ++Dropped;
        // The front may be in work: the worker removes it itself when it is finished.
        if (Queue.size() < 2)
            return;
        Queue.erase(Queue.begin() + 1);
    }
    Queue.push_back({time_ms, image});
    if (static_cast<int>(Queue.size()) >= QueueLength)
        Room.Reset();
    Idle.Reset();
    Work.Set();
}

void TDetectorThread::Clear()
{
    {
        std::lock_guard<std::mutex> lock(QueueLock);
        Queue.clear();
    }
    // Waits outside the lock, which the worker needs before it can set Idle.
    Idle.Wait();
}

void TDetectorThread::SetQueueLength(int length)
{
    Clear();
    QueueLength = length;
    Dropped = 0;
    std::lock_guard<std::mutex> lock(ResultsLock);
    Results.events.clear();
    Results.types.clear();
}

void TDetectorThread::CollectEvents(TImpExp& target)
{
    std::lock_guard<std::mutex> lock(ResultsLock);
    TImpExp::AppendEvents(target, Results);
    Results.events.clear();
    Results.types.clear();
}

void TDetectorThread::WaitIdle()
{
    Idle.Wait();
}

void TDetectorThread::MoveDetectorEvents()
{
    // An idle worker is not inside ProcessFrame, so the detector can be touched from this thread.
    Idle.Wait();
    std::lock_guard<std::mutex> lock(ResultsLock);
    Detector.MoveEventsTo(Results);
}

void TDetectorThread::Terminate()
{
    // The flag is set before the wake-up, so the woken worker sees it.
    TThread::Terminate();
    Work.Set();
}

void TDetectorThread::Execute()
{
    while (!Terminated()) {
        if (!Work.WaitFor(WorkWait_ms))
            continue;
        TQueueItem item;
        bool have = false;
        {
            std::lock_guard<std::mutex> lock(QueueLock);
            if (!Queue.empty()) {
                item = Queue.front();
                have = true;
            }
        }
        if (have && item.Image) {
            // An exception must not end the thread (nor the process): the frame counts as
            // done and its text goes to the main thread, which shows it.
            try {
                Detector.ProcessFrame(item.Time, *item.Image);
                std::lock_guard<std::mutex> lock(ResultsLock);
                Detector.MoveEventsTo(Results);
            } catch (const std::exception& error) {
                platform::PostMessage(error.what());
            }
        }
        std::lock_guard<std::mutex> lock(QueueLock);
        // Empty here means that Clear dropped the items during the frame, or that this is the
        // extra pass after the last one.
        if (Queue.empty()) {
            Room.Set();
            Idle.Set();
        } else {
            Queue.pop_front();
            Room.Set();
            // Work resets itself and several Enqueue calls may merge into one signal, so the
            // worker signals itself again. After the last item this gives the pass that sets Idle.
            Work.Set();
        }
    }
}
