// A hostile event server: answers whose counts lie, that trickle in, or that flood the client
// end in bounded time and memory, and what did arrive is used.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>
#include <vector>

#include "events/client.h"
#include "events/impexp.h"
#include "tests/hardening/limited_run.h"
#include "tests/hub/hub_server.h"

namespace {

using hubtest::HubServer;

const std::string kDocument = "*HUB*/rec/Talk/events.xml";

// A small document of one type and one event, with the given extra triples.
std::string Answer(const std::string& extra)
{
    return "1\tTalk.EventTypes.Type\tCount\t1\n"
           "1\tTalk.EventTypes.Type.0\tName\tStart speaking\n"
           "1\tTalk.Events.Event\tCount\t1\n"
           "1\tTalk.Events.Event.0\tID\t0\n"
           "1\tTalk.Events.Event.0\tTime\t40\n" +
           extra;
}

TEST(HostileEventServer, CountsAreBoundByWhatTheAnswerHolds)
{
    const char* const kHuge = "2147483647";
    struct Case {
        const char* name;
        std::string object, attribute;
    };
    const std::vector<Case> cases = {
        {"events", "Talk.Events.Event", "Count"},
        {"event parameters", "Talk.Events.Event.0", "Parameters.Count"},
        {"types", "Talk.EventTypes.Type", "Count"},
        {"type parameters", "Talk.EventTypes.Type.0", "Parameters.Count"},
        {"secondary keys", "Talk.EventTypes.Type.0", "SecondaryKeys.Count"},
        {"groups", "Talk.EventGroups.Group", "Count"},
        {"sources", "Talk.Sources.Source", "Count"},
    };
    limited::Limits limits;
    limits.memory_bytes = rlim_t{768} << 20;
    limits.cpu_seconds = 10;
    limits.wall_seconds = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lying count comes after the true one, so that it is the one read.
        HubServer server(Answer("2\t" + c.object + "\t" + c.attribute + "\t" + kHuge + "\n"));
        const limited::Run run = limited::RunCli(
            {"facts", kDocument, "--hub", "127.0.0.1:" + std::to_string(server.Port())}, limits);
        EXPECT_FALSE(run.timed_out || run.signal) << limited::Describe(run);
        EXPECT_TRUE(run.status == 0 || run.status == 1) << limited::Describe(run);
    }
}

// Loads the document from the server in a child with these limits; the child's status is 0
// when the diagnostics hold expected.
limited::Run LoadInChild(int port, const THubSettings& base, const std::string& expected,
                         const limited::Limits& limits)
{
    return limited::RunInChild(
        [&] {
            std::string diagnostics;
            Client::SetDiagnosticHandler([&](const std::string& line) { diagnostics += line; });
            THubSettings hub = base;
            hub.Port = port;
            TImpExp document(hub);
            try {
                document.Load(kDocument, false, false, -1);
            } catch (const std::exception&) {
            }
            return diagnostics.find(expected) != std::string::npos ? 0 : 3;
        },
        limits);
}

TEST(HostileEventServer, ATricklingAnswerEndsAtTheWholeAnswerLimit)
{
    // One byte every 100 ms: each receive is quick, the whole answer would take minutes.
    HubServer server(Answer(""), {"--chunk", "1", "--pause-ms", "100"});
    THubSettings hub;
    hub.AnswerTimeout_ms = 1500;
    limited::Limits limits;
    limits.wall_seconds = 20;
    const limited::Run run =
        LoadInChild(server.Port(), hub, "Hub server answer not complete within 1500 ms", limits);
    EXPECT_EQ(run.status, 0) << limited::Describe(run);
}

TEST(HostileEventServer, AFloodedAnswerStaysWithinASmallMultipleOfTheCap)
{
    if (!limited::kLimitMemory)
        GTEST_SKIP() << "the sanitizers' allocator changes what memory costs";
    // Distinct triples well past the cap.
    std::string flood;
    for (int i = 0; flood.size() < (size_t{24} << 20); ++i)
        flood += "1\tTalk.Flood." + std::to_string(i) + "\tAttribute" + std::to_string(i % 97) +
                 "\tvalue " + std::to_string(i) + "\n";
    HubServer server(Answer(flood));
    THubSettings hub;
    hub.MaxAnswer_bytes = size_t{16} << 20;
    const limited::Run run = limited::RunInChild([&] {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        hub.Port = server.Port();
        Client::SetDiagnosticHandler([](const std::string&) {});
        TImpExp document(hub);
        document.Load(kDocument, false, false, -1);
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        const long grown_kib = after.ru_maxrss - before.ru_maxrss;
        // The text is kept once, its triples and their indexes take about five times more.
        return grown_kib <= long(7 * (hub.MaxAnswer_bytes >> 10)) ? 0 : 4;
    });
    EXPECT_EQ(run.status, 0) << limited::Describe(run);
}

}  // namespace
