/*
 * Runs one worker thread that serves two purposes: tasks handed over by RunThere, and decisions
 * computed in advance into a queue that Take empties. One mutex and one condition variable carry
 * the signals both ways, so each waiter checks its own condition. The order is start task, Begin,
 * Takes, Stop, finish task, quit.
 */
#include "editor/decisionsahead.h"

#include <stdexcept>
#include <string>
#include <utility>

TDecisionsAhead::TDecisionsAhead(TPrologBridge& bridge, const std::function<void()>& start,
                                 std::function<void()> finish)
    : bridge_(bridge), finish_(std::move(finish))
{
    thread_ = std::thread(&TDecisionsAhead::Run, this);
    try {
        RunThere(start);
    } catch (...) {
        {
            // The destructor does not run when a constructor throws, and destroying a joinable
            // std::thread ends the program, so the thread is ended and joined here.
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
        throw;
    }
}

TDecisionsAhead::~TDecisionsAhead()
{
    // No decision may be running when finish is handed over, and the thread must not quit before
    // it has run.
    Stop();
    try {
        if (finish_)
            RunThere(finish_);
    } catch (...) {
        // Stopping the engine has nobody left to tell.
    }
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void TDecisionsAhead::RunThere(const std::function<void()>& task)
{
    std::unique_lock lock(mutex_);
    // A pointer is enough because the caller stays in this function until the thread has set it
    // back to null.
    task_ = &task;
    task_error_ = nullptr;
    changed_.notify_all();
    changed_.wait(lock, [&] { return task_ == nullptr; });
    if (task_error_)
        std::rethrow_exception(std::exchange(task_error_, nullptr));
}

void TDecisionsAhead::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // A task comes before quitting, and both come before the next decision.
        changed_.wait(lock, [&] { return task_ || quit_ || (deciding_ && !resting_); });
        if (task_) {
            lock.unlock();
            std::exception_ptr error;
            try {
                (*task_)();
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            // Error and null pointer are set under one lock, so the woken caller sees the task's
            // end together with its outcome.
            task_error_ = error;
            task_ = nullptr;
            changed_.notify_all();
            continue;
        }
        if (quit_)
            return;

        TAnswer answer;
        answer.time = next_compute_;
        // Set before the lock is released, so that Stop waits for this decision.
        busy_ = true;
        lock.unlock();
        try {
            // One batch per decision, as the editing loop opens one per step.
            TPrologBridge::TBatch batch(bridge_);
            answer.decision = bridge_.Decide(TPrologBridge::TMode::HalfRealtime, answer.time);
        } catch (...) {
            answer.error = std::current_exception();
        }
        lock.lock();
        busy_ = false;
        // The failed answer still queues behind the earlier ones, so Take throws only when its
        // time comes.
        if (answer.error)
            deciding_ = false;
        next_compute_ = answer.time + step_;
        answers_.push_back(std::move(answer));
        if (answers_.size() >= depth_)
            resting_ = true;
        changed_.notify_all();
    }
}

void TDecisionsAhead::Begin(std::int32_t first_ms, std::int32_t step_ms, std::size_t depth)
{
    // Call this only while no decision runs: one in progress would still queue its answer and
    // overwrite next_compute_.
    std::lock_guard lock(mutex_);
    step_ = step_ms;
    next_take_ = next_compute_ = first_ms;
    depth_ = depth > 0 ? depth : 1;
    // With depth 8 the thread rests at 8 answers and resumes at 2; a depth below 4 gives 0, so the
    // queue must empty first.
    resume_ = depth_ / 4;
    answers_.clear();
    resting_ = false;
    deciding_ = true;
    changed_.notify_all();
}

TDecisionsAhead::TDecision TDecisionsAhead::Take(std::int32_t time_ms)
{
    // Read without the lock, since the worker never touches next_take_.
    if (time_ms != next_take_)
        throw std::logic_error("decision for " + std::to_string(time_ms) + " ms asked, " +
                               std::to_string(next_take_) + " ms due");
    TAnswer answer;
    {
        std::unique_lock lock(mutex_);
        // Also wakes when no answer can come any more, instead of waiting forever.
        changed_.wait(lock, [&] { return !answers_.empty() || (!deciding_ && !busy_); });
        if (answers_.empty())
            throw std::logic_error("no decision ahead for " + std::to_string(time_ms) + " ms");
        answer = std::move(answers_.front());
        answers_.pop_front();
        // Only the thread waits for room, and only once it may go on.
        if (resting_ && answers_.size() <= resume_) {
            resting_ = false;
            changed_.notify_all();
        }
    }
    // After an error the time stays due, as it does for a step that fails.
    if (answer.error)
        std::rethrow_exception(answer.error);
    next_take_ += step_;
    return std::move(answer.decision);
}

void TDecisionsAhead::Stop()
{
    std::unique_lock lock(mutex_);
    // No notification is needed, as this gives the worker nothing to do.
    deciding_ = false;
    changed_.wait(lock, [&] { return !busy_; });
}

bool TDecisionsAhead::Drained()
{
    std::lock_guard lock(mutex_);
    return !deciding_ && !busy_ && answers_.empty();
}
