#pragma once
// The rule facts of events: "event_" + type + "(" + time + ", [" + (name, value) pairs + "]).\n",
// every name and value turned into a lower-case Prolog term. The rule-engine bridge parses
// these texts and the result list shows them.

#include <cstdint>
#include <string>
#include <string_view>

#include "events/events.h"

// One name or value as a term: empty gives ''; "," becomes "." (a decimal comma), "." becomes
// "_" in a type name, blanks and brackets become "_"; lower case. A text holding "/" or "\"
// is written in single quotes. A text that would not read back as exactly one atom or number
// (a quote, a backslash, a line break, a "%" and the like) is written as a quoted atom with
// Prolog's escapes, so that every fact parses; other texts are not escaped.
std::string ToTerm(std::string_view text, bool isTypeName);

// The fact text of one event, ending in ".\n".
std::string FactText(int32_t time, std::string_view typeName, const ee::TParameters& parameters);
// Appends the fact text to out (no allocation per fact beyond the terms).
void AppendFactText(std::string& out, int32_t time, std::string_view typeName, const ee::TParameters& parameters);
// The same for an event's own parameters (templates so that a braced list means a TParameters).
std::string EventParametersFactText(int32_t time, std::string_view typeName, const ee::TEventParameters& parameters);
void AppendEventParametersFactText(std::string& out, int32_t time, std::string_view typeName,
                                   const ee::TEventParameters& parameters);
template <ee::EventParameterList List>
std::string FactText(int32_t time, std::string_view typeName, const List& parameters)
{
    return EventParametersFactText(time, typeName, parameters);
}
template <ee::EventParameterList List>
void AppendFactText(std::string& out, int32_t time, std::string_view typeName, const List& parameters)
{
    AppendEventParametersFactText(out, time, typeName, parameters);
}
