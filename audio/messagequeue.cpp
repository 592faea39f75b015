/*
 * Passes messages from the posting thread to the waiting one in order of arrival, through a deque
 * under one mutex.
 */
#include "audio/messagequeue.h"

void TMessageQueue::Post(const TAudioPlayer::TMessage& message)
{
    {
        std::lock_guard<std::mutex> lock(Lock);
        Messages.push_back(message);
    }
    Arrived.notify_one();
}

std::optional<TAudioPlayer::TMessage> TMessageQueue::Wait(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(Lock);
    // The condition is tested before sleeping, so a message posted earlier returns at once.
    if (!Arrived.wait_for(lock, timeout, [this] { return !Messages.empty(); }))
        return std::nullopt;
    TAudioPlayer::TMessage message = Messages.front();
    Messages.pop_front();
    return message;
}

void TMessageQueue::Clear()
{
    std::lock_guard<std::mutex> lock(Lock);
    Messages.clear();
}
