#pragma once
// The toolkit's thread class on std::thread: created suspended, started by its creator,
// asked to terminate by a flag that Execute looks at, and waited for with WaitFor.
//
// A derived class must WaitFor its thread in its own destructor (Execute uses the derived
// object); the base destructor only joins a thread that was left running, as a last resort.

#include <atomic>
#include <thread>

namespace platform {

class TThread {
public:
    TThread() = default;
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Runs Execute on a new thread; a second call does nothing.
    void Start();
    // Sets the termination flag; derived classes may also wake their thread.
    virtual void Terminate();
    // Returns when the thread has ended (at once when it never started or was waited for).
    void WaitFor();
    bool Terminated() const { return TerminateRequested.load(); }
    bool Started() const { return Thread.joinable(); }

protected:
    virtual void Execute() = 0;

private:
    std::thread Thread;
    std::atomic<bool> TerminateRequested{false};
};

}  // namespace platform
