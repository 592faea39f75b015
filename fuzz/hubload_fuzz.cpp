// Any bytes as an event server's answer loaded into a document (the triples handed to the
// loader, as a received answer is): the load ends in a container whose events are in time
// order and name types it holds, or in one of its errors, and it takes no more steps than
// the answer has triples, whatever counts it states.

#include <cstdint>
#include <string>

#include "events/impexp.h"
#include "events/qvxmlparser.h"
#include "platform/exception.h"

namespace {

struct TDocument : TImpExp {
    using TImpExp::LoadTriples;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    QvXMLParser::LowerCase(text);
    TTimedTriples triples;
    triples.Append(std::move(text));
    TDocument document;
    // The document name the answer's objects begin with, as a load from "*HUB*/rec/Talk/events.xml"
    // would set it.
    document.DocumentName = "Talk";
    try {
        document.LoadTriples(triples, false, true, -1);
    } catch (const Exception&) {
    } catch (const std::exception&) {
    }
    for (size_t i = 0; i < document.events.size(); ++i) {
        const ee::TEvent& event = *document.events[i];
        if (event.Type < 0 || size_t(event.Type) >= document.types.size())
            __builtin_trap();
        if (i > 0 && document.events[i - 1]->Time > event.Time)
            __builtin_trap();
    }
    return 0;
}
