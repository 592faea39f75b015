#pragma once
// The rules' decisions of mode Half RT computed ahead on a thread of their own, so that rule
// time overlaps reading, composition and encoding. With every event known before the run the
// decision for a time depends on nothing the editing loop does, so the thread asks
// main_step for first, first + step, first + 2 step, ... in that order, exactly once each, as
// the loop would have, and keeps at most depth answers waiting. Once depth are waiting it rests
// until the loop has taken all but a quarter of them, so that it decides in runs: woken for
// every answer taken, it met a cold core each time and its steps cost half as much again.
//
// The engine is started and stopped on that thread too: the engine library measures its C
// stack on the thread that started it, and a thread with a stack below that one fails its
// check. Other threads may use the engine while no decision runs (after Stop).
//
// Ownership: from Begin to Stop the rule engine belongs to the thread; nobody else may call
// the bridge meanwhile. Errors: an exception of the rules is kept and thrown by Take for the
// time it was raised at; the thread decides no more. All methods are for one thread.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "editor/prologbridge.h"
#include "events/events.h"

class TDecisionsAhead {
public:
    using TDecision = std::optional<ee::TParameters>;

    // Starts the thread and runs start there (it starts the engine), waiting for it; its
    // exception leaves the constructor. finish runs there before the thread ends (it stops
    // the engine).
    TDecisionsAhead(TPrologBridge& bridge, const std::function<void()>& start,
                    std::function<void()> finish);
    // Stops deciding, runs finish on the thread and ends it.
    ~TDecisionsAhead();
    TDecisionsAhead(const TDecisionsAhead&) = delete;
    TDecisionsAhead& operator=(const TDecisionsAhead&) = delete;

    // From now on the thread decides first_ms, first_ms + step_ms, ..., at most depth ahead.
    void Begin(std::int32_t first_ms, std::int32_t step_ms, std::size_t depth);

    // The decision for time_ms, waiting for it. The times must come in the thread's order;
    // another time, or none left after Stop, is a std::logic_error. Throws the rules'
    // exception raised for that time.
    TDecision Take(std::int32_t time_ms);

    // The thread decides no more once the decision it is computing is done; the engine is
    // free for the caller's thread then. The decisions already computed can still be taken.
    void Stop();
    // True once the thread decides no more (Stop, or an error) and every answer has been
    // taken: the caller goes on with NextTime itself.
    bool Drained();
    // The time of the next decision Take expects.
    std::int32_t NextTime() const { return next_take_; }

    // Runs task on the thread, waiting for it; its exception leaves here. Only while the
    // thread decides nothing (before Begin, after Stop).
    void RunThere(const std::function<void()>& task);

private:
    struct TAnswer {
        std::int32_t time = 0;
        TDecision decision;
        std::exception_ptr error;
    };
    void Run();

    TPrologBridge& bridge_;
    std::function<void()> finish_;
    std::int32_t step_ = 1;
    std::int32_t next_take_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_:
    const std::function<void()>* task_ = nullptr;
    std::exception_ptr task_error_;
    std::deque<TAnswer> answers_;
    std::size_t depth_ = 1;
    std::int32_t next_compute_ = 0;
    bool deciding_ = false;  // between Begin and Stop or an error
    bool busy_ = false;      // a decision runs
    bool resting_ = false;   // depth answers were waiting; room again at resume_
    std::size_t resume_ = 0;
    bool quit_ = false;
    std::thread thread_;
};
