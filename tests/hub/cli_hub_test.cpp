// montavo-cli facts on "*HUB*" documents: facts on standard output, the client's errors on
// standard error and in the exit status.

#include <gtest/gtest.h>

#include <string>

#include "events/impexp.h"
#include "hub_server.h"
#include "tests/support/cli_run.h"

namespace {

using hubtest::DeadPort;
using hubtest::HubServer;

using clirun::CliRun;
using clirun::RunCli;

// Runs the facts command against a small server started in the test and compares status, standard
// output and standard error. The lines below are the server's data, with time, object, attribute
// and value separated by tabs. A test starts the server or takes a dead port, then passes that
// port through the --hub option, since the number is known only at run time. The server object has
// to live until the command returns.
const char* const kDocument =
    "1\tTalk.EventTypes.Type\tCount\t1\n"
    "1\tTalk.EventTypes.Type.0\tName\tStart speaking\n"
    "1\tTalk.Events.Event\tCount\t2\n"
    "1\tTalk.Events.Event.0\tTime\t40\n"
    "1\tTalk.Events.Event.0\tParameters.Count\t1\n"
    "1\tTalk.Events.Event.0\tParameters.0.Name\tSpeaker\n"
    "1\tTalk.Events.Event.0\tParameters.0.Value\tAnna\n"
    "1\tTalk.Events.Event.1\tTime\t10\n";

TEST(CliHub, PrintsTheFactsOfAServerDocument)
{
    HubServer server(kDocument);
    // The single quotes keep the shell from expanding the stars in the document name.
    const CliRun run = RunCli("facts '*HUB*/rec/Talk/events.xml' --hub 127.0.0.1:" +
                              std::to_string(server.Port()));
    EXPECT_EQ(run.status, 0);
    // The data lists the event at 40 before the one at 10, so this order shows sorting by time;
    // Speaker and Anna come out in lower case.
    EXPECT_EQ(run.out,
              "event_start_speaking(10, []).\n"
              "event_start_speaking(40, [(speaker, anna)]).\n");
    EXPECT_EQ(run.err, "");
}

TEST(CliHub, AnUnreachableServerFailsOnStandardError)
{
    DeadPort port;
    const CliRun run = RunCli("facts '*HUB*/rec/Talk/events.xml' --hub 127.0.0.1:" +
                              std::to_string(port.Port()));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The client reports the failed connection first, then the command names the document it could
    // not read completely.
    EXPECT_EQ(run.err, "Client: Error: Can't connect remote host: 127.0.0.1:" +
                           std::to_string(port.Port()) +
                           "\nmontavo-cli facts: *HUB*/rec/Talk/events.xml: the event server was "
                           "not read completely\n");
}

TEST(CliHub, AMalformedHubOptionIsAUsageError)
{
    // In turn: no port, zero, a port above 65535, a letter after the digits, and no host.
    for (const char* hub : {"127.0.0.1:", "127.0.0.1:0", "127.0.0.1:99999", "127.0.0.1:4x", ":4000"}) {
        const CliRun run = RunCli(std::string("facts '*HUB*/rec/Talk/events.xml' --hub '") + hub + "'");
        EXPECT_EQ(run.status, 2) << hub;
        EXPECT_EQ(run.out, "") << hub;
        EXPECT_NE(run.err.find("--hub"), std::string::npos) << hub;
    }
}

}  // namespace
