#pragma once
// Opening files that must be plain files on disk: a FIFO, a socket, a device or a folder
// given where a file is expected would block or never end, so it is refused without waiting.

#include <string>

namespace platform {

// An open read-only descriptor of path (closed on exec), or -1 when path cannot be opened or
// is not a regular file (errno tells which). Never blocks, not even on a FIFO.
int OpenRegularFile(const std::string& path);

// True when path names a regular file (symbolic links followed).
bool IsRegularFile(const std::string& path);

// True when path names something that exists and is not a regular file (symbolic links
// followed): a FIFO, socket, device or folder.
bool IsSpecialFile(const std::string& path);

// Writes text as the whole of path: into path.part beside it, renamed over path once it is
// complete, so that a crash never leaves half a file under the name. A path that is no
// regular file (/dev/null, a FIFO, a terminal) is written into as it is, never replaced; a
// folder is refused. False when anything failed (errno tells), with no .part left behind.
bool ReplaceFile(const std::string& path, std::string_view text);

}  // namespace platform
