#pragma once
// Where a command's document goes: a file, or standard output.

#include <string>

class TImpExp;

namespace cli {

// Writes document to out_path (through a file beside it that then replaces it) or, when
// out_path is empty, to standard output. Throws Exception naming the file, or saying that
// standard output could not be written.
void WriteDocument(const TImpExp& document, const std::string& out_path);

}  // namespace cli
