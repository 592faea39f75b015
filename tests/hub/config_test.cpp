// The "Hub" section of the desktop program's configuration file, as the desktop program and
// montavo-cli --config read it.

#include <gtest/gtest.h>

#include <string>

#include "events/hubsettings.h"
#include "hub_server.h"
#include "platform/inifile.h"
#include "tests/support/cli_run.h"

namespace {

using clirun::CliRun;
using clirun::RunCli;
using clirun::WriteFile;

// Checks the server settings at two levels: ReadHubSettings on files written here, then the
// command-line program given such a file through --config. The lines below are the data of a live
// server with one event at time 40, so the expected fact can appear only if the command reached
// that server. A dead port serves as the opposite, a setting that must lose to --hub.
const char* const kDocument =
    "1\tTalk.EventTypes.Type\tCount\t1\n"
    "1\tTalk.EventTypes.Type.0\tName\tStart speaking\n"
    "1\tTalk.Events.Event\tCount\t1\n"
    "1\tTalk.Events.Event.0\tTime\t40\n";

TEST(HubConfig, ReadsEveryKeyAndKeepsDefaultsForUnusableValues)
{
    // The section and two keys are written in a different case on purpose, as lookup must ignore
    // it. The dollar sign marks a hexadecimal number, so the last value is 1048576.
    platform::TIniFile file(WriteFile("hub-all.ini",
                                      "[hub]\nhost=10.1.2.3\nPORT=4100\nConnectTimeout_ms=250\n"
                                      "ReceiveTimeout_ms=500\nMaxAnswer_bytes=$100000\n"));
    const THubSettings hub = ReadHubSettings(file);
    EXPECT_EQ(hub.Host, "10.1.2.3");
    EXPECT_EQ(hub.Port, 4100);
    EXPECT_EQ(hub.ConnectTimeout_ms, 250);
    EXPECT_EQ(hub.ReceiveTimeout_ms, 500);
    EXPECT_EQ(hub.MaxAnswer_bytes, 0x100000u);

    // Taken from a fresh object instead of written out, so the test still holds when a default
    // changes.
    const THubSettings defaults;
    // The values are an empty host, a port above 65535, a zero and a negative timeout, and a word
    // where a number belongs; one bad key must not disturb the others.
    platform::TIniFile bad(WriteFile("hub-bad.ini",
                                     "[Hub]\nHost=\nPort=70000\nConnectTimeout_ms=0\n"
                                     "ReceiveTimeout_ms=-5\nMaxAnswer_bytes=lots\n"));
    const THubSettings kept = ReadHubSettings(bad);
    EXPECT_EQ(kept.Host, defaults.Host);
    EXPECT_EQ(kept.Port, defaults.Port);
    EXPECT_EQ(kept.ConnectTimeout_ms, defaults.ConnectTimeout_ms);
    EXPECT_EQ(kept.ReceiveTimeout_ms, defaults.ReceiveTimeout_ms);
    EXPECT_EQ(kept.MaxAnswer_bytes, defaults.MaxAnswer_bytes);
}

TEST(HubConfig, CliReadsTheServerFromConfigAndHubWinsOverIt)
{
    hubtest::HubServer server(kDocument);
    hubtest::DeadPort dead;
    // The Main section stands in front to show that other sections of the desktop program's file
    // do no harm.
    const std::string config =
        WriteFile("hub-cli.ini", "[Main]\nStep=40\n[Hub]\nHost=127.0.0.1\nPort=" +
                                     std::to_string(server.Port()) + "\n");
    const CliRun run = RunCli("facts '*HUB*/rec/Talk/events.xml' --config " + clirun::Quote(config));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "event_start_speaking(40, []).\n");

    // Nothing listens on this port, so the run below could not succeed if the file won over the
    // option.
    const std::string dead_config =
        WriteFile("hub-dead.ini", "[Hub]\nPort=" + std::to_string(dead.Port()) + "\n");
    const CliRun over = RunCli("facts '*HUB*/rec/Talk/events.xml' --config " +
                               clirun::Quote(dead_config) + " --hub 127.0.0.1:" +
                               std::to_string(server.Port()));
    EXPECT_EQ(over.status, 0) << over.err;
    EXPECT_EQ(over.out, "event_start_speaking(40, []).\n");
}

TEST(HubConfig, AConfigFileThatIsNotThereIsAUsageError)
{
    // The render command gets an output name so that the missing file is the error reported, not a
    // missing option.
    for (const char* command : {"facts", "decide", "render -o x.mp4"}) {
        const CliRun run = RunCli(std::string(command) + " doc.xml --config /no/such/montavo.ini");
        // Status 2 marks a usage error, unlike the 1 of a server that cannot be reached.
        EXPECT_EQ(run.status, 2) << command;
        EXPECT_NE(run.err.find("--config names no file: '/no/such/montavo.ini'"), std::string::npos)
            << run.err;
    }
}

}  // namespace
