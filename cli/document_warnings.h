#pragma once
// The warnings of the document check (editor/documentcheck.h) on standard error, as decide,
// render, export and play give them before they start (unless --quiet).

#include <string>

class TEditor;

namespace cli {

// path as the user gave it; the editor has opened it. Prints one line a warning.
void WarnAboutDocument(const std::string& path, const TEditor& editor);

}  // namespace cli
