#pragma once
// The rule texts built into the program, and the names under which the rule-source list
// refers to them ("Built in 0", ...).

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

class TPrologSources {
public:
    // Holds exactly one text: the built-in rule base, at index 0.
    TPrologSources();
    // Other texts in index order, for hosts that carry more than the rule base (tests).
    explicit TPrologSources(std::vector<const char*> texts) : texts_(std::move(texts)) {}

    // "Built in " (with the trailing blank).
    static const char* Prefix();

    // True when the name begins with the prefix; letter case counts.
    static bool IsBuiltIn(std::string_view name);

    // The text a built-in name refers to: the index is the number after the prefix, read as
    // strtol reads it (leading blanks skipped, stops at the first non-digit, no digits = 0).
    // nullptr for a name that is not built in or an index outside the texts.
    const char* GetText(std::string_view name) const;

    // The text at that index, or nullptr when the index is not below Count().
    const char* TextAt(std::size_t index) const;

    std::size_t Count() const { return texts_.size(); }

private:
    std::vector<const char*> texts_;
};
