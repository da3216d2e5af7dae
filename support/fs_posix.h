// What the POSIX bodies of the file-system layer share (Linux and macOS):
// the descriptor in a handle, statuses from struct stat, and the calls each
// system makes its own way, which fs_linux.cpp gives for Linux. Only
// support/fs_posix.cpp and the system's body include it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string_view>
#include <vector>

#include "support/fs_internal.h"

namespace support::fs::posix {

inline int raw(const Fd& fd) {
  return static_cast<int>(FdAccess::raw(fd));
}
inline int raw(const Dir& dir) {
  return raw(dir.handle());
}
inline Fd adopt(int fd) {
  return FdAccess::adopt(fd);
}

Time timeOf(const struct timespec& t);
void setKind(Status& st, mode_t mode);
// A status from struct stat: all but the mount root, which it cannot tell.
Status statusOf(const struct stat& s);

// --- The system's own calls (fs_linux.cpp) -------------------------------------

// The status of `name` relative to the folder `dirfd` into `st`, not
// following a symlink; 0, or the error number.
int statAt(int dirfd, const char* name, Status& st);
// The status of `path` into `st`, following symlinks unless `nofollow`; 0, or
// the error number.
int statPath(const char* path, bool nofollow, Status& st);
// The status of the open descriptor `fd`; 0, or the error number.
int statFd(int fd, Status& st);

// Reads the entries of `dir` from its start, handing each batch of names
// ("." and ".." left out) to `take(context, batch)`; fails as getdents64 or
// readdir would.
using TakeBatch = void (*)(void* context, const std::vector<std::string_view>& batch);
void readEntries(Dir& dir, TakeBatch take, void* context);

}  // namespace support::fs::posix
