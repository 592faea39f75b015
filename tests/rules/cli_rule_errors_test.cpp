// montavo-cli render with a user's rule file that is broken, or that misbehaves once the run
// is under way: the run fails with the engine's message, and what was rendered before stays a
// finished, playable file with its result list.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/rules/test_document.h"
#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;

using clirun::CliRun;
using clirun::Quote;
using clirun::RunCli;
using clirun::TestFolder;
using clirun::WriteFile;

// One 96x64 camera for 4 s, person a speaking in it.
std::string Recording()
{
    static const std::string path = [] {
        const std::string xml = DocumentStart() + "<Source Camera=\"1\">" + TestCamera("cam1.mp4", 4) +
                                "</Source>\n"
                                "<Event><ID>2</ID><Time>0</Time><Parameters Person=\"a\"/></Event>\n"
                                "</File>\n</AVEvents>\n";
        return WriteFile("errors.xml", xml);
    }();
    return path;
}

// The length of a media file in seconds, as ffprobe reads it; -1 when it cannot.
double Duration(const fs::path& file)
{
    const std::string command = "ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                Quote(file.string());
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    double seconds = -1;
    if (std::fscanf(pipe, "%lf", &seconds) != 1)
        seconds = -1;
    return ::pclose(pipe) == 0 ? seconds : -1;
}

TEST(CliRuleErrors, ABadRuleFileFailsTheRunWithTheEnginesMessageAndKeepsWhatWasRendered)
{
    struct Case {
        const char* name;
        const char* rules;    // the user's file
        const char* options;  // besides --add-rules FILE
        const char* message;  // in standard error
        bool rendered;        // the second before the rule went wrong is in the file
    };
    const Case cases[] = {
        {"syntax", "add_camera_rule(c_x, _, _, 1) :- .\n", "", "syntax.pl:1:", false},
        {"redefinition", "init.\n", "", "redefinition.pl:1: Local definition of user:init/0", false},
        {"no_entry_point", "foo.\n", "--rules", "init/0", false},
        {"halt", "add_camera_rule(c_x, T, _, 1) :- T > 1000, halt.\n", "", "halt", true},
        {"halt1", "add_camera_rule(c_x, T, _, 1) :- T > 1000, halt(3).\n", "", "halt", true},
        {"endless", "add_camera_rule(c_x, T, _, 1) :- T > 1000, repeat, fail.\n",
         "--step-timeout 300", "300 ms", true},
        {"asserts",
         "add_camera_rule(c_x, T, _, 1) :- T > 1000, repeat, assertz(junk(T, 1, 2, 3)), fail.\n",
         "--rules-memory 64 --step-timeout 60000", "program_space", true},
    };
    const std::string document = Recording();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = TestFolder();
        const std::string rules = WriteFile(std::string(c.name) + ".pl", c.rules);
        const fs::path output = folder / (std::string(c.name) + ".mp4");
        const std::string add =
            std::string(c.options) == "--rules" ? "--rules " : "--add-rules ";
        const CliRun run =
            RunCli("render " + Quote(document) + " --output-size quarter " +
                   (add == "--rules " ? "" : std::string(c.options) + " ") + add + Quote(rules) +
                   " -o " + Quote(output.string()));
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        if (c.rendered) {
            const double seconds = Duration(output);
            EXPECT_GE(seconds, 0.9) << run.err;
            EXPECT_LE(seconds, 2.0) << run.err;
            EXPECT_TRUE(fs::exists(output.string() + ".txt"));
        }
    }
}

// A step that never ends on its own stops at SIGTERM, and the run ends as a rule error with
// the file finished as far as it got.
TEST(CliRuleErrors, SigtermStopsARunningStep)
{
    const fs::path folder = TestFolder();
    const fs::path marker = folder / "looping";
    const std::string rules = WriteFile(
        "spin.pl", "add_camera_rule(c_x, T, _, 1) :- T > 1000, open('" + marker.string() +
                       "', write, S), close(S), repeat, fail.\n");
    const fs::path output = folder / "spin.mp4";
    const fs::path err = folder / "stderr.txt";
    const std::string document = Recording();
    std::vector<std::string> words = {clirun::kProgram, "render", document, "--output-size",
                                      "quarter", "--step-timeout", "0", "--add-rules", rules,
                                      "-o", output.string()};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The rule tells when it has begun to loop; a run that never gets there is stopped anyway.
    for (int i = 0; i < 600 && !fs::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(fs::exists(marker));
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(clirun::ReadAll(err).find("The rules were interrupted"), std::string::npos)
        << clirun::ReadAll(err);
    EXPECT_GE(Duration(output), 0.9);
}

TEST(CliRulesCommand, ListsTheSourcesTheExtensionPointsAndWhoSetEachKey)
{
    const std::string example = MONTAVO_SOURCE_DIR "/examples/rules/changed-weight.pl";
    const std::string replacing = WriteFile("only-basic.pl", ":- replace_rules(output_rule_order/1).\n"
                                                             "output_rule_order(o_basic).\n");
    const CliRun run =
        RunCli("rules --add-rules " + Quote(example) + " --add-rules " + Quote(replacing));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string& out = run.out;
    EXPECT_EQ(out.find("Rule sources:\n  Built in 0\n"), 0u) << out;
    EXPECT_NE(out.find("default-config.pl\n  " + example + "\n  " + replacing + "\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("  output_rule_order/1 1 (replaced by " + replacing + ")\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("  add_camera_rule/4 13\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  rule_configuration(c_keep_current, 3.0)  " + example + "\n"),
              std::string::npos) << out;
    EXPECT_EQ(out.find("rule_configuration(c_keep_current, 1.5)"), std::string::npos) << out;
    EXPECT_NE(out.find("  rule_configuration(c_anti_quick, 2000, 4000)  "), std::string::npos)
        << out;

    const CliRun broken = RunCli("rules --add-rules " + Quote(WriteFile("broken.pl", "a(.\n")));
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("broken.pl:1:"), std::string::npos) << broken.err;
}

}  // namespace
