// Any text through the number and shortcut conversions: the strict, default and trying forms
// agree, failures carry the toolkit's message, numbers read back from their own text, and a
// shortcut read from a text is read again from the text written for it.

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/convert.h"
#include "platform/exception.h"
#include "platform/shortcut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Messages are C strings: they end at a text's first zero byte.
    auto same_message = [&](const char* what, const std::string& message) {
        return std::string_view(what) == std::string_view(message).substr(0, message.find('\0'));
    };

    int32_t number = 0;
    if (platform::TryStrToInt(text, number)) {
        if (platform::StrToInt(text) != number || platform::StrToIntDef(text, 7) != number)
            __builtin_trap();
        int32_t again = 0;
        if (!platform::TryStrToInt(std::to_string(number), again) || again != number)
            __builtin_trap();
    } else {
        if (platform::StrToIntDef(text, 7) != 7)
            __builtin_trap();
        try {
            platform::StrToInt(text);
            __builtin_trap();
        } catch (const EConvertError& error) {
            if (!same_message(error.what(), platform::IntegerErrorMessage(text)))
                __builtin_trap();
        }
    }

    for (const char mark : {'.', ','}) {
        double value = 0;
        if (platform::TryStrToFloat(text, value, mark)) {
            if (!std::isfinite(value) || platform::StrToFloat(text, mark) != value)
                __builtin_trap();
        } else {
            try {
                platform::StrToFloat(text, mark);
                __builtin_trap();
            } catch (const EConvertError& error) {
                if (!same_message(error.what(), platform::FloatErrorMessage(text)))
                    __builtin_trap();
            }
        }
    }
    try {
        if (!std::isfinite(platform::StrToFloatPointOrComma(text)))
            __builtin_trap();
    } catch (const EConvertError&) {
    }
    platform::LeadingFloat(text);

    const int32_t shortcut = platform::TextToShortCut(text);
    if (shortcut != 0) {
        const std::string written = platform::ShortCutToText(shortcut);
        if (written.empty() || platform::TextToShortCut(written) != shortcut)
            __builtin_trap();
    }
    return 0;
}
