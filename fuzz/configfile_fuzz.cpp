// Feeds arbitrary bytes to the detector configuration reader: every key and value it keeps
// must be trimmed and free of the comment mark and the end line, keys free of the separator,
// and reading any of them as a number must give a value or the fallback.

#include <cstdint>
#include <sstream>
#include <string>

#include "detectors/configfile.h"

namespace {

bool Trimmed(const std::string& text)
{
    const char* const blanks = " \t\n\v\r\f";
    return text.empty() || (std::string(blanks).find(text.front()) == std::string::npos &&
                            std::string(blanks).find(text.back()) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const ConfigFile config(in);
    for (const auto& [key, value] : config.Contents()) {
        if (!Trimmed(key) || !Trimmed(value) || key.find('=') != std::string::npos ||
            key.find('#') != std::string::npos || value.find('#') != std::string::npos ||
            key.find("EndConfigFile") != std::string::npos ||
            value.find("EndConfigFile") != std::string::npos)
            __builtin_trap();
        (void)config.ReadInt(key, -1);
        (void)config.ReadFloat(key, -1.0);
    }
    return 0;
}
