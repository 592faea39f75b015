// Any bytes as a document file: the loader must end with one of its messages or a conversion
// error, never crash or hang; the facts of whatever was read must be makeable.

#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "events/facts.h"
#include "events/impexp.h"
#include "platform/exception.h"

namespace {

std::string TempPath()
{
    return "/tmp/montavo_document_fuzz_" + std::to_string(getpid()) + ".xml";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = TempPath();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    // The first byte picks the load options, as the editor, a detector or a merge would load.
    const uint8_t options = size > 0 ? data[0] : 0;
    TImpExp container;
    if (options & 4) container.TimeInFrames = true;
    try {
        container.Load(path, options & 1, options & 2, (options & 8) ? 2 : -1);
    } catch (const TError&) {
    } catch (const EConvertError&) {
    }
    for (const auto& event : container.events) {
        if (event->Type < 0 || size_t(event->Type) >= container.types.size()) __builtin_trap();
        (void)container.EventFact(*event);
    }
    for (size_t i = 1; i < container.events.size(); ++i)
        if (container.events[i - 1]->Time > container.events[i]->Time) __builtin_trap();
    return 0;
}
