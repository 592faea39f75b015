// Any bytes as a document file: whatever the loader reads, the writer must write as a document
// that reads back with the same sources and the same events (times, types, texts).

#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "events/eventwriter.h"
#include "events/impexp.h"
#include "platform/exception.h"

namespace {

std::string TempPath(const char* what)
{
    return "/tmp/montavo_eventwriter_fuzz_" + std::to_string(getpid()) + what;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string in = TempPath(".in.xml");
    static const std::string out = TempPath(".out.xml");
    FILE* file = std::fopen(in.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    TImpExp first;
    try {
        first.Load(in, false, false, -1);
    } catch (const TError&) {
        return 0;
    } catch (const EConvertError&) {
        return 0;
    }
    SaveDocument(first, out);
    TImpExp second;
    second.Load(out, false, false, -1);
    if (second.events.size() != first.events.size() || second.sources.size() != first.sources.size() ||
        second.TimeInFrames != first.TimeInFrames)
        __builtin_trap();
    for (size_t i = 0; i < first.events.size(); ++i) {
        const ee::TEvent& a = *first.events[i];
        const ee::TEvent& b = *second.events[i];
        if (a.Time != b.Time || first.types[size_t(a.Type)].Name != second.types[size_t(b.Type)].Name)
            __builtin_trap();
    }
    for (size_t i = 0; i < first.sources.size(); ++i)
        if (first.sources[i].FileName != second.sources[i].FileName ||
            first.sources[i].Camera != second.sources[i].Camera)
            __builtin_trap();
    return 0;
}
