#pragma once
// A first-in, first-out queue of pictures that one thread fills and another empties (the
// slide pictures from the presentation detector to the output window). Every operation takes
// the queue's lock and calls nothing outside while holding it.
//
// The queue owns the pictures in it: Pop hands the front picture to the caller, At only lends
// one. Destroying or clearing the queue deletes what is left. IsEmpty followed by Pop is two
// operations, so only one thread may take pictures out.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "imaging/img.h"

class TImgQueue {
public:
    TImgQueue() = default;
    TImgQueue(const TImgQueue&) = delete;
    TImgQueue& operator=(const TImgQueue&) = delete;

    // Deletes every picture.
    void Clear();
    // Appends at the back; a null picture is not queued.
    void Push(std::unique_ptr<TImg> picture);
    // Removes the front picture and hands it over; null when the queue is empty.
    std::unique_ptr<TImg> Pop();
    bool IsEmpty() const;
    std::size_t Count() const;
    // The picture at position (0 = front), left in the queue and valid until it is popped or
    // cleared; null when position is not below Count().
    TImg* At(std::size_t position) const;

private:
    mutable std::mutex lock_;
    std::deque<std::unique_ptr<TImg>> pictures_;
};
