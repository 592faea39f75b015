/*
 * Keeps the result list of a run on disk. New entries are appended through a raw descriptor while
 * the run goes on, and at the end the whole list replaces the file. written_ holds how many list
 * entries the file already covers, which turns a growing list into small appends.
 */
#include "editor/resultfile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "editor/resultlist.h"
#include "platform/exception.h"
#include "platform/regularfile.h"

namespace {

bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so the loop goes on from done.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

TError Unwritable(const std::string& path) { return TError(path + ": could not write the result list"); }

}  // namespace

TResultFile::TResultFile(std::string path) : path_(std::move(path))
{
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0)
        throw Unwritable(path_);
}

TResultFile::~TResultFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void TResultFile::Append(const TRTEditor::TResultList& list)
{
    if (list.size() < written_)
        written_ = 0;  // the list was cleared
    std::string text;
    // With 5 entries and 3 written, index 1 goes out, then index 0: oldest first.
    for (std::size_t i = list.size() - written_; i-- > 0;)
        text += list[i] + '\n';
    written_ = list.size();
    // Straight to the file: what a kill leaves is what was written.
    if (!text.empty() && (fd_ < 0 || !WriteAll(fd_, text)))
        throw Unwritable(path_);
}

void TResultFile::Finish(const TRTEditor::TResultList& list)
{
    std::string text;
    for (const std::string& line : list)
        text += line + '\n';
    if (!platform::ReplaceFile(path_, text))
        throw Unwritable(path_);
    written_ = list.size();
}
