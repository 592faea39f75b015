#pragma once
// Subcommands of montavo-cli. Each subcommand lives in a file of its own and registers one
// CommandSpec at start-up (MONTAVO_COMMAND); main() only dispatches. Standard output carries
// exactly a command's result; diagnostics and progress go to standard error.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

// Wrong use of the command line: reported with a hint to --help, exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Exit statuses, the contract every subcommand keeps.
enum ExitStatus { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

struct OptionSpec {
    std::string name;          // long name without dashes: "output" for --output
    char short_name = 0;       // 'o' for -o, 0 for none
    std::string value_name;    // empty: a flag without a value
    std::string help;
    std::string default_text;  // shown in --help; empty: no default worth saying
    bool repeatable = false;
};

class Args {
public:
    std::vector<std::string> positional;

    bool Has(const std::string& name) const { return values_.count(name) != 0; }
    // The last value given (options given twice keep the later one), or fallback.
    std::string Get(const std::string& name, const std::string& fallback = {}) const;
    std::vector<std::string> GetAll(const std::string& name) const;
    // Integer option; a value that is not a whole number is a usage error naming the option.
    long GetInt(const std::string& name, long fallback) const;

    void Add(const std::string& name, const std::string& value) { values_[name].push_back(value); }

private:
    std::map<std::string, std::vector<std::string>> values_;
};

struct CommandSpec {
    std::string name;
    std::string summary;      // one line for the program's --help
    std::string usage;        // after "montavo-cli NAME ": "[options] DOC"
    std::string description;  // what it does, a paragraph
    std::string example;      // one example command line
    std::vector<OptionSpec> options;
    size_t min_positional = 0;
    size_t max_positional = 0;
    int (*run)(const Args& args) = nullptr;
};

// Registers a command (adding -h/--help); two commands of one name, or one without run, end the program at start.
bool Register(CommandSpec command);
const std::map<std::string, CommandSpec>& Commands();

// Parses argv (after the subcommand name) against command. Throws UsageError.
Args Parse(const CommandSpec& command, int argc, char** argv);

void PrintCommandHelp(const CommandSpec& command);

}  // namespace cli

#define MONTAVO_COMMAND_CONCAT2(a, b) a##b
#define MONTAVO_COMMAND_CONCAT(a, b) MONTAVO_COMMAND_CONCAT2(a, b)
// Registers the CommandSpec returned by the expression at static initialisation.
#define MONTAVO_COMMAND(expr) \
    static const bool MONTAVO_COMMAND_CONCAT(montavo_command_, __LINE__) = ::cli::Register(expr)
