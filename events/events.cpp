/*
 * Looks up named text parameters and converts their values to text, floats, integers or hex
 * numbers. The free functions search a TParameters vector and work through a pointer to the entry
 * found, while the TEventParameters members get an index from Find and decode that value with
 * Value. Both routes end in the same conversion helpers, so a given text converts alike in either
 * kind of list. A missing name leaves the caller's variable untouched and is reported by false or
 * the fallback.
 */
#include "events/events.h"

#include <cmath>
#include <limits>

#include "platform/convert.h"
#include "platform/exception.h"
#include "platform/textcase.h"

namespace ee {
namespace {

// Linear scan in list order, so the first of several equal names wins. Entry is const or not to
// match List, which lets one body serve both FindParameter overloads. The pointer refers into the
// vector and dies when that reallocates.
template <typename List, typename Entry>
Entry* Find(List& list, std::string_view name, TPrefix prefix)
{
    const std::string_view p = prefix.Text();
    if (p.empty()) {
        for (Entry& entry : list)
            if (platform::AnsiSameText(entry.Name, name)) return &entry;
        return nullptr;
    }
    // Joined once before the loop, so entries are compared against one ready string; without a
    // prefix nothing is built.
    std::string full;
    full.reserve(p.size() + name.size());
    full.append(p).append(name);
    for (Entry& entry : list)
        if (platform::AnsiSameText(entry.Name, full)) return &entry;
    return nullptr;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

const TParameter* FindParameter(const TParameters& list, std::string_view name, TPrefix prefix)
{
    return Find<const TParameters, const TParameter>(list, name, prefix);
}

TParameter* FindParameter(TParameters& list, std::string_view name, TPrefix prefix)
{
    return Find<TParameters, TParameter>(list, name, prefix);
}

bool ReadText(const TParameters& list, std::string_view name, std::string& text, TPrefix prefix)
{
    const TParameter* found = FindParameter(list, name, prefix);
    if (!found) return false;
    text = found->Value;
    return true;
}

std::string ReadTextOr(const TParameters& list, std::string_view name, std::string_view fallback,
                       TPrefix prefix)
{
    const TParameter* found = FindParameter(list, name, prefix);
    return found ? found->Value : std::string(fallback);
}

namespace {

float FloatOf(std::string_view value) { return static_cast<float>(platform::StrToFloatPointOrComma(value)); }

int32_t IntOf(std::string_view value)
{
    // Going through float lets "2,7" read as 2, but whole numbers above 2^24 keep only float
    // precision. The range test is negated so that a NaN, which fails both comparisons, also
    // throws before the cast.
    const float truncated = std::trunc(FloatOf(value));
    // 2^31 is exact in a float; anything at or beyond it does not fit.
    if (!(truncated >= -2147483648.0f && truncated < 2147483648.0f))
        throw EConvertError(platform::IntegerErrorMessage(std::string(value)));
    return static_cast<int32_t>(truncated);
}

// Writes value only on success. Trailing characters are ignored: "1Fz" gives 31.
bool HexOf(std::string_view s, uint32_t& value)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // The prefix is skipped only if a hex digit follows it; "0x" alone reads as the digit 0 and
    // succeeds.
    if (i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
        HexDigit(s[i + 2]) >= 0)
        i += 2;
    if (i >= s.size() || HexDigit(s[i]) < 0) return false;
    uint64_t number = 0;
    for (; i < s.size() && HexDigit(s[i]) >= 0; ++i) {
        // The clamp runs at each digit, so the 64-bit product cannot overflow however long the
        // text is.
        number = number * 16 + uint64_t(HexDigit(s[i]));
        // Like strtoul, a value beyond the range saturates.
        if (number > std::numeric_limits<uint32_t>::max()) number = std::numeric_limits<uint32_t>::max();
    }
    const uint32_t result = static_cast<uint32_t>(number);
    // A minus sign wraps modulo 2^32: "-1" gives 0xFFFFFFFF.
    value = negative ? uint32_t(0) - result : result;
    return true;
}

}  // namespace

bool ReadFloat(const TParameters& list, std::string_view name, float& value, TPrefix prefix)
{
    const TParameter* found = FindParameter(list, name, prefix);
    if (!found) return false;
    // A conversion that throws does so before the assignment, so value keeps its old content.
    value = FloatOf(found->Value);
    return true;
}

bool ReadInt(const TParameters& list, std::string_view name, int32_t& value, TPrefix prefix)
{
    const TParameter* found = FindParameter(list, name, prefix);
    if (!found) return false;
    value = IntOf(found->Value);
    return true;
}

bool ReadHex(const TParameters& list, std::string_view name, uint32_t& value, TPrefix prefix)
{
    const TParameter* found = FindParameter(list, name, prefix);
    // False means either absent or not hex; bad text does not throw here, unlike in ReadFloat and
    // ReadInt.
    return found && HexOf(found->Value, value);
}

bool TEventParameters::ReadText(std::string_view name, std::string& text, TPrefix prefix) const
{
    const int found = Find(name, prefix);
    if (found < 0) return false;
    text = Value(size_t(found));
    return true;
}

std::string TEventParameters::ReadTextOr(std::string_view name, std::string_view fallback, TPrefix prefix) const
{
    const int found = Find(name, prefix);
    return found >= 0 ? Value(size_t(found)) : std::string(fallback);
}

bool TEventParameters::ReadFloat(std::string_view name, float& value, TPrefix prefix) const
{
    const int found = Find(name, prefix);
    if (found < 0) return false;
    // Value returns a temporary string, which lives until the full expression ends, long enough
    // for the view FloatOf takes.
    value = FloatOf(Value(size_t(found)));
    return true;
}

bool TEventParameters::ReadInt(std::string_view name, int32_t& value, TPrefix prefix) const
{
    const int found = Find(name, prefix);
    if (found < 0) return false;
    value = IntOf(Value(size_t(found)));
    return true;
}

bool TEventParameters::ReadHex(std::string_view name, uint32_t& value, TPrefix prefix) const
{
    const int found = Find(name, prefix);
    return found >= 0 && HexOf(Value(size_t(found)), value);
}

}  // namespace ee
