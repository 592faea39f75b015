/*
 * Parsing strips modifier prefixes into bits above the low byte, then looks up what is left as a
 * key code. Formatting reads the same two tables the other way, so a key or modifier added to a
 * table works in both directions. Unknown keys end as 0 or as an empty string.
 */
#include "platform/shortcut.h"

#include <array>
#include <utility>

#include "platform/textcase.h"

namespace platform {
namespace {

struct NamedKey {
    const char* name;
    int32_t code;
};

constexpr std::array<NamedKey, 15> kNamedKeys{{
    {"BkSp", 0x08}, {"Tab", 0x09}, {"Enter", 0x0D}, {"Esc", 0x1B}, {"Space", 0x20},
    {"PgUp", 0x21}, {"PgDn", 0x22}, {"End", 0x23}, {"Home", 0x24}, {"Left", 0x25},
    {"Up", 0x26}, {"Right", 0x27}, {"Down", 0x28}, {"Ins", 0x2D}, {"Del", 0x2E},
}};

constexpr std::array<std::pair<const char*, int32_t>, 3> kModifiers{{
    {"Shift+", scShift}, {"Ctrl+", scCtrl}, {"Alt+", scAlt},
}};

// The name must not be empty, since its first character is read unchecked.
int32_t KeyCode(std::string_view name)
{
    if (name.size() == 1) {
        const char c = name[0];
        if (c >= '0' && c <= '9') return c;
        if (c >= 'A' && c <= 'Z') return c;
        if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
        return 0;
    }
    if ((name[0] == 'F' || name[0] == 'f') && name.size() <= 3) {
        int number = 0;
        for (size_t i = 1; i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9') return 0;
            number = number * 10 + (name[i] - '0');
        }
        // A leading zero is refused, so F01 is no key; F10 gives 0x70 + 10 - 1 = 0x79.
        if (name[1] != '0' && number >= 1 && number <= 12) return 0x70 + number - 1;
        return 0;
    }
    for (const NamedKey& key : kNamedKeys)
        if (AnsiSameText(name, key.name)) return key.code;
    return 0;
}

}  // namespace

int32_t TextToShortCut(std::string_view text)
{
    int32_t modifiers = 0;
    bool more = true;
    // Passes repeat until none strips a prefix, which allows any order: Alt+Shift+Del loses Alt+
    // in the first pass and Shift+ in the second, and ends as 0xA02E.
    while (more) {
        more = false;
        for (const auto& [prefix, bit] : kModifiers) {
            const std::string_view p(prefix);
            // The strict comparison leaves at least one character for the key, so a bare Ctrl+
            // stays whole and finds no key.
            if (text.size() > p.size() && AnsiSameText(text.substr(0, p.size()), p)) {
                modifiers |= bit;
                text.remove_prefix(p.size());
                more = true;
            }
        }
    }
    if (text.empty()) return 0;
    const int32_t key = KeyCode(text);
    return key == 0 ? 0 : key | modifiers;
}

std::string ShortCutToText(int32_t shortCut)
{
    const int32_t key = shortCut & 0xFF;
    std::string name;
    if (key >= 0x70 && key <= 0x7B) {
        name = "F" + std::to_string(key - 0x70 + 1);
    } else if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) {
        name = std::string(1, char(key));
    } else {
        for (const NamedKey& named : kNamedKeys)
            if (named.code == key) name = named.name;
    }
    if (name.empty()) return {};
    std::string text;
    // Table order fixes the output order, so Alt+Shift+Del comes back as Shift+Alt+Del.
    for (const auto& [prefix, bit] : kModifiers)
        if (shortCut & bit) text += prefix;
    return text + name;
}

}  // namespace platform
