#pragma once
// The system's event objects, on a condition variable: an event is set or clear; waiting on
// a set event returns at once. A manual-reset event stays set until Reset; an auto-reset
// event lets exactly one waiter through and clears itself as it does.
//
// Any thread may Set, Reset or wait; the object must outlive every waiter.

#include <condition_variable>
#include <mutex>

namespace platform {

class TSyncEvent {
public:
    enum TKind { ManualReset, AutoReset };
    TSyncEvent(TKind kind, bool initially_set) : Kind(kind), Signalled(initially_set) {}
    TSyncEvent(const TSyncEvent&) = delete;
    TSyncEvent& operator=(const TSyncEvent&) = delete;

    void Set();
    void Reset();
    // Waits without time limit.
    void Wait();
    // False when timeout_ms passed with the event clear.
    bool WaitFor(int timeout_ms);
    // The state as it is now (an auto-reset event is not cleared by looking).
    bool IsSet() const;

private:
    const TKind Kind;
    bool Signalled;
    mutable std::mutex Lock;
    std::condition_variable Changed;
};

}  // namespace platform
