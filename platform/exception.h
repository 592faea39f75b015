#pragma once
// The exception family every unit throws: one message text each.

#include <stdexcept>
#include <string>

// The toolkit's exception base. Errors of the rule engine are raised as this class with the
// engine's own text; an exception that escapes a window handler is shown by its message.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// The toolkit's conversion error: a text that does not read as the number asked for.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The general application error (documents, the real-time editor, detectors).
class TError : public Exception {
public:
    using Exception::Exception;
};
