#pragma once
// One call for every message box the units show. The desktop program installs a handler that
// opens a Qt message box; without one (the headless front end, tests) the text goes to
// standard error.

#include <functional>
#include <string>

namespace platform {

using MessageHandler = std::function<void(const std::string& text)>;

// Shows text to the user and returns when it has been seen (or written).
void ShowMessage(const std::string& text);

// Installs the handler and returns the previous one; an empty handler restores standard error.
MessageHandler SetMessageHandler(MessageHandler handler);

// For worker threads, which must never call a window: keeps text for the main thread and
// returns at once. The main thread shows what was posted, oldest first, through ShowMessage
// at its next DeliverPostedMessages (the real-time editor calls it at every detector step).
void PostMessage(const std::string& text);
// On the main thread: shows and forgets every posted text; returns how many there were.
int DeliverPostedMessages();
// Called (on the posting thread) after each PostMessage, so that a window program can
// schedule DeliverPostedMessages on its own thread at once; empty: nobody is told.
void SetPostNotifier(std::function<void()> notifier);

}  // namespace platform
