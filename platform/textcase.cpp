/*
 * Folds and classifies letters in UTF-8 text. ASCII is handled by plain range checks, while other
 * code points go through the C library's wide-character functions with one shared locale object.
 * Lower-casing a text validates it first, then decodes, maps and re-encodes each code point.
 * Comparison lower-cases both sides unless both are ASCII, where it works byte by byte without
 * building strings.
 */
#include "platform/textcase.h"

#include <locale.h>
#include <wctype.h>

namespace platform {
namespace {

locale_t Utf8Locale()
{
    // Created on the first call and kept for the life of the process. It is null if the locale
    // cannot be made; non-ASCII code points then keep their case and belong to no class.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return locale;
}

bool IsAscii(std::string_view text)
{
    // Read as unsigned, because plain char may be signed and would then never reach 0x80.
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

bool DecodeUtf8(std::string_view text, size_t& i, char32_t& codePoint)
{
    if (i >= text.size()) return false;
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length;
    char32_t cp;
    if (lead < 0x80) {
        codePoint = lead;
        ++i;
        return true;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07;
    } else {
        // Stray continuation bytes, 0xC0 and 0xC1 (which could only start overlong forms) and
        // leads above 0xF4 end here.
        return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return false;
        // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode's end are refused before i or codePoint
    // is written, so a failed call changes neither.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    codePoint = cp;
    i += length;
    return true;
}

// Does not check cp, so the caller must pass a valid code point to keep the text valid.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

bool IsValidUtf8(std::string_view text)
{
    size_t i = 0;
    char32_t cp;
    while (i < text.size())
        if (!DecodeUtf8(text, i, cp)) return false;
    return true;
}

char32_t LowerCodePoint(char32_t cp)
{
    if (cp < 0x80) return char32_t(AsciiLower(char(cp)));
    const locale_t locale = Utf8Locale();
    if (!locale) return cp;
    const wint_t lower = towlower_l(wint_t(cp), locale);
    // Keep the text valid: never map into the surrogates or beyond Unicode.
    if (lower > 0x10FFFF || (lower >= 0xD800 && lower <= 0xDFFF)) return cp;
    return char32_t(lower);
}

bool IsUpperCodePoint(char32_t cp)
{
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
    const locale_t locale = Utf8Locale();
    return locale && iswupper_l(wint_t(cp), locale);
}

bool IsAlphaCodePoint(char32_t cp)
{
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
    const locale_t locale = Utf8Locale();
    return locale && iswalpha_l(wint_t(cp), locale);
}

bool IsAlnumCodePoint(char32_t cp)
{
    if (cp < 0x80) return IsAlphaCodePoint(cp) || (cp >= '0' && cp <= '9');
    const locale_t locale = Utf8Locale();
    return locale && iswalnum_l(wint_t(cp), locale);
}

std::string AnsiLowerCase(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Text that is not valid UTF-8 cannot be decoded, so only its ASCII letters are mapped and its
    // other bytes pass through untouched.
    if (IsAscii(text) || !IsValidUtf8(text)) {
        for (char c : text) out += AsciiLower(c);
        return out;
    }
    size_t i = 0;
    char32_t cp;
    while (i < text.size()) {
        DecodeUtf8(text, i, cp);
        AppendUtf8(out, LowerCodePoint(cp));
    }
    return out;
}

bool AnsiSameText(std::string_view a, std::string_view b)
{
    if (IsAscii(a) && IsAscii(b)) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
        return true;
    }
    // Sizes cannot be compared first here, since a letter's lower case may take a different number
    // of bytes.
    return AnsiLowerCase(a) == AnsiLowerCase(b);
}

bool AsciiStartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (prefix.size() > text.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (AsciiLower(text[i]) != AsciiLower(prefix[i])) return false;
    return true;
}

}  // namespace platform
