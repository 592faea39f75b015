/*
 * Runs posted jobs one at a time on a second thread, over one queue whose entries keep their place
 * from Post until they are taken or dropped. mutex_ guards the queue and its flags but is released
 * while a job runs, so posting and polling go on meanwhile. A finished entry gets its result and
 * its done mark under one lock, and Take waits for that mark. A job that throws sets failed_,
 * which makes Post discard its arguments until Drop clears it.
 */
#include "media/readahead.h"

#include <utility>

namespace {

// Pictures kept for reuse: those given back between two runs of posts, which then take them.
constexpr std::size_t kSpares = 4;

}  // namespace

// thread_ is the last member declared, so the mutex, queue and flags that Run uses exist before it
// starts.
TReadAhead::TReadAhead() : thread_([this] { Run(); }) {}

TReadAhead::~TReadAhead()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Run tests quit_ before it looks for a job, so entries still waiting never start.
        quit_ = true;
    }
    work_.notify_one();
    thread_.join();
}

void TReadAhead::Post(std::int32_t time, bool picture, TJob job, std::unique_ptr<TImg> image,
                      bool locked)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_)
            return;
        // Growing a deque at its end leaves references to its elements valid, so the entry Run
        // points to survives a Post during its job.
        TEntry& entry = entries_.emplace_back();
        entry.result.Time = time;
        entry.result.Picture = picture;
        entry.result.Image = std::move(image);
        entry.job = std::move(job);
        entry.locked = locked;
    }
}

bool TReadAhead::WakeThread()
{
    if (!thread_waits_ || failed_)
        return false;
    for (const TEntry& entry : entries_)
        if (!entry.done) {
            // Cleared here rather than by the woken thread, so a second Start before it gets the
            // mutex sends no second notification.
            thread_waits_ = false;
            return true;
        }
    return false;
}

void TReadAhead::Start()
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wake = WakeThread();
    }
    if (wake)
        work_.notify_one();
}

void TReadAhead::WaitDone(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready)
{
    if (ready())
        return;
    // Without this, waiting for a job that was posted but never started would not end.
    if (WakeThread())
        work_.notify_one();
    caller_waits_ = true;
    done_.wait(lock, ready);
    caller_waits_ = false;
}

bool TReadAhead::Front(std::int32_t& time, bool& picture, bool* done)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.empty())
        return false;
    time = entries_.front().result.Time;
    picture = entries_.front().result.Picture;
    if (done)
        *done = entries_.front().done;
    return true;
}

TReadAhead::TResult TReadAhead::Take()
{
    std::unique_lock<std::mutex> lock(mutex_);
    WaitDone(lock, [this] { return entries_.empty() || entries_.front().done; });
    if (entries_.empty())
        return {};
    TResult result = std::move(entries_.front().result);
    entries_.pop_front();
    return result;
}

std::vector<TReadAhead::TEntry> TReadAhead::DropWaiting(std::unique_lock<std::mutex>& lock)
{
    // Jobs not started go at once; the running one (the first not done) is waited for.
    std::vector<TEntry> dropped;
    auto first_open = entries_.begin();
    while (first_open != entries_.end() && first_open->done)
        ++first_open;
    // With two done entries, a running one and two waiting, first_open is index 2 and keep_to is
    // 3, so the last two go. With nothing running, keep_to stays at 2.
    auto keep_to = running_ && first_open != entries_.end() ? first_open + 1 : first_open;
    for (auto it = keep_to; it != entries_.end(); ++it)
        dropped.push_back(std::move(*it));
    // Erased before the wait, which releases the mutex: the thread would otherwise go on to the
    // next job.
    entries_.erase(keep_to, entries_.end());
    WaitDone(lock, [this] { return !running_; });
    return dropped;
}

std::vector<TReadAhead::TResult> TReadAhead::Drop()
{
    std::vector<TEntry> dropped;
    std::vector<TResult> results;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        dropped = DropWaiting(lock);
        for (TEntry& entry : entries_)
            results.push_back(std::move(entry.result));
        entries_.clear();
        failed_ = false;
    }
    return results;
}

bool TReadAhead::Cancel(std::int32_t& last_time)
{
    // Declared before the lock, so the dropped jobs and their pictures are destroyed after the
    // mutex is released.
    std::vector<TEntry> dropped;
    std::unique_lock<std::mutex> lock(mutex_);
    dropped = DropWaiting(lock);
    if (entries_.empty())
        return false;
    last_time = entries_.back().result.Time;
    return true;
}

std::unique_ptr<TImg> TReadAhead::Reusable(int width, int height)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = spare_.begin(); it != spare_.end(); ++it) {
            if ((*it)->Width == width && (*it)->Height == height) {
                std::unique_ptr<TImg> image = std::move(*it);
                spare_.erase(it);
                image->SetDisplaySize(width, height);
                return image;
            }
        }
    }
    return std::make_unique<TImg>(width, height);
}

void TReadAhead::Recycle(std::unique_ptr<TImg> image)
{
    // Rows must follow each other without padding: a width of 640 needs a stride of 2560. A
    // picture refused here is freed on return.
    if (!image || !image->Owned || image->Data != image->Buffer || image->Stride != image->Width * 4)
        return;
    // The decoder's picture is given back at once.
    image->Decoded.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.size() < kSpares)
        spare_.push_back(std::move(image));
}

void TReadAhead::FreeSpares()
{
    std::vector<std::unique_ptr<TImg>> spares;
    std::lock_guard<std::mutex> lock(mutex_);
    spares.swap(spare_);
}

void TReadAhead::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        TEntry* next = nullptr;
        for (;;) {
            if (quit_)
                return;
            if (!failed_)
                for (TEntry& entry : entries_)
                    if (!entry.done) {
                        next = &entry;
                        break;
                    }
            if (next)
                break;
            thread_waits_ = true;
            work_.wait(lock);
            thread_waits_ = false;
        }
        // The entry stays where it is while the job runs: Take removes only finished entries and
        // Drop waits for the running one.
        TJob job = std::move(next->job);
        TResult result;
        // Time and Picture are copied, not moved, because Front may read them from the entry while
        // the job runs.
        result.Time = next->result.Time;
        result.Picture = next->result.Picture;
        result.Image = std::move(next->result.Image);
        const bool locked = next->locked;
        running_ = true;
        lock.unlock();
        {
            std::unique_lock<std::mutex> file = locked ? std::unique_lock<std::mutex>(file_lock_)
                                                       : std::unique_lock<std::mutex>();
            try {
                job(result);
            } catch (...) {
                result.Error = std::current_exception();
            }
        }
        // What the job captured is destroyed before the mutex is taken again.
        job = nullptr;
        lock.lock();
        running_ = false;
        // Read before the move below, which empties result.Error.
        const bool failed = result.Error != nullptr;
        next->result = std::move(result);
        next->done = true;
        if (failed) {
            // What was posted after a failure assumed a file that moved on as planned.
            failed_ = true;
            // The position is searched anew because a Post during the job invalidates deque
            // iterators, though not next. If B fails in A, B, C, D, then C and D are erased and B
            // stays to carry its error.
            auto it = entries_.begin();
            while (&*it != next)
                ++it;
            entries_.erase(it + 1, entries_.end());
        }
        if (caller_waits_)
            done_.notify_one();
    }
}
