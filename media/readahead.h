#pragma once
// One source's frames read ahead on a thread of its own. The caller posts jobs in the order of
// the steps they are for and starts them in runs (Start); the thread runs them one after
// another and keeps their results until the caller takes them, in the same order. Each side
// is woken only when it waits for the other: the thread once a run, the caller only when it
// waits for a result or for the running job.
//
// The media file the jobs read is shared with the caller (its sound is read there): a job runs
// with FileLock held (or, posted unlocked, takes it itself for each use of the file), and the
// caller holds FileLock for every use of the file while jobs may run. The caller never waits
// for a result (Take, Drop) while it holds FileLock.
//
// Errors: a job that throws ends the run; its exception goes with its result, and the jobs
// posted after it, up to the next Drop, are dropped unrun. Ownership: a result and its picture belong to whoever
// took it. All methods are for the caller's one thread.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "imaging/img.h"

class TReadAhead {
public:
    struct TResult {
        std::int32_t Time = 0;  // the step the job was posted for
        bool Picture = false;   // the job reads a picture (otherwise it only moves on)
        std::unique_ptr<TImg> Image;
        std::int32_t Width = 0;  // the frame size the file had
        std::int32_t Height = 0;
        std::exception_ptr Error;
    };
    using TJob = std::function<void(TResult&)>;

    TReadAhead();
    // Drops the jobs not started, lets the running one finish and ends the thread.
    ~TReadAhead();
    TReadAhead(const TReadAhead&) = delete;
    TReadAhead& operator=(const TReadAhead&) = delete;

    // image, when given, is the picture the job may fill: it finds it in its result. A job
    // posted unlocked runs without FileLock. It runs once started (Start, or Take waiting for
    // it), or earlier when the thread is still at work on others.
    void Post(std::int32_t time, bool picture, TJob job, std::unique_ptr<TImg> image = nullptr,
              bool locked = true);
    // Wakes the thread for the jobs posted, when it waits.
    void Start();
    // The oldest job whose result is not taken; false when there is none. done, when given,
    // receives whether it has run.
    bool Front(std::int32_t& time, bool& picture, bool* done = nullptr);
    // The oldest job's result, waiting for it; only when Front is true.
    TResult Take();
    // Drops every job not started and every result not taken, waiting for the running job;
    // returns the results of the jobs that ran.
    std::vector<TResult> Drop();
    // Drops the jobs not started and waits for the running one; the results stay. last_time
    // receives the time of the newest of them; false when there is none.
    bool Cancel(std::int32_t& last_time);

    std::mutex& FileLock() { return file_lock_; }

    // A width x height picture for a job: one given back by Recycle when one has that size.
    // Pictures are made on the caller's thread, whose memory they then come from.
    std::unique_ptr<TImg> Reusable(int width, int height);
    // Keeps an owned, contiguous picture for Reusable (a few at most).
    void Recycle(std::unique_ptr<TImg> image);
    // Frees the pictures kept for reuse.
    void FreeSpares();

private:
    struct TEntry {
        TResult result;
        TJob job;
        bool locked = true;
        bool done = false;
    };
    void Run();
    // True when the thread waits while a job does not (it is then woken), with mutex_ held.
    bool WakeThread();
    // Waits on done_ for ready, with mutex_ held by lock, starting the jobs posted.
    void WaitDone(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready);
    // Drops the jobs not started and waits for the running one, with mutex_ held by lock.
    std::vector<TEntry> DropWaiting(std::unique_lock<std::mutex>& lock);

    std::mutex file_lock_;
    std::mutex mutex_;
    std::condition_variable work_;  // the thread waits for jobs
    std::condition_variable done_;  // the caller waits for a result or the running job
    // Guarded by mutex_:
    std::deque<TEntry> entries_;  // oldest first; the running one is the first not done
    bool running_ = false;        // a job runs outside the lock
    bool quit_ = false;
    bool failed_ = false;         // a job threw: nothing runs until Drop
    bool thread_waits_ = false;   // on work_
    bool caller_waits_ = false;   // on done_
    std::vector<std::unique_ptr<TImg>> spare_;
    std::thread thread_;
};
