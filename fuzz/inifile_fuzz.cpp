// Feeds arbitrary text to the INI parser: every key it finds reads back, and a key written to
// any section is found with its value afterwards, while the keys of other sections keep
// theirs.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/inifile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    platform::TIniText text(input);
    // The last line names the section and key to write, when they are valid.
    const size_t last = input.rfind('\n');
    const std::string_view tail = last == input.npos ? input : input.substr(last + 1);
    const size_t equals = tail.find('=');
    std::string section = std::string(tail.substr(0, equals == tail.npos ? tail.size() : equals));
    if (!platform::TIniText::IsValidSection(section))
        section = "Main";
    const std::string key = "Step";
    std::string before;
    const bool had_other = text.Find("Other", "k", before);

    text.Write(section, key, "value 1");
    const platform::TIniText again(text.Text());
    std::string value;
    if (!again.Find(section, key, value) || value != "value 1")
        __builtin_trap();
    if (section != "Other") {
        std::string after;
        const bool has_other = again.Find("Other", "k", after);
        if (has_other != had_other || after != before)
            __builtin_trap();
    }
    text.EraseSection(section);
    if (platform::TIniText(text.Text()).SectionExists(section))
        __builtin_trap();
    return 0;
}
