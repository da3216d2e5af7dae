// The file-system layer's macOS body: statuses by fstatat, listings through
// a duplicate of the folder's descriptor, no copy inside the kernel (files
// are read and written), folders below another opened one name at a time,
// and macOS's own extended-attribute calls. The system cannot tell its mounts
// apart here, so nothing more is guarded below the roots.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "support/fs_posix.h"

namespace support::fs {

using internal::plannedError;
using posix::adopt;
using posix::raw;

int posix::statAt(int dirfd, const char* name, Status& st) {
  struct stat s;
  if (::fstatat(dirfd, name, &s, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  st = statusOf(s);
  return 0;
}

int posix::statPath(const char* path, bool nofollow, Status& st) {
  struct stat s;
  if ((nofollow ? ::lstat(path, &s) : ::stat(path, &s)) != 0) return errno;
  st = statusOf(s);
  return 0;
}

int posix::statFd(int fd, Status& st) {
  struct stat s;
  if (::fstat(fd, &s) != 0) return errno;
  st = statusOf(s);
  return 0;
}

void posix::readEntries(Dir& dir, TakeBatch take, void* context) {
  // A listing of its own: closedir closes the descriptor it was given.
  const int fd = ::openat(raw(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!listing) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    throwOsError("fdopendir", dir.path(), err);
  }
  std::vector<std::string_view> batch;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(listing);
    if (!entry) break;
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    batch.emplace_back(name);
    if (batch.size() == 256) {
      take(context, batch);
      batch.clear();
    }
  }
  const int err = errno;
  if (!err && !batch.empty()) take(context, batch);
  ::closedir(listing);
  if (err) throwOsError("readdir", dir.path(), err);
}

long copyRange(const Fd&, const Fd&, size_t, const std::string& path) {
  if (const int err = plannedError(Call::copyrange, path); err > 0) {
    throwOsError("copyrange", path, err);
  }
  return -ENOSYS;  // no copy inside the kernel: read and write
}

// clonefile works by paths only: a copy between open files is never a clone.
bool cloneFile(const Fd&, const Fd&, const std::string& path) {
  if (const int err = plannedError(Call::clone, path); err > 0) throwOsError("clone", path, err);
  return false;
}

// The system writes the data on its own schedule; a flush waits, which the
// copy must not.
void startWriteback(const Fd&) {}

// A Mac cannot tell whether a read would wait; its readahead of a file read
// in order is left to work alone.
bool dataInMemory(const Fd&, const std::string& path) {
  return !plannedError(Call::cached, path);
}

void startReadingAt(const Dir&, const std::string&) {}

// No unnamed files here: copies go through their temporaries.
std::optional<Fd> createUnnamedFile(const Dir&, const std::string&, uint32_t) {
  return std::nullopt;
}

void nameFileAt(const Fd&, const Dir&, const std::string&, const std::string& path) {
  throwOsError("linkat", path, ENOTSUP);
}

TreeGuard::TreeGuard(const std::vector<Root>&) {}
TreeGuard::~TreeGuard() {}

std::optional<OverlappingMount> overlappingMountBelow(const std::vector<TreeGuard::Root>&) {
  return std::nullopt;
}

void checkMount(const Dir&, const std::string&, const std::string&) {}

Dir enterDirAt(const Dir& parent, const std::string& name, std::string path,
               const std::optional<FileId>& expected) {
  Dir dir = openDirAt(parent, name, std::move(path));
  if (expected) internal::refuseReplacedFolder(dir, idOf(dir), *expected);
  return dir;
}

Dir openDirBeneath(const Dir& base, std::span<const std::string> parts, std::string path) {
  internal::maybeFail(Call::opendir, path, "openat");
  Fd cur = adopt(::openat(raw(base), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const std::string& part : parts) {
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) {
      throwOsError("openat", path, EINVAL);
    }
    if (!cur.isOpen()) break;
    cur = adopt(::openat(raw(cur), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (raw(cur) < 0) throwOsError("openat", path, errno);
  return Dir(std::move(cur), std::move(path));
}

std::vector<FileId> selfAndAncestors(const Dir& dir, const Dir*) {
  std::vector<FileId> chain;
  Fd cur = adopt(::openat(raw(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int depth = 0; raw(cur) >= 0 && depth < 100000; ++depth) {
    Status st;
    if (posix::statFd(raw(cur), st) != 0) break;
    if (!chain.empty() && chain.back() == st.id) break;  // the root is its own parent
    if (std::find(chain.begin(), chain.end(), st.id) == chain.end()) chain.push_back(st.id);
    cur = adopt(::openat(raw(cur), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  return chain;
}

namespace {

// An entry reached by name for the attribute calls, which take paths: the
// folder's path from the system and the name, never through a final symlink.
std::string entryPath(const Target& item) {
  char folder[PATH_MAX];
  if (::fcntl(raw(*item.dir), F_GETPATH, folder) != 0) throwOsError("fcntl", item.path, errno);
  return std::string(folder) + '/' + item.name;
}

}  // namespace

std::vector<std::string> listXattrs(const Target& item) {
  int err = plannedError(Call::xattr, item.path);
  std::vector<std::string> names;
  if (err) throwOsError("listxattr", item.path, err);
  const std::string real = item.open ? std::string() : entryPath(item);
  std::string buf;
  for (;;) {
    ssize_t n = item.open ? ::flistxattr(raw(*item.open), nullptr, 0, 0)
                          : ::listxattr(real.c_str(), nullptr, 0, XATTR_NOFOLLOW);
    if (n > 0) {
      buf.resize(static_cast<size_t>(n));
      n = item.open ? ::flistxattr(raw(*item.open), buf.data(), buf.size(), 0)
                    : ::listxattr(real.c_str(), buf.data(), buf.size(), XATTR_NOFOLLOW);
    }
    if (n < 0 && errno == ERANGE) continue;
    if (n < 0 && errno == ENOTSUP) return names;
    if (n < 0) throwOsError("listxattr", item.path, errno);
    for (size_t at = 0; at < static_cast<size_t>(n);) {
      const size_t len = ::strnlen(buf.data() + at, static_cast<size_t>(n) - at);
      names.emplace_back(buf.data() + at, len);
      at += len + 1;
    }
    return names;
  }
}

std::optional<std::string> getXattr(const Target& item, const std::string& name) {
  if (const int err = plannedError(Call::xattr, item.path)) {
    throwOsError("getxattr", item.path, err);
  }
  const std::string real = item.open ? std::string() : entryPath(item);
  std::string value;
  for (;;) {
    ssize_t n = item.open ? ::fgetxattr(raw(*item.open), name.c_str(), nullptr, 0, 0, 0)
                          : ::getxattr(real.c_str(), name.c_str(), nullptr, 0, 0, XATTR_NOFOLLOW);
    if (n > 0) {
      value.resize(static_cast<size_t>(n));
      n = item.open ? ::fgetxattr(raw(*item.open), name.c_str(), value.data(), value.size(), 0, 0)
                    : ::getxattr(real.c_str(), name.c_str(), value.data(), value.size(), 0,
                                 XATTR_NOFOLLOW);
    }
    if (n < 0 && errno == ERANGE) continue;
    if (n < 0 && errno == ENOATTR) return std::nullopt;
    if (n < 0) throwOsError("getxattr", item.path, errno);
    value.resize(static_cast<size_t>(n));
    return value;
  }
}

void setXattr(const Target& item, const std::string& name, const std::string& value) {
  int err = plannedError(Call::xattr, item.path);
  if (!err) {
    const int rc =
        item.open ? ::fsetxattr(raw(*item.open), name.c_str(), value.data(), value.size(), 0, 0)
                  : ::setxattr(entryPath(item).c_str(), name.c_str(), value.data(), value.size(), 0,
                               XATTR_NOFOLLOW);
    if (rc != 0) err = errno;
  }
  if (err) throwOsError("setxattr", item.path, err);
}

void adviseSequential(const Fd& fd, const std::string&) {
  ::fcntl(raw(fd), F_RDAHEAD, 1);  // a hint: nothing fails when it is not taken
}

}  // namespace support::fs
