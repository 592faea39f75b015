/*
 * Opens files for reading only when they are regular, tells regular from special ones, and
 * replaces a file's contents. Replacing writes a second file beside the target and renames it over
 * the target once complete, so a failed write leaves the old contents. Devices and FIFOs are
 * written directly. Failures are reported through errno.
 */
#include "platform/regularfile.h"

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int OpenRegularFile(const std::string& path)
{
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat info;
    // Checks the opened descriptor and not the path, so what was checked is what gets read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // O_NONBLOCK was needed only for the open; the caller gets an ordinary blocking descriptor and
    // must close it.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool IsRegularFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A folder counts as special; a missing path does not.
bool IsSpecialFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

namespace {

bool WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // write may take only part of the text; the loop continues with the rest.
        text.remove_prefix(size_t(n));
    }
    return true;
}

}  // namespace

bool ReplaceFile(const std::string& path, std::string_view text)
{
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) {
            errno = EISDIR;
            return false;
        }
        // Renaming over a device or FIFO would put a plain file in its place.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return false;
        const bool written = WriteAll(fd, text);
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return written;
    }
    const std::string part = path + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, text);
    const int saved = errno;
    // The rename runs only after a complete write and a successful close.
    if (::close(fd) != 0 || !written || std::rename(part.c_str(), path.c_str()) != 0) {
        // Picked before remove, which may change errno itself.
        const int error = written ? errno : saved;
        std::remove(part.c_str());
        errno = error;
        return false;
    }
    return true;
}

}  // namespace platform
