// Any text as a microphone's description ("PERSON=PATH[#CHANNEL]", from the command line or
// a document's "Voice" detector event): it is read or refused with a TError, never more.

#include <cstdint>
#include <string>

#include "detectors/voiceactivity.h"
#include "platform/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    int camera = -1;
    try {
        const TMicrophone mic = ParseMicrophone(text, camera);
        if (mic.Person.empty() || mic.Path.empty() || mic.Channel < 0 || camera < -1) __builtin_trap();
        if (text.compare(0, mic.Person.size(), mic.Person) != 0) __builtin_trap();
    } catch (const TError&) {
    }
    return 0;
}
