/*
 * Resolves names such as "Built in 0" to rule texts compiled into the program, and answers nullptr
 * for names it cannot resolve.
 */
#include "editor/prologsources.h"

#include <cstdlib>
#include <string>

// Generated from rules/montavo.pl at build time.
#include "rules/builtin_rules.h"

TPrologSources::TPrologSources() : texts_{kBuiltInRuleBase} {}

const char* TPrologSources::Prefix() { return "Built in "; }

bool TPrologSources::IsBuiltIn(std::string_view name) {
    return name.starts_with(Prefix());
}

const char* TPrologSources::GetText(std::string_view name) const {
    if (!IsBuiltIn(name))
        return nullptr;
    // The copy gives strtol a terminated string, which a string_view does not promise.
    const std::string number(name.substr(std::string_view(Prefix()).size()));
    const long index = std::strtol(number.c_str(), nullptr, 10);
    if (index < 0)
        return nullptr;
    return TextAt(static_cast<std::size_t>(index));
}

const char* TPrologSources::TextAt(std::size_t index) const {
    return index < texts_.size() ? texts_[index] : nullptr;
}
