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

}  // namespace platform
