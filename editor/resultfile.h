#pragma once
// The result list on disk while a run goes on. Each decision is appended as it is made, so a
// run that is killed leaves the decisions up to then (oldest first, as they were made); Finish
// replaces them with the whole list newest first, as the desktop program's "Save" writes it.
// Readers of result lists take either order.

#include <cstddef>
#include <string>

#include "editor/rteditor.h"

class TResultFile {
public:
    // Creates or empties path. Throws TError naming the file when it cannot.
    explicit TResultFile(std::string path);
    ~TResultFile();
    TResultFile(const TResultFile&) = delete;
    TResultFile& operator=(const TResultFile&) = delete;

    // Appends the entries the list gained since the last call (a list grows at its front).
    // Throws TError naming the file when it cannot.
    void Append(const TRTEditor::TResultList& list);
    // The whole list newest first in place of what was appended, replaced at once (a kill
    // while it is written leaves the appended file).
    void Finish(const TRTEditor::TResultList& list);

private:
    std::string path_;
    int fd_ = -1;
    std::size_t written_ = 0;
};
