/*
 * Shows texts through a replaceable handler or on standard error, and queues texts from other
 * threads. PostMessage fills the queue and calls the notifier; DeliverPostedMessages empties it
 * through ShowMessage. One lock guards the handler, another the queue and notifier, and both are
 * released before either callback runs.
 */
#include "platform/message.h"

#include <cstdio>
#include <deque>
#include <mutex>

namespace platform {
namespace {
std::mutex handler_lock;
MessageHandler& Handler()
{
    static MessageHandler handler;
    return handler;
}
std::mutex posted_lock;
std::deque<std::string> posted;
std::function<void()> notifier;
}  // namespace

void ShowMessage(const std::string& text)
{
    // Calling a copy outside the lock lets the handler itself show a message or install another
    // handler without deadlock.
    MessageHandler handler;
    {
        std::lock_guard<std::mutex> lock(handler_lock);
        handler = Handler();
    }
    if (handler) {
        handler(text);
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}

MessageHandler SetMessageHandler(MessageHandler handler)
{
    std::lock_guard<std::mutex> lock(handler_lock);
    MessageHandler previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}

void PostMessage(const std::string& text)
{
    std::function<void()> notify;
    {
        std::lock_guard<std::mutex> lock(posted_lock);
        posted.push_back(text);
        notify = notifier;
    }
    if (notify)
        notify();
}

int DeliverPostedMessages()
{
    std::deque<std::string> texts;
    {
        std::lock_guard<std::mutex> lock(posted_lock);
        // Texts posted while these are being shown wait in the emptied queue for the next call.
        texts.swap(posted);
    }
    for (const std::string& text : texts)
        ShowMessage(text);
    return static_cast<int>(texts.size());
}

void SetPostNotifier(std::function<void()> notify)
{
    std::lock_guard<std::mutex> lock(posted_lock);
    notifier = std::move(notify);
}

}  // namespace platform
