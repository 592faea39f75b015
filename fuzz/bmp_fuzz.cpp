// Feeds arbitrary bytes to the bitmap parser: it must either refuse them or give a packed
// 32-bit bitmap whose size matches its header.

#include <cstdint>
#include <vector>

#include "media/bmpfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> packed;
    if (!ParseBitmap(data, size, packed))
        return 0;
    const auto* header = reinterpret_cast<const TBitmapInfoHeader*>(packed.data());
    if (header->biBitCount != 32 || header->biWidth <= 0 || header->biHeight <= 0 ||
        packed.size() != 40 + size_t(header->biWidth) * 4 * size_t(header->biHeight))
        __builtin_trap();
    return 0;
}
