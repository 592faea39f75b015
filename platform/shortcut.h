#pragma once
// Keyboard shortcut texts as the toolkit reads and writes them ("F2", "Ctrl+S",
// "Shift+Alt+Del"): a virtual-key code in the low byte plus modifier bits.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

constexpr int32_t scShift = 0x2000;
constexpr int32_t scCtrl = 0x4000;
constexpr int32_t scAlt = 0x8000;

// Modifier prefixes "Shift+", "Ctrl+", "Alt+" in any order and letter case, then a key name:
// "F1" to "F12" (0x70 to 0x7B), a letter or digit (its upper-case character code), or one of
// BkSp, Tab, Enter, Esc, Space, PgUp, PgDn, End, Home, Left, Up, Right, Down, Ins, Del.
// Any other text gives 0 (no shortcut).
int32_t TextToShortCut(std::string_view text);
// The inverse, for codes TextToShortCut makes; "" for 0 or an unknown key.
std::string ShortCutToText(int32_t shortCut);

}  // namespace platform
