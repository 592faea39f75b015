#pragma once
// Letter case of texts in the system code page (UTF-8 here). ASCII letters always map; other
// letters map by their Unicode lower case when the whole text is valid UTF-8. Independent of
// the process's locale.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

std::string AnsiLowerCase(std::string_view text);
// Whole-text comparison without regard to letter case (no trimming, no prefix match).
bool AnsiSameText(std::string_view a, std::string_view b);
// Whether text begins with prefix, folding ASCII letters only (for names the program itself
// defines, such as effect and parameter names); other bytes must match exactly.
bool AsciiStartsWithNoCase(std::string_view text, std::string_view prefix);

// Decodes the UTF-8 code point at text[i], advancing i; false (i unchanged) when the bytes
// there are not a valid, shortest-form code point.
bool DecodeUtf8(std::string_view text, size_t& i, char32_t& codePoint);
void AppendUtf8(std::string& out, char32_t codePoint);
bool IsValidUtf8(std::string_view text);

// Unicode classes of a code point (the C.UTF-8 tables).
char32_t LowerCodePoint(char32_t codePoint);
bool IsUpperCodePoint(char32_t codePoint);
bool IsAlphaCodePoint(char32_t codePoint);
bool IsAlnumCodePoint(char32_t codePoint);

}  // namespace platform
