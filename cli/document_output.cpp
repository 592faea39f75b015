/*
 * Writes a document's text to the named file or to standard output, where the flush pushes out
 * what is still buffered, and reports a failed save or flush as an Exception.
 */
#include "cli/document_output.h"

#include <cstdio>

#include "events/eventwriter.h"
#include "platform/exception.h"

namespace cli {

void WriteDocument(const TImpExp& document, const std::string& out_path)
{
    if (!out_path.empty()) {
        try {
            SaveDocument(document, out_path);
        } catch (const Exception& error) {
            throw Exception(out_path + ": " + error.Message());
        }
        return;
    }
    const std::string text = DocumentText(document);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0) throw Exception("cannot write the document");
}

}  // namespace cli
