/*
 * Sends XML query lines over one TCP socket and gathers the reply until an end marker shows up,
 * using poll to bound the waits on the socket. SendText connects on demand; ReadAnswer then calls
 * ReceiveChunk in a loop, lower-cases the growing text and passes what follows the two header tags
 * to a QvXMLParser. ReceiveChunk leaves its outcome in last_receive_, which has to be read before
 * the next receive overwrites it. Failures go through Error, which also keeps the first message.
 */
#include "events/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string_view>

namespace {

constexpr size_t kChunk_bytes = 2000;
// Has to be in lower case, as it is compared with text that is already lower-cased.
constexpr std::string_view kEndMarker = "<uptodate/>";

// Closes a socket unless released; keeps every early return of Connect clean.
class SocketGuard {
public:
    explicit SocketGuard(int fd) : fd_(fd) {}
    ~SocketGuard()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    SocketGuard(const SocketGuard&) = delete;
    SocketGuard& operator=(const SocketGuard&) = delete;
    int Get() const { return fd_; }
    // Hands the descriptor to the caller, who must close it; the -1 left behind stops the
    // destructor from closing it as well.
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// poll() on one descriptor for up to timeout_ms in all, across interruptions. Returns the
// revents, 0 on time-out, -1 on failure.
int PollFor(int fd, short events, int timeout_ms)
{
    using Clock = std::chrono::steady_clock;
    // Fixed once, so that repeated interruptions cannot stretch the wait. A negative time-out
    // counts as 0, because poll itself would take it as waiting forever.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{fd, events, 0};
        // With no time left this still polls once without waiting, so a descriptor that is already
        // ready is noticed.
        const int ready = ::poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        // May be POLLERR or POLLHUP without the requested event, so a positive result only means
        // that the next socket call will not have to wait.
        if (ready > 0) return entry.revents;
        if (ready == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

bool Resolve(const std::string& host, int32_t port, sockaddr_in& address)
{
    // Checked before the cast to 16 bits, which would quietly turn 69536 into 4000.
    if (port < 0 || port > 65535) return false;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // A dotted address needs no lookup; anything else goes to the resolver, of whose IPv4 results
    // the first is taken.
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    address.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

Client::TDiagnosticHandler& Handler()
{
    // Built on first use, so it is ready even for a client made during static initialisation.
    static Client::TDiagnosticHandler handler;
    return handler;
}

}  // namespace

Client::Client(std::string host, int32_t port) : host_(std::move(host)), port_(port) {}

Client::Client(std::string host, int32_t port, const TLimits& limits)
    : host_(std::move(host)), port_(port), limits_(limits)
{
}

Client::~Client() { Close(); }

void Client::SetDiagnostics(std::ostream* stream) { diagnostics_ = stream; }

Client::TDiagnosticHandler Client::SetDiagnosticHandler(TDiagnosticHandler handler)
{
    TDiagnosticHandler previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}

void Client::Error(const std::string& message)
{
    // Neither Connect nor Close clears this, so it still tells of an early failure after a later
    // success.
    if (first_error_.empty())
        first_error_ = message;
    const std::string line = "Client: Error: " + message + "\n";
    if (diagnostics_ != nullptr)
        *diagnostics_ << line << std::flush;
    else if (Handler())
        Handler()(line);
    else
        std::cerr << line << std::flush;
}

bool Client::Connect()
{
    // An open connection is dropped first, so a failed attempt leaves the client unconnected
    // rather than on its old socket.
    Close();
    const std::string connect_error =
        "Can't connect remote host: " + host_ + ":" + std::to_string(port_);
    sockaddr_in address;
    if (!Resolve(host_, port_, address)) {
        Error(connect_error);
        return false;
    }
    SocketGuard fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.Get() < 0) {
        Error("Can't create socket");
        return false;
    }
    // Non-blocking, so that the wait is ours to bound.
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // An interrupted connect carries on in the background just like one in progress, so both
        // are waited for instead of calling connect again.
        if (errno != EINPROGRESS && errno != EINTR) {
            Error(connect_error);
            return false;
        }
        if (PollFor(fd.Get(), POLLOUT, limits_.ConnectTimeout_ms) <= 0) {
            Error(connect_error);
            return false;
        }
        // Becoming writable only says that the attempt has ended; SO_ERROR tells how, with 0 for
        // success.
        int failure = 0;
        socklen_t size = sizeof failure;
        if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &failure, &size) != 0 || failure != 0) {
            Error(connect_error);
            return false;
        }
    }
    // The socket itself goes back to blocking mode; send and recv here pass MSG_DONTWAIT, so they
    // still return at once.
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        Error(connect_error);
        return false;
    }
    // Ownership moves to the client only after the last step that can fail; on the earlier returns
    // the guard closes the descriptor.
    socket_ = fd.Release();
    return true;
}

bool Client::SendText(const std::string& text)
{
    if (!Connected() && !Connect()) return false;
    const std::string message = text + "\n";
    size_t sent = 0;
    // send may take only part of the data: if 2000 of 5000 bytes go out, the next turn starts at
    // offset 2000.
    while (sent < message.size()) {
        const ssize_t count =
            ::send(socket_, message.data() + sent, message.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) {
            sent += static_cast<size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        // A full send buffer: wait for room as long as a receive may wait.
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            PollFor(socket_, POLLOUT, limits_.ReceiveTimeout_ms) > 0)
            continue;
        Error("Can't send message: " + message);
        return false;
    }
    return true;
}

bool Client::SendHeader()
{
    return SendText("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
}

bool Client::SendQuery(const std::string& object, const std::string& attribute,
                       const std::string& value)
{
    return SendText("<Queries>") &&
           SendText("<Triple object=\"" + EscapeAttribute(object) + "\" attribute=\"" +
                    EscapeAttribute(attribute) + "\" value=\"" + EscapeAttribute(value) +
                    "\"/>") &&
           SendText("</Queries>");
}

std::string Client::ReceiveChunk() { return ReceiveChunk(limits_.ReceiveTimeout_ms); }

std::string Client::ReceiveChunk(int wait_ms)
{
    if (!Connected()) {
        last_receive_ = TReceive::Failed;
        Error("Can't receive answer: not connected");
        return {};
    }
    const int ready = PollFor(socket_, POLLIN, std::min(wait_ms, limits_.ReceiveTimeout_ms));
    if (ready == 0) {
        last_receive_ = TReceive::TimedOut;
        // With a limit of 30000, a wait of 5000 that runs out returns silently, while one of 30000
        // or more is reported.
        if (wait_ms < limits_.ReceiveTimeout_ms) return {};
        Error("No answer from Hub server within " + std::to_string(limits_.ReceiveTimeout_ms) +
              " ms.");
        return {};
    }
    char buffer[kChunk_bytes];
    // Stays -1 when poll failed, so that case takes the same error branch as a failed recv.
    ssize_t count = -1;
    if (ready > 0) {
        do {
            count = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
        } while (count < 0 && errno == EINTR);
    }
    if (count < 0) {
        last_receive_ = TReceive::Failed;
        Error(std::string("Can't receive answer: ") + std::strerror(errno));
        return {};
    }
    // The server ended the connection. No error is written here, as only the caller knows whether
    // the answer was complete.
    if (count == 0) {
        last_receive_ = TReceive::Closed;
        return {};
    }
    last_receive_ = TReceive::Data;
    const size_t size = static_cast<size_t>(count);
    // Bytes after the zero are dropped. If the zero comes first the text is empty although the
    // outcome is Data, so callers test last_receive_ and not the text.
    const void* zero = std::memchr(buffer, '\0', size);
    return std::string(buffer, zero != nullptr ? static_cast<const char*>(zero) - buffer : size);
}

QvXMLParser Client::ReadAnswer()
{
    std::string text;
    // Kept across chunks, so that a quoted value split between two receives keeps its letter case.
    QvXMLParser::TQuoteState lower_state;
    // The end marker is searched incrementally: search_pos is the first start position not yet
    // looked at, search_state the quote state there.
    size_t search_pos = 0;
    // Separate from lower_state because the search lags behind: up to 10 characters at the end
    // wait for more text.
    QvXMLParser::TQuoteState search_state;
    bool ended = false;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(std::max(limits_.AnswerTimeout_ms, 0));
    while (!ended) {
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const std::string chunk =
            left > 0 ? ReceiveChunk(int(std::min<long long>(left, INT_MAX))) : std::string();
        // When no time was left nothing was received, so last_receive_ is not consulted. A
        // time-out with less than a full receive wait left means the answer's own deadline cut it
        // short: with limits of 120000 and 30000, a quiet spell starting at 100000 ms ends here.
        // ReceiveChunk kept silent about it, so it is reported now.
        if (left <= 0 || (last_receive_ == TReceive::TimedOut && left < limits_.ReceiveTimeout_ms)) {
            Error("Hub server answer not complete within " +
                  std::to_string(limits_.AnswerTimeout_ms) + " ms; the rest is ignored.");
            break;
        }
        // A failure or a full time-out has already been reported by ReceiveChunk; only a close is
        // still unreported.
        if (last_receive_ != TReceive::Data) {
            if (last_receive_ == TReceive::Closed)
                Error("Hub server closed the connection before the end of the answer.");
            break;
        }
        const size_t old_size = text.size();
        // The text never exceeds the cap at this point, so the subtraction below cannot wrap. An
        // answer of exactly the cap is still accepted.
        if (old_size + chunk.size() > limits_.MaxAnswer_bytes) {
            text.append(chunk, 0, limits_.MaxAnswer_bytes - old_size);
            QvXMLParser::LowerCase(text, old_size, lower_state);
            Error("Hub server answer exceeds " + std::to_string(limits_.MaxAnswer_bytes) +
                  " bytes; the rest is ignored.");
            break;
        }
        text += chunk;
        QvXMLParser::LowerCase(text, old_size, lower_state);
        // Only positions with all 11 characters of the marker present are looked at, so a marker
        // split over two chunks is found once its rest arrives. Step has to see each character
        // once and in order, which is why it runs before the comparison.
        while (search_pos + kEndMarker.size() <= text.size()) {
            const bool plain = search_state.Step(static_cast<unsigned char>(text[search_pos]));
            if (plain && text.compare(search_pos, kEndMarker.size(), kEndMarker) == 0) {
                ended = true;
                break;
            }
            ++search_pos;
        }
    }

    // Carried from the first header check to the second, so their order matters. A wrong tag is
    // only reported; the text after it is still returned.
    size_t pos = 0;
    if (QvXMLParser::TagName(QvXMLParser::NextTag(text, pos)) != "?xml")
        Error("Can't read Hub server XML header.");
    if (QvXMLParser::TagName(QvXMLParser::NextTag(text, pos)) != "updates")
        Error("Can't read Hub server updates header.");
    QvXMLParser answer;
    text.erase(0, pos);
    answer.Text = std::move(text);
    return answer;
}

void Client::Close()
{
    if (socket_ >= 0) ::close(socket_);
    // Marks the client as unconnected, so a second Close, such as the destructor's, does not close
    // a descriptor number that may since belong to something else.
    socket_ = -1;
}

std::string Client::EscapeAttribute(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    // A single pass over the source, so the ampersands of inserted entities are not escaped again:
    // "R&D" becomes "R&amp;D". Characters not listed are copied unchanged.
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        // Raw line breaks would end the message line; entities keep them.
        case '\n': escaped += "&#10;"; break;
        case '\r': escaped += "&#13;"; break;
        case '\t': escaped += "&#9;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}
