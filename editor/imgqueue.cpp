/*
 * Guards a deque of owned pictures with one mutex, so that a filling and an emptying thread can
 * work on it at the same time; pictures enter at the back, leave at the front, and ownership moves
 * with them.
 */
#include "editor/imgqueue.h"

#include <utility>

void TImgQueue::Clear() {
    std::deque<std::unique_ptr<TImg>> old;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Swapping exchanges only the deques' bookkeeping, so the lock is held briefly however
        // many pictures wait.
        old.swap(pictures_);
    }
    // Deleted outside the lock: freeing a picture may return its memory to the block pool.
}

void TImgQueue::Push(std::unique_ptr<TImg> picture) {
    if (!picture)
        return;
    std::lock_guard<std::mutex> guard(lock_);
    pictures_.push_back(std::move(picture));
}

std::unique_ptr<TImg> TImgQueue::Pop() {
    std::lock_guard<std::mutex> guard(lock_);
    if (pictures_.empty())
        return nullptr;
    std::unique_ptr<TImg> front = std::move(pictures_.front());
    pictures_.pop_front();
    return front;
}

bool TImgQueue::IsEmpty() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pictures_.empty();
}

std::size_t TImgQueue::Count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pictures_.size();
}

TImg* TImgQueue::At(std::size_t position) const {
    std::lock_guard<std::mutex> guard(lock_);
    return position < pictures_.size() ? pictures_[position].get() : nullptr;
}
