// Any bytes as a document file for the document check: it must end with the loader's
// message or its warnings, never crash or hang. Sources are not opened (no media is read).

#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "editor/documentcheck.h"
#include "events/impexp.h"
#include "media/sources.h"
#include "platform/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/montavo_document_check_fuzz_" + std::to_string(getpid()) + ".xml";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    TImpExp document;
    try {
        document.Load(path, false, false, -1);
    } catch (const TError&) {
        return 0;
    } catch (const EConvertError&) {
        return 0;
    }
    const TExtendedSources none;
    for (const TDocumentWarning& warning : CheckDocument(path, document, none))
        if (warning.Text.empty() || warning.Line < 0) __builtin_trap();
    return 0;
}
