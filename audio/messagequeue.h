#pragma once
// The message loop of a thread without windows: the sound device posts its messages here from
// its own thread, and the owning thread waits for them and hands them to the player.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "audio/audioplayer.h"

class TMessageQueue : public TAudioPlayer::TMessageTarget {
public:
    void Post(const TAudioPlayer::TMessage& message) override;
    // The oldest message, waiting up to timeout for one; nothing when none came.
    std::optional<TAudioPlayer::TMessage> Wait(std::chrono::milliseconds timeout);
    // Forgets every message not yet taken.
    void Clear();

private:
    std::mutex Lock;
    std::condition_variable Arrived;
    std::deque<TAudioPlayer::TMessage> Messages;
};
