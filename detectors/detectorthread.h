#pragma once
// TDetectorThread: runs one detector on its own thread over a bounded queue of frames.
//
// The editor's thread enqueues the newest frame of each step; the worker processes the front
// item and keeps it at the front until it is finished, so the item in work counts towards
// the limit. A full queue makes Enqueue wait, which slows the editor to the detector's pace
// instead of dropping frames; with SetDropWhenFull (a live run, which must not wait) it drops
// the oldest frame waiting instead and counts it. The frames are not owned: the limit is never more than the
// depth of the sources' rings, so a queued frame is still in its ring when the worker reads it.
//
// Locks: the queue lock guards the queue and the three events' use; the results lock guards
// the results container. No code holds both at once. Enqueue, Clear, SetQueueLength and
// CollectEvents are called from one thread (the editor's), never two at once.

#include <cstdint>
#include <deque>
#include <mutex>

#include "events/impexp.h"
#include "platform/syncevent.h"
#include "platform/thread.h"

class TDetector;
class TImg;

class TDetectorThread : public platform::TThread {
public:
    struct TQueueItem {
        std::int32_t Time = 0;
        const TImg* Image = nullptr;  // a frame in a source's ring, not owned
    };

    // Suspended until Start. detector is not owned and must outlive the thread.
    explicit TDetectorThread(TDetector& detector);
    // Terminates and waits for the thread.
    ~TDetectorThread() override;

    // Throws TError "Delka fronty musi byt >0!" when the limit is below 1. Otherwise waits
    // (without time limit) for room, then queues the frame and wakes the worker. Dropping
    // when full, it waits for nothing: the oldest frame not in work makes room, or, when the
    // only queued frame is in work, this one is dropped.
    void Enqueue(std::int32_t time_ms, const TImg* image);
    void SetDropWhenFull(bool drop) { DropWhenFull = drop; }
    bool GetDropWhenFull() const { return DropWhenFull; }
    // Frames dropped since the last SetQueueLength.
    std::int64_t GetDropped() const { return Dropped; }
    // Drops every queued frame, then waits until the frame in work (if any) is finished.
    void Clear();
    // Clear, a new limit, and the results forgotten.
    void SetQueueLength(int length);
    int GetQueueLength() const { return QueueLength; }
    // Moves every event found so far into target by type name (with time and parameters).
    void CollectEvents(TImpExp& target);
    // Returns when every queued frame has been processed (at once when none is queued).
    void WaitIdle();
    // While the worker is idle: moves the events the detector holds itself (those of its
    // Reset) into the results, where CollectEvents finds them as it would after a frame.
    void MoveDetectorEvents();
    // Also wakes the worker, so that it ends at once rather than at its next time-out.
    void Terminate() override;

protected:
    void Execute() override;

private:
    TDetector& Detector;
    std::deque<TQueueItem> Queue;
    int QueueLength = 0;
    bool DropWhenFull = false;
    std::int64_t Dropped = 0;  // the editor's thread alone reads and writes it
    TImpExp Results;
    platform::TSyncEvent Work{platform::TSyncEvent::AutoReset, false};
    platform::TSyncEvent Idle{platform::TSyncEvent::ManualReset, true};
    platform::TSyncEvent Room{platform::TSyncEvent::ManualReset, true};
    std::mutex QueueLock;
    std::mutex ResultsLock;
};
