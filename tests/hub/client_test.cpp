// The client against tools/hub-server on loopback, with every fault the server can play.

#include <gtest/gtest.h>

#include <sstream>

#include "events/client.h"
#include "hub_server.h"

namespace {

using hubtest::DeadPort;
using hubtest::HubServer;

// The end marker inside a value, a repeat with a later time, an escaped quote, and one triple
// of another document that the query must leave out.
const char* const kTriples =
    "10\tM.Events.Event.0\tText\tsee <uptodate/> here\n"
    "11\tM.Events.Event\tCount\t1\n"
    "12\tM.Events.Event\tCount\t1\n"
    "13\tM.Events.Event.0\tQuote\tsay \"Hi\"\n"
    "14\tOther.Events.Event\tCount\t5\n"
    "15\tM.Sources.Source\tCount\t0\n";

// What one conversation leaves behind, kept apart from the client so that tests can inspect it
// after the connection is gone. The answer and the triples stay empty when the header could not be
// sent.
struct Exchange {
    bool sent = false;
    QvXMLParser answer;
    TTimedTriples triples;
    std::string diagnostics;
};

// The exchange the document reader makes: header, one query, the answer, close.
Exchange Ask(int port, const std::string& object, Client::TLimits limits = {})
{
    Exchange result;
    // Declared before the client, which is given its address, so that it is destroyed after the
    // client.
    std::ostringstream diagnostics;
    Client client("127.0.0.1", port, limits);
    // Set before SendHeader, because that call makes the connection and a failure to connect must
    // already land in this stream.
    client.SetDiagnostics(&diagnostics);
    result.sent = client.SendHeader();
    // Without a connection, reading would add errors of its own and hide the one that matters.
    if (result.sent) {
        result.sent = client.SendQuery(object, ".*", ".*");
        // The answer is read even if SendQuery failed, so a server that hangs up early still shows
        // in the diagnostics.
        result.answer = client.ReadAnswer();
        client.Close();
        // The triples come from the text already received, so closing first loses nothing.
        result.triples.Append(result.answer.Text);
    }
    result.diagnostics = diagnostics.str();
    return result;
}

// Returns a marker for a missing triple, which keeps it distinct from a triple whose value is
// empty and makes a failed comparison readable.
std::string ValueOf(const TTimedTriples& triples, const std::string& object,
                    const std::string& attribute)
{
    tagTimedTriple found;
    return triples.FindTriple(found, object, attribute, "") ? found.Value : "(none)";
}

TEST(Client, ReadsTheWholeAnswerHoweverItIsDeliveredOrWritten)
{
    const std::vector<std::vector<std::string>> servers = {
        {},
        // Five-byte pieces: the end marker always spans several receives.
        {"--chunk", "5", "--pause-ms", "1"},
        {"--capitals"},
    };
    for (const auto& options : servers) {
        SCOPED_TRACE(options.empty() ? "plain" : options[0]);
        HubServer server(kTriples, options);
        // The pattern matches objects that start with M and at least one more character, which
        // leaves out the one under Other.
        const Exchange exchange = Ask(server.Port(), "M..*");
        EXPECT_TRUE(exchange.sent);
        EXPECT_EQ(exchange.diagnostics, "");
        // Six triples are served: the one under Other does not match and the repeated Count is
        // merged, which leaves four.
        ASSERT_EQ(exchange.triples.Triples.size(), 4u);
        EXPECT_EQ(ValueOf(exchange.triples, "M.Events.Event.0", "Text"), "see <uptodate/> here");
        // The server escapes quotes when it writes the answer, and the client keeps the
        // backslashes in the value.
        EXPECT_EQ(ValueOf(exchange.triples, "M.Events.Event.0", "Quote"), R"(say \"Hi\")");
        EXPECT_EQ(ValueOf(exchange.triples, "M.Sources.Source", "Count"), "0");
        tagTimedTriple count;
        ASSERT_TRUE(exchange.triples.FindTriple(count, "M.Events.Event", "Count", "1"));
        // The repeat at time 12 carries the same value, so the time of the first one stays.
        EXPECT_EQ(count.Time, "11");
    }
}

TEST(Client, EscapesThePatternsOfTheQuery)
{
    // The first object holds a quote, an ampersand and an angle bracket, which would break the XML
    // of the query if sent raw. The second also starts with q but must not match, so a single
    // result shows that the pattern arrived whole.
    HubServer server("1\tq\"a&b<c.x\tn\tv\n2\tq.x\tn\tw\n");
    const Exchange exchange = Ask(server.Port(), "q\"a&b<c..*");
    EXPECT_EQ(exchange.diagnostics, "");
    ASSERT_EQ(exchange.triples.Triples.size(), 1u);
    EXPECT_EQ(exchange.triples.Triples[0].Object, R"(q\"a&b<c.x)");
}

TEST(Client, FaultsOfTheServerEndTheAnswerWithAnErrorLineAndKeepWhatArrived)
{
    Client::TLimits limits;
    // Far longer than the 20 ms pauses between pieces in the stalling case, so the slow delivery
    // passes and just the real stall runs into it.
    limits.ReceiveTimeout_ms = 300;
    // The switch that plays the fault comes first in options because it also names the case in a
    // failure; error is the complete expected diagnostics, not a part.
    struct Case {
        std::vector<std::string> options;
        std::string error;
    } cases[] = {
        {{"--close-after", "200"},
         "Client: Error: Hub server closed the connection before the end of the answer.\n"},
        {{"--stall-after", "200", "--chunk", "50", "--pause-ms", "20"},
         "Client: Error: No answer from Hub server within 300 ms.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0]);
        HubServer server(kTriples, c.options);
        const Exchange exchange = Ask(server.Port(), "M..*", limits);
        EXPECT_EQ(exchange.diagnostics, c.error);
        // The first triple line ends well before byte 200, the last ones come after it.
        EXPECT_EQ(ValueOf(exchange.triples, "M.Events.Event.0", "Text"), "see <uptodate/> here");
        // This is the last triple served, so its absence proves that the answer was really cut.
        EXPECT_EQ(ValueOf(exchange.triples, "M.Sources.Source", "Count"), "(none)");
    }
}

TEST(Client, GarbageGivesTheHeaderErrorsAndNoTriples)
{
    HubServer server(kTriples, {"--garbage", "5000"});
    const Exchange exchange = Ask(server.Port(), "M..*");
    // Three lines appear because no header can be found in the garbage. A fault after byte 200
    // gives one line, since the headers have arrived by then.
    EXPECT_EQ(exchange.diagnostics,
              "Client: Error: Hub server closed the connection before the end of the answer.\n"
              "Client: Error: Can't read Hub server XML header.\n"
              "Client: Error: Can't read Hub server updates header.\n");
    EXPECT_TRUE(exchange.triples.Triples.empty());
}

TEST(Client, AnAnswerBeyondTheCapIsCutThere)
{
    HubServer server(kTriples);
    Client::TLimits limits;
    limits.MaxAnswer_bytes = 200;
    const Exchange exchange = Ask(server.Port(), "M..*", limits);
    // The cap is the sole error: the client stops reading by itself and does not also report a
    // lost connection or a missing header.
    EXPECT_EQ(exchange.diagnostics,
              "Client: Error: Hub server answer exceeds 200 bytes; the rest is ignored.\n");
    EXPECT_LE(exchange.answer.Text.size(), 200u);
    EXPECT_EQ(ValueOf(exchange.triples, "M.Events.Event.0", "Text"), "see <uptodate/> here");
    // Just the first triple is complete within 200 bytes; what is left of the next line must not
    // turn into a triple.
    EXPECT_EQ(exchange.triples.Triples.size(), 1u);
}

TEST(Client, NoServerListeningGivesTheConnectionErrorAndSendsNothing)
{
    DeadPort port;
    const Exchange exchange = Ask(port.Port(), "M..*");
    // Ask stops at the failed header, so the connection error stands alone, without the errors
    // about missing headers.
    EXPECT_FALSE(exchange.sent);
    EXPECT_EQ(exchange.diagnostics, "Client: Error: Can't connect remote host: 127.0.0.1:" +
                                        std::to_string(port.Port()) + "\n");
}

TEST(Client, AConnectionThatIsNeverAnsweredGivesUp)
{
    hubtest::FullListener listener;
    Client::TLimits limits;
    // Here the connection is neither accepted nor refused, so this limit, not an answer from the
    // system, ends the attempt.
    limits.ConnectTimeout_ms = 200;
    std::ostringstream diagnostics;
    Client client("127.0.0.1", listener.Port(), limits);
    client.SetDiagnostics(&diagnostics);
    EXPECT_FALSE(client.Connect());
    EXPECT_FALSE(client.Connected());
    // The text is the same as for a refused connection; a user is not told which of the two
    // happened.
    EXPECT_EQ(diagnostics.str(), "Client: Error: Can't connect remote host: 127.0.0.1:" +
                                     std::to_string(listener.Port()) + "\n");
}

TEST(Client, ReadingWithoutAConnectionEndsAtOnce)
{
    std::ostringstream diagnostics;
    Client client;
    client.SetDiagnostics(&diagnostics);
    EXPECT_EQ(client.ReceiveChunk(), "");
    // An empty chunk alone does not say why nothing came, so the reason is read from LastReceive.
    EXPECT_EQ(client.LastReceive(), Client::TReceive::Failed);
    const QvXMLParser answer = client.ReadAnswer();
    EXPECT_EQ(answer.Text, "");
    // The first line belongs to the direct ReceiveChunk call and the second to the one attempt
    // inside ReadAnswer, which does not retry before it checks the headers.
    EXPECT_EQ(diagnostics.str(), "Client: Error: Can't receive answer: not connected\n"
                                 "Client: Error: Can't receive answer: not connected\n"
                                 "Client: Error: Can't read Hub server XML header.\n"
                                 "Client: Error: Can't read Hub server updates header.\n");
}

}  // namespace
