/*
 * Keeps the event as a flag guarded by a mutex, with waiters sleeping on a condition variable
 * until the flag is set.
 */
#include "platform/syncevent.h"

#include <chrono>

namespace platform {

void TSyncEvent::Set()
{
    {
        std::lock_guard<std::mutex> lock(Lock);
        Signalled = true;
    }
    if (Kind == AutoReset)
        Changed.notify_one();
    else
        Changed.notify_all();
}

void TSyncEvent::Reset()
{
    std::lock_guard<std::mutex> lock(Lock);
    Signalled = false;
}

void TSyncEvent::Wait()
{
    std::unique_lock<std::mutex> lock(Lock);
    // The predicate is rechecked on each wake, so after a spurious wake, or when another waiter
    // took the event first, the thread sleeps again.
    Changed.wait(lock, [this] { return Signalled; });
    if (Kind == AutoReset)
        Signalled = false;
}

bool TSyncEvent::WaitFor(int timeout_ms)
{
    std::unique_lock<std::mutex> lock(Lock);
    if (!Changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return Signalled; }))
        return false;
    if (Kind == AutoReset)
        Signalled = false;
    return true;
}

bool TSyncEvent::IsSet() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return Signalled;
}

}  // namespace platform
