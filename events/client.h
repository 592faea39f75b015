#pragma once
// The connection to the event server: one TCP connection for one query, XML lines out, a
// tolerant XML answer back (QvXMLParser).
//
// Nothing here throws. Every failure writes one line "Client: Error: " + message to the
// client's diagnostic stream when one is set, else hands it to the process-wide handler
// (standard error by default), and the operation returns false (or an empty text). Connecting
// and every receive wait at most their time limits, a whole answer at most AnswerTimeout_ms;
// an answer ends at "<uptodate/>", at the end of the connection, at a time limit or at the
// size cap, and in every case what arrived is used.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "events/qvxmlparser.h"

class Client {
public:
    struct TLimits {
        int ConnectTimeout_ms = 10000;
        int ReceiveTimeout_ms = 30000;
        int AnswerTimeout_ms = 120000;  // the whole of ReadAnswer
        size_t MaxAnswer_bytes = size_t{64} << 20;
    };

    // host: the server's IPv4 address in dotted form (a host name is resolved too).
    explicit Client(std::string host = "127.0.0.1", int32_t port = 4000);
    Client(std::string host, int32_t port, const TLimits& limits);
    ~Client();  // Close
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const std::string& Host() const { return host_; }
    int32_t Port() const { return port_; }
    const TLimits& Limits() const { return limits_; }
    bool Connected() const { return socket_ >= 0; }
    // The first error this client reported (without "Client: Error: "); empty when none.
    const std::string& FirstError() const { return first_error_; }

    // Where this client's "Client: Error: " lines go; the stream must outlive the client (or
    // the next call). nullptr returns to the process-wide handler.
    void SetDiagnostics(std::ostream* stream);

    // Receives every line (with its "\n") of clients without a stream of their own, such as
    // the one a document load makes. Returns the previous handler; an empty one restores
    // standard error. Set it before loading, not while another thread loads.
    using TDiagnosticHandler = std::function<void(const std::string& line)>;
    static TDiagnosticHandler SetDiagnosticHandler(TDiagnosticHandler handler);

    // Opens the TCP connection to host:port, waiting at most ConnectTimeout_ms.
    bool Connect();
    // Connects first when not connected; sends text followed by "\n".
    bool SendText(const std::string& text);
    // The XML declaration line.
    bool SendHeader();
    // "<Queries>", the triple line with the three patterns (escaped as an XML attribute value
    // needs), "</Queries>"; each only when the one before was sent.
    bool SendQuery(const std::string& object, const std::string& attribute,
                   const std::string& value);
    // One receive of at most 2000 bytes, waiting at most ReceiveTimeout_ms; the text up to
    // its first zero byte. Empty when nothing was received; LastReceive tells why.
    std::string ReceiveChunk();
    // The same waiting at most wait_ms (at most ReceiveTimeout_ms); a wait shorter than that
    // which ends without data is left to the caller to report.
    std::string ReceiveChunk(int wait_ms);
    // Receives up to "<uptodate/>" (found outside quoted values, in any letter case) for at
    // most AnswerTimeout_ms ("Hub server answer not complete within N ms; the rest is
    // ignored."), checks
    // the two header tags and returns the text after them, lower-cased outside quotes.
    QvXMLParser ReadAnswer();
    // Ends the connection; harmless when not connected.
    void Close();

    enum class TReceive { Data, Closed, TimedOut, Failed };
    TReceive LastReceive() const { return last_receive_; }

    // Writes the line "Client: Error: " + message.
    void Error(const std::string& message);
    std::string first_error_;

    // text with &, <, > and " replaced by their XML entities.
    static std::string EscapeAttribute(const std::string& text);

private:
    std::string host_;
    int32_t port_;
    int socket_ = -1;
    TLimits limits_;
    std::ostream* diagnostics_ = nullptr;
    TReceive last_receive_ = TReceive::Closed;
};
