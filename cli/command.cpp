/*
 * Keeps the table of subcommands and turns a command line into checked arguments. Commands enter
 * the table through Register during static initialisation, before Parse can be given one of them.
 * Parse matches each word against that command's options and throws UsageError at the first
 * mismatch. Values are stored as text under the long option name, so -o and --output meet in one
 * entry, and become numbers only when GetInt is asked. PrintCommandHelp reads the same option list
 * that Parse accepts.
 */
#include "cli/command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cli {

namespace {
// Built on first use, since static initialisers of different files run in no fixed order and a
// plain global map might not exist yet when the first command registers.
std::map<std::string, CommandSpec>& Table()
{
    static std::map<std::string, CommandSpec> table;
    return table;
}

// The pointer leads into command.options and holds only while that vector stays unchanged.
const OptionSpec* FindLong(const CommandSpec& command, const std::string& name)
{
    for (const auto& option : command.options)
        if (option.name == name) return &option;
    return nullptr;
}

const OptionSpec* FindShort(const CommandSpec& command, char name)
{
    for (const auto& option : command.options)
        if (option.short_name != 0 && option.short_name == name) return &option;
    return nullptr;
}
}  // namespace

std::string Args::Get(const std::string& name, const std::string& fallback) const
{
    auto it = values_.find(name);
    // An option given with an empty value returns that empty text, not the fallback.
    return it == values_.end() || it->second.empty() ? fallback : it->second.back();
}

std::vector<std::string> Args::GetAll(const std::string& name) const
{
    auto it = values_.find(name);
    return it == values_.end() ? std::vector<std::string>{} : it->second;
}

long Args::GetInt(const std::string& name, long fallback) const
{
    if (!Has(name)) return fallback;
    const std::string text = Get(name);
    char* end = nullptr;
    // strtol sets errno only on failure, so an old value must be cleared to detect overflow. "12x"
    // fails because reading stops at the x; empty text needs its own test.
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0)
        throw UsageError("--" + name + " needs a whole number, not '" + text + "'");
    return value;
}

bool Register(CommandSpec command)
{
    if (FindLong(command, "help") == nullptr)
        command.options.insert(command.options.begin(), OptionSpec{"help", 'h', "", "show this help", "", false});
    if (command.name.empty() || command.run == nullptr || Table().count(command.name) != 0) {
        std::fprintf(stderr, "montavo-cli: command '%s' registered twice or incompletely\n",
                     command.name.c_str());
        // This runs before main, where no handler could catch an exception.
        std::abort();
    }
    Table().emplace(command.name, command);
    return true;
}

const std::map<std::string, CommandSpec>& Commands() { return Table(); }

Args Parse(const CommandSpec& command, int argc, char** argv)
{
    Args args;
    bool options_done = false;
    for (int i = 0; i < argc; ++i) {
        std::string word = argv[i];
        // A lone "-" is positional, but "-5" is looked up as a short option.
        if (options_done || word == "-" || word.size() < 2 || word[0] != '-') {
            args.positional.push_back(word);
            continue;
        }
        if (word == "--") {
            options_done = true;
            continue;
        }
        const OptionSpec* option = nullptr;
        std::string value;
        bool has_inline_value = false;
        std::string shown = word;
        if (word.rfind("--", 0) == 0) {
            std::string name = word.substr(2);
            auto eq = name.find('=');
            if (eq != std::string::npos) {
                // Splits at the first '=', so --name=a=b gives "a=b".
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
                has_inline_value = true;
                shown = "--" + name;
            }
            option = FindLong(command, name);
        } else {
            option = FindShort(command, word[1]);
            // -oout.mp4 gives "out.mp4". Flags can't be joined: -hx is refused as -h with a value.
            if (word.size() > 2) {
                value = word.substr(2);
                has_inline_value = true;
            }
            shown = word.substr(0, 2);
        }
        if (option == nullptr) throw UsageError("unknown option " + shown);
        if (option->value_name.empty()) {
            if (has_inline_value) throw UsageError(shown + " takes no value");
            value = "1";
        } else if (!has_inline_value) {
            if (i + 1 >= argc) throw UsageError(shown + " needs a value (" + option->value_name + ")");
            // Takes the next word even if it starts with a dash.
            value = argv[++i];
        }
        if (!option->repeatable && args.Has(option->name) && option->name != "help")
            throw UsageError(shown + " given twice");
        args.Add(option->name, value);
    }
    // Returns before the counts are checked, so --help works without DOC.
    if (args.Has("help")) return args;
    if (args.positional.size() < command.min_positional)
        throw UsageError("missing argument: " + command.usage);
    if (args.positional.size() > command.max_positional)
        throw UsageError("unexpected argument '" + args.positional[command.max_positional] + "'");
    return args;
}

void PrintCommandHelp(const CommandSpec& command)
{
    std::printf("Usage: montavo-cli %s %s\n\n%s\n", command.name.c_str(), command.usage.c_str(),
                command.description.c_str());
    std::printf("\nOptions:\n");
    for (const auto& option : command.options) {
        // Four blanks stand in for "-o, " to keep long names aligned.
        std::string left = option.short_name ? std::string("-") + option.short_name + ", " : "    ";
        left += "--" + option.name;
        if (!option.value_name.empty()) left += " " + option.value_name;
        std::string right = option.help;
        if (!option.default_text.empty()) right += " (default: " + option.default_text + ")";
        if (option.repeatable) right += " (repeatable)";
        std::printf("  %-28s %s\n", left.c_str(), right.c_str());
    }
    if (!command.example.empty()) std::printf("\nExample:\n  %s\n", command.example.c_str());
}

}  // namespace cli
