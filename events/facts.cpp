/*
 * Turns an event's time, type name and parameters into one line of Prolog text. A fact is put
 * together as a head, one pair per parameter and a fixed ending; names and values are first
 * normalised by Convert and then quoted only where Prolog would not read them as a single term.
 * The normalised text sits in one buffer per thread, so it must be appended to the output before
 * the next conversion overwrites it. The functions that return a string wrap the appending ones.
 */
#include "events/facts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "events/impexp.h"
#include "platform/textcase.h"

namespace {

struct Converted {
    std::string text;
    bool marked = false;  // held "/" or "\": quoted in any case
};

// Replaces and lower-cases in one pass; into is reused between calls.
void Convert(std::string_view text, bool isTypeName, Converted& into)
{
    std::string& out = into.text;
    out.clear();
    into.marked = false;
    bool ascii = true;
    for (char c : text) {
        // Each character is mapped once, so a "." made from a comma is not mapped again: the type
        // name "A.b,C" becomes "a_b.c", while the value "Start (A,5)" becomes "start__a.5_".
        switch (c) {
        case ',': c = '.'; break;
        case '.': c = isTypeName ? '_' : '.'; break;
        case ' ': case '(': case ')': case '[': case ']': c = '_'; break;
        case '/': case '\\': into.marked = true; break;
        default:
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            else if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
            break;
        }
        out += c;
    }
    // The loop lower-cases ASCII itself; the library call is needed only when a byte of 0x80 or
    // above was seen.
    if (!ascii) out = platform::AnsiLowerCase(out);
}

Converted& Scratch()
{
    // Thread-local, so threads do not share it, but within a thread every call returns the same
    // object.
    thread_local Converted scratch;
    return scratch;
}

// The parameter is unsigned so that UTF-8 bytes from 0x80 up do not turn negative and pass as
// control characters.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool NeedsEscapes(std::string_view text)
{
    for (unsigned char c : text)
        if (c == '\'' || c == '\\' || IsControl(c)) return true;
    return false;
}

void AppendQuoted(std::string& out, std::string_view text)
{
    out += '\'';
    for (unsigned char c : text) {
        switch (c) {
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (IsControl(c)) {
                // Prolog ends a hexadecimal escape with a backslash, which keeps a following digit
                // out of it. Byte 0x7F gives \x7F\, five characters and the terminator, so eight
                // bytes are enough.
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\x%X\\", c);
                out += escape;
            } else {
                out += char(c);
            }
        }
    }
    out += '\'';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Prolog refuses a float that overflows (a syntax error for the whole text) and reads one that
// underflows as 0.0: neither stands for the value written.
bool IsFiniteFloat(std::string_view t)
{
    if (t.find_first_of(".e") == std::string_view::npos) return true;
    const std::string text(t);
    const double value = std::strtod(text.c_str(), nullptr);
    if (std::isinf(value)) return false;
    const size_t mantissa_end = std::min(t.find('e'), t.size());
    // A zero result is right only when the mantissa has no other digit than 0: "0.0e5" passes,
    // "1e-400" is refused as underflow, and "1e400" was refused above as infinite.
    return value != 0 || t.substr(0, mantissa_end).find_first_of("123456789") == std::string_view::npos;
}

// A number as Prolog reads it: -12, 0.25, 1.5e10, 0x1f, 0o17, 0b101, 1_000.
bool IsNumber(std::string_view t)
{
    if (!t.empty() && t.front() == '-') t.remove_prefix(1);
    if (t.empty() || !IsDigit(t.front())) return false;
    // Convert has already lower-cased the text, so capital hex digits need no place in the set. A
    // bare "0x" falls through and fails below.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) {
        const std::string_view digits = t[1] == 'x' ? "0123456789abcdef" : t[1] == 'o' ? "01234567" : "01";
        return t.find_first_not_of(digits, 2) == std::string_view::npos;
    }
    size_t i = 0;
    while (i < t.size() && IsDigit(t[i])) ++i;
    bool grouped = false;
    // An underscore counts only between digits, so "1_" and "1__0" are no numbers. A grouped
    // number may not go on as a float: "1_000.5" is refused.
    while (i + 1 < t.size() && t[i] == '_' && IsDigit(t[i + 1])) {
        grouped = true;
        ++i;
        while (i < t.size() && IsDigit(t[i])) ++i;
    }
    if (i == t.size()) return true;
    if (grouped) return false;
    if (t[i] == '.') {
        if (i + 1 >= t.size() || !IsDigit(t[i + 1])) return false;
        ++i;
        while (i < t.size() && IsDigit(t[i])) ++i;
    }
    if (i < t.size() && t[i] == 'e') {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (i >= t.size() || !IsDigit(t[i])) return false;
        while (i < t.size() && IsDigit(t[i])) ++i;
    }
    return i == t.size() && IsFiniteFloat(t);
}

// Letters, digits and "_" (the rest of a name atom); starting with a lower-case or caseless
// letter when first is true.
bool IsNameText(std::string_view t, bool first)
{
    size_t i = 0;
    while (i < t.size()) {
        const char c = t[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            const bool lower = c >= 'a' && c <= 'z';
            if (first ? !lower : !(lower || IsDigit(c) || c == '_' || (c >= 'A' && c <= 'Z'))) return false;
            first = false;
            ++i;
            continue;
        }
        char32_t cp;
        // Malformed UTF-8 makes the text no name, so it ends up quoted. The decoder moves i past
        // the character.
        if (!platform::DecodeUtf8(t, i, cp)) return false;
        if (first) {
            if (!platform::IsAlphaCodePoint(cp) || platform::IsUpperCodePoint(cp)) return false;
            first = false;
        } else if (cp != '_' && !platform::IsAlnumCodePoint(cp)) {
            return false;
        }
    }
    return true;
}

bool IsSymbolAtom(std::string_view t)
{
    return t.find_first_not_of("+-*/\\^<>=~:.?@#&$") == std::string_view::npos && t.find("/*") == std::string_view::npos;
}

// True when Prolog reads the text, unquoted, as exactly one atom or number.
bool ReadsAsOneTerm(std::string_view t)
{
    if (t == "!" || t == ";" || t == "{}") return true;
    return IsNumber(t) || IsNameText(t, true) || IsSymbolAtom(t);
}

void AppendTerm(std::string& out, std::string_view text, bool isTypeName)
{
    if (text.empty()) {
        out += "''";
        return;
    }
    Converted& c = Scratch();
    Convert(text, isTypeName, c);
    // A marked text is quoted even if it would read as one term: "km/h" becomes 'km/h'. A
    // backslash needs escaping and so takes the last branch, where "a\b" becomes 'a\\b'.
    if (c.marked && !NeedsEscapes(c.text)) {
        out += '\'';
        out += c.text;
        out += '\'';
    } else if (!c.marked && !NeedsEscapes(c.text) && ReadsAsOneTerm(c.text)) {
        out += c.text;
    } else {
        AppendQuoted(out, c.text);
    }
}

}  // namespace

std::string ToTerm(std::string_view text, bool isTypeName)
{
    std::string out;
    AppendTerm(out, text, isTypeName);
    return out;
}

namespace {

void AppendFactHead(std::string& out, int32_t time, std::string_view typeName)
{
    // The functor is "event_" followed by the type's term; when that would not read as one
    // name, the whole functor is quoted.
    Converted& type = Scratch();
    Convert(typeName, true, type);
    // The prefix supplies the leading letter, so the type may start with a digit: "2nd" gives
    // event_2nd. The type "A.b,C" holds a "." after conversion and gives 'event_a_b.c'.
    if (typeName.empty() || IsNameText(type.text, false)) {
        out += "event_";
        out += type.text;
    } else {
        AppendQuoted(out, "event_" + type.text);
    }
    out += '(';
    out += std::to_string(time);
    out += ", [";
}

void AppendPair(std::string& out, bool first, std::string_view name, std::string_view value)
{
    if (!first) out += ", ";
    out += '(';
    AppendTerm(out, name, false);
    out += ", ";
    AppendTerm(out, value, false);
    out += ')';
}

}  // namespace

// Time 1500, type "Graph" and the pair Value = "0,5" give event_graph(1500, [(value, 0.5)]). and a
// line break. Without parameters the list is written as [].
void AppendFactText(std::string& out, int32_t time, std::string_view typeName, const ee::TParameters& parameters)
{
    AppendFactHead(out, time, typeName);
    bool first = true;
    for (const ee::TParameter& parameter : parameters) {
        AppendPair(out, first, parameter.Name, parameter.Value);
        first = false;
    }
    out += "]).\n";
}

void AppendEventParametersFactText(std::string& out, int32_t time, std::string_view typeName,
                                   const ee::TEventParameters& parameters)
{
    AppendFactHead(out, time, typeName);
    bool first = true;
    parameters.ForEach([&](std::string_view name, std::string_view value) {
        AppendPair(out, first, name, value);
        first = false;
    });
    out += "]).\n";
}

std::string FactText(int32_t time, std::string_view typeName, const ee::TParameters& parameters)
{
    std::string out;
    AppendFactText(out, time, typeName, parameters);
    return out;
}

std::string EventParametersFactText(int32_t time, std::string_view typeName, const ee::TEventParameters& parameters)
{
    std::string out;
    AppendEventParametersFactText(out, time, typeName, parameters);
    return out;
}

std::string TImpExp::EventFact(const ee::TEvent& event) const
{
    // The event's Type is used as an index without a check, so it must be a valid position in
    // types.
    return FactText(event.Time, types[static_cast<size_t>(event.Type)].Name, event.Parameters);
}
