// Any bytes as a document file, read by the streaming reader and by the tree reader it
// replaced: both must give the same message, and after a load the same container.

#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "tests/support/treeloader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/montavo_document_diff_fuzz_" + std::to_string(getpid()) + ".xml";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    const int options = size > 0 ? data[0] & 15 : 0;
    if (!treeloader::Compare(path, options).empty()) __builtin_trap();
    return 0;
}
