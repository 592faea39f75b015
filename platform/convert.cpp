/*
 * Converts text to 32-bit integers and doubles with grammar checks written out by hand, so the
 * process locale has no say in what is accepted. The Try functions do the parsing and report
 * failure by returning false; the StrTo functions wrap them and either throw or fall back. Real
 * numbers are first reduced to plain digits with a point, then handed to one strtod call bound to
 * the C locale. LeadingFloat shares that last step but accepts trailing text instead of rejecting
 * it.
 */
#include "platform/convert.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <locale.h>

#include "platform/exception.h"

namespace platform {
namespace {

// The range '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Returns a view into the caller's characters, so it is valid only as long as they are.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// strtod in the C locale on an already checked plain decimal number. Overflow gives an
// infinity, underflow zero.
double CStrtod(const std::string& number)
{
    // Created at the first call and kept for the life of the process, since building a locale for
    // each number would be wasteful.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    errno = 0;
    const double value = strtod_l(number.c_str(), nullptr, c_locale);
    // ERANGE is raised at both ends of the range; the size of the value tells them apart. A tiny
    // result becomes exactly 0, a huge one stays infinite for the caller to judge.
    if (errno == ERANGE && std::fabs(value) < 1.0) return 0.0;
    return value;
}

}  // namespace

std::string IntegerErrorMessage(std::string_view text)
{
    return "'" + std::string(text) + "' is not a valid integer value";
}

std::string FloatErrorMessage(std::string_view text)
{
    return "'" + std::string(text) + "' is not a valid floating point value";
}

bool TryStrToInt(std::string_view text, int32_t& value)
{
    std::string_view s = Trim(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // The sign has already been taken off, so "-$10" reads as -16. A bare "$" or "0x" leaves
    // nothing behind and fails the empty test below.
    if (!s.empty() && s.front() == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return false;
    int64_t magnitude = 0;
    for (char c : s) {
        const int digit = base == 16 ? HexDigit(c) : (IsDigit(c) ? c - '0' : -1);
        if (digit < 0) return false;
        magnitude = magnitude * base + digit;
        // One more than the int32_t maximum is let through because -2147483648 needs it. Testing
        // after each digit also keeps the 64-bit product from overflowing on long input.
        if (magnitude > int64_t(std::numeric_limits<int32_t>::max()) + 1) return false;
    }
    const int64_t result = negative ? -magnitude : magnitude;
    // Catches 2147483648 without a minus sign. Hexadecimal gets no wraparound either: "$FFFFFFFF"
    // fails rather than giving -1.
    if (result > std::numeric_limits<int32_t>::max()) return false;
    value = static_cast<int32_t>(result);
    return true;
}

int32_t StrToInt(std::string_view text)
{
    int32_t value = 0;
    if (!TryStrToInt(text, value)) throw EConvertError(IntegerErrorMessage(text));
    return value;
}

int32_t StrToIntDef(std::string_view text, int32_t fallback)
{
    int32_t value = 0;
    return TryStrToInt(text, value) ? value : fallback;
}

bool TryStrToFloat(std::string_view text, double& value, char decimalMark)
{
    std::string_view s = Trim(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Rebuild the number in the one form from_chars reads, checking the grammar on the way.
    std::string normal;
    normal.reserve(s.size() + 1);
    size_t i = 0;
    size_t digits = 0;
    while (i < s.size() && IsDigit(s[i])) normal += s[i++], ++digits;
    // Only decimalMark is accepted here; with ',' as the mark, "0.75" stops at the point and fails
    // the end-of-text test.
    if (i < s.size() && s[i] == decimalMark) {
        normal += '.';
        ++i;
        while (i < s.size() && IsDigit(s[i])) normal += s[i++], ++digits;
    }
    // Digits on both sides of the mark count together, so "5." and ".5" pass while "." fails.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        normal += 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) normal += s[i++];
        size_t exponentDigits = 0;
        while (i < s.size() && IsDigit(s[i])) normal += s[i++], ++exponentDigits;
        if (exponentDigits == 0) return false;
    }
    if (i != s.size()) return false;
    // Underflow reads as zero, as the toolkit does; overflow fails.
    const double result = CStrtod(normal);
    if (!std::isfinite(result)) return false;
    // The output is written only on success; a failed call leaves the caller's value untouched.
    value = negative ? -result : result;
    return true;
}

double StrToFloat(std::string_view text, char decimalMark)
{
    double value = 0;
    if (!TryStrToFloat(text, value, decimalMark)) throw EConvertError(FloatErrorMessage(text));
    return value;
}

double StrToFloatPointOrComma(std::string_view text)
{
    // Works on a copy so that the error can quote the original text. "1.234,5" becomes "1,234,5"
    // and fails at the second mark, so thousands separators are not accepted.
    std::string copy(text);
    for (char& c : copy)
        if (c == '.') c = ',';
    double value = 0;
    if (!TryStrToFloat(copy, value, ',')) throw EConvertError(FloatErrorMessage(text));
    return value;
}

double LeadingFloat(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    const size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return 0;
    // The exponent is included only once a digit of it is found: "2e+x" yields 2, "2e3x" yields
    // 2000.
    size_t end = i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        size_t exponentDigits = 0;
        while (j < text.size() && IsDigit(text[j])) ++j, ++exponentDigits;
        if (exponentDigits > 0) end = j;
    }
    // Overflow is not filtered here, so "1e999" returns infinity where TryStrToFloat would fail.
    return CStrtod(std::string(text.substr(start, end - start)));
}

}  // namespace platform
