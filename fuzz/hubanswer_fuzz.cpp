// Any bytes as an event-server answer: the tag reader and the triple store must never crash
// or hang, and what they report must hold up.

#include <cstdint>
#include <string>

#include "events/qvxmlparser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    // Lower-casing twice changes nothing more, and keeps the length and the quote state.
    std::string lowered = text;
    QvXMLParser::LowerCase(lowered);
    std::string twice = lowered;
    QvXMLParser::LowerCase(twice);
    if (twice != lowered || lowered.size() != text.size()) __builtin_trap();

    // A piece that is found is there.
    const size_t end = QvXMLParser::Search(lowered, "<uptodate/>");
    if (end != std::string::npos && lowered.compare(end, 11, "<uptodate/>") != 0) __builtin_trap();

    // Tags come out in order, each between "<" and ">", and the walk ends.
    size_t pos = 0;
    for (std::string tag = QvXMLParser::NextTag(lowered, pos); !tag.empty();
         tag = QvXMLParser::NextTag(lowered, pos)) {
        if (tag.front() != '<' || tag.back() != '>' || pos > lowered.size()) __builtin_trap();
        QvXMLParser::TagName(tag);
        QvXMLParser::AttributeValue(tag, "value=");
    }

    // Every stored triple is found again: itself when all three texts are given (repeats are
    // dropped), else one that agrees on the texts given.
    TTimedTriples store;
    store.Append(text);
    for (const tagTimedTriple& triple : store.Triples) {
        tagTimedTriple found;
        const bool any = !triple.Object.empty() || !triple.Attribute.empty() || !triple.Value.empty();
        if (store.FindTriple(found, triple.Object, triple.Attribute, triple.Value) != any) __builtin_trap();
        if (!any) continue;
        if (!triple.Object.empty() && !triple.Attribute.empty() && !triple.Value.empty() &&
            found.Time != triple.Time)
            __builtin_trap();
        if ((!triple.Object.empty() && found.Object != triple.Object) ||
            (!triple.Attribute.empty() && found.Attribute != triple.Attribute) ||
            (!triple.Value.empty() && found.Value != triple.Value))
            __builtin_trap();
    }
    return 0;
}
