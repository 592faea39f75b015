#include "platform/message.h"

#include <cstdio>
#include <mutex>

namespace platform {
namespace {
std::mutex handler_lock;
MessageHandler& Handler()
{
    static MessageHandler handler;
    return handler;
}
}  // namespace

void ShowMessage(const std::string& text)
{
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

}  // namespace platform
