// The file-system layer's Linux body: statuses by statx, listings by
// getdents64, copies inside the kernel by copy_file_range, openat2 for a
// folder deep below another, the mount table for the mounts below the roots,
// and extended attributes.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "support/fs_posix.h"

namespace support::fs {

using internal::maybeFail;
using internal::plannedError;
using posix::adopt;
using posix::raw;

namespace {

// --- Statuses ----------------------------------------------------------------

Time timeOf(const struct statx_timestamp& t) {
  return {t.tv_sec, static_cast<int32_t>(t.tv_nsec)};
}

Status statusOf(const struct statx& x) {
  Status st;
  posix::setKind(st, x.stx_mode);
  st.mountRoot = (x.stx_attributes_mask & x.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  st.permissions = x.stx_mode & 07777;
  st.owner = x.stx_uid;
  st.group = x.stx_gid;
  st.links = x.stx_nlink;
  st.size = static_cast<int64_t>(x.stx_size);
  st.allocated = static_cast<int64_t>(x.stx_blocks) * 512;
  st.modified = timeOf(x.stx_mtime);
  st.accessed = timeOf(x.stx_atime);
  st.changed = timeOf(x.stx_ctime);
  st.id = {makedev(x.stx_dev_major, x.stx_dev_minor), 0, x.stx_ino};
  return st;
}

// For a kernel older than statx: the same but for the mount root, which it

bool kernelHasStatx = true;

// The status of `name` relative to the folder `dirfd` (flags as for fstatat,
// AT_EMPTY_PATH for `dirfd` itself); 0, or the error number.
int statxAt(int dirfd, const char* name, int flags, Status& st) {
  if (kernelHasStatx) {
    struct statx x;
    if (::statx(dirfd, name, flags, STATX_BASIC_STATS, &x) == 0) {
      st = statusOf(x);
      return 0;
    }
    if (errno != ENOSYS) return errno;
    kernelHasStatx = false;
  }
  struct stat s;
  if (::fstatat(dirfd, name, &s, flags) != 0) return errno;
  st = posix::statusOf(s);
  return 0;
}

// It goes to this system's calls, never into a message, so it is joined with
// this system's separator whatever platform the string logic follows.
// Through the folder's descriptor, so that no path below a root is resolved
// again by the kernel.
std::string entryPath(const Target& item) {
  return "/proc/self/fd/" + std::to_string(raw(*item.dir)) + '/' + item.name;
}

}  // namespace

int posix::statAt(int dirfd, const char* name, Status& st) {
  return statxAt(dirfd, name, AT_SYMLINK_NOFOLLOW, st);
}

int posix::statPath(const char* path, bool nofollow, Status& st) {
  return statxAt(AT_FDCWD, path, nofollow ? AT_SYMLINK_NOFOLLOW : 0, st);
}

int posix::statFd(int fd, Status& st) {
  return statxAt(fd, "", AT_EMPTY_PATH, st);
}

void posix::readEntries(Dir& dir, TakeBatch take, void* context) {
  // Folder entries are read straight from the descriptor: a listing handle of
  // the C library would cost three more calls per folder.
  alignas(struct dirent64) static thread_local char buf[65536];
  thread_local std::vector<std::string_view> batch;
  for (;;) {
    const ssize_t n = ::getdents64(raw(dir), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwOsError("getdents64", dir.path(), errno);
    if (n == 0) return;
    batch.clear();
    for (ssize_t pos = 0; pos < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buf + pos);
      pos += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      batch.emplace_back(name);
    }
    take(context, batch);
  }
}

long copyRange(const Fd& from, const Fd& to, size_t size, const std::string& path) {
  int err = plannedError(Call::copyrange, path);
  if (err == kMovesNothing) return 0;
  while (!err) {
    const ssize_t n = ::copy_file_range(raw(from), nullptr, raw(to), nullptr, size, 0);
    if (n >= 0) return n;
    if (errno != EINTR) err = errno;
  }
  if (err == EXDEV || err == ENOSYS || err == EOPNOTSUPP || err == EINVAL) return -err;
  throwOsError("copy_file_range", path, err);
}

bool cloneFile(const Fd& from, const Fd& to, const std::string& path) {
  int err = plannedError(Call::clone, path);
  while (!err) {
    if (::ioctl(raw(to), FICLONE, raw(from)) == 0) return true;
    if (errno != EINTR) err = errno;
  }
  if (err == EXDEV || err == EOPNOTSUPP || err == EINVAL || err == ENOTTY || err == ENOSYS) {
    return false;
  }
  throwOsError("ioctl FICLONE", path, err);
}

std::optional<Fd> createUnnamedFile(const Dir& dir, const std::string& path, uint32_t permissions) {
  int err = plannedError(Call::create, path);
  if (!err) {
    const int fd = ::openat(raw(dir), ".", O_WRONLY | O_TMPFILE | O_CLOEXEC,
                            static_cast<mode_t>(permissions & 0777));
    if (fd >= 0) return adopt(fd);
    err = errno;
    // A file system without unnamed files (FAT, exFAT, many FUSE ones), or a
    // kernel from before them, which takes the flag for O_DIRECTORY.
    if (err == EOPNOTSUPP || err == ENOSYS || err == EISDIR || err == EINVAL) return std::nullopt;
  }
  throwOsError("openat", path, err);
}

void nameFileAt(const Fd& fd, const Dir& dir, const std::string& name, const std::string& path) {
  int err = plannedError(Call::rename, path);
  if (!err && ::linkat(raw(fd), "", raw(dir), name.c_str(), AT_EMPTY_PATH) != 0) {
    err = errno;
    // Kernels before 6.10 allow that call to privileged users only (ENOENT
    // for the others); the descriptor's entry in /proc names the file too.
    if (err == ENOENT) {
      const std::string self = "/proc/self/fd/" + std::to_string(raw(fd));
      err = ::linkat(AT_FDCWD, self.c_str(), raw(dir), name.c_str(), AT_SYMLINK_FOLLOW) == 0
                ? 0
                : errno;
    }
  }
  if (err) throwOsError("linkat", path, err);
}

void startWriteback(const Fd& fd) {
  // Best effort: a file system without it (or a full queue) writes later.
  (void)::sync_file_range(raw(fd), 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool dataInMemory(const Fd& fd, const std::string& path) {
  if (plannedError(Call::cached, path)) return false;
  // A read that may not wait: EAGAIN when the data must come from the disk
  // (any other answer, an error included, tells nothing).
  char byte;
  iovec one{&byte, 1};
  return !(::preadv2(raw(fd), &one, 1, 0, RWF_NOWAIT) < 0 && errno == EAGAIN);
}

void startReadingAt(const Dir& dir, const std::string& name) {
  if (internal::plannedErrorAt(Call::readahead, dir, name, nullptr)) return;
  const int fd =
      ::openat(raw(dir), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
  ::close(fd);
}

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// --- Mounts ------------------------------------------------------------------------

// A guarded tree: where it lies in its file system (the device and the path
// from that file system's top), or unknown when that cannot be told.
struct GuardedTree {
  std::string word;  // names it in messages: "dirfrom", "dirto"
  bool known = false;
  uint64_t device = 0;
  std::string inside;  // its path inside the file system
  std::string seen;    // its path as this process sees it
};

std::vector<GuardedTree> guarded;

// One line of the mount table: a mount, the file system it shows and the
// folder of that file system it shows at its mount point.
struct MountLine {
  uint64_t id = 0;
  uint64_t device = 0;
  std::string root;   // the folder of the file system shown there
  std::string point;  // where it is mounted
};

// A field of the mount table, its escapes (\040 for a blank) undone.
std::string unescaped(std::string_view field) {
  std::string out;
  for (size_t k = 0; k < field.size(); ++k) {
    const bool escape = field[k] == '\\' && k + 3 < field.size() && field[k + 1] >= '0' &&
                        field[k + 1] <= '3' && field[k + 2] >= '0' && field[k + 2] <= '7' &&
                        field[k + 3] >= '0' && field[k + 3] <= '7';
    if (escape) {
      out += static_cast<char>((field[k + 1] - '0') * 64 + (field[k + 2] - '0') * 8 +
                               (field[k + 3] - '0'));
      k += 3;
    } else {
      out += field[k];
    }
  }
  return out;
}

// This process's mount table; empty when it cannot be read.
std::vector<MountLine> mountTable() {
  std::vector<MountLine> table;
  const int file = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (file < 0) return table;
  const Fd owned = adopt(file);
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(file, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return table;
    text.append(buf, static_cast<size_t>(n));
  }
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    // id parent major:minor root point options ...
    std::vector<std::string_view> fields;
    for (size_t f = 0; f < line.size() && fields.size() < 5;) {
      const size_t blank = std::min(line.find(' ', f), line.size());
      fields.push_back(line.substr(f, blank - f));
      f = blank + 1;
    }
    unsigned long long id = 0;
    unsigned major = 0, minor = 0;
    if (fields.size() < 5 || std::sscanf(std::string(fields[0]).c_str(), "%llu", &id) != 1 ||
        std::sscanf(std::string(fields[2]).c_str(), "%u:%u", &major, &minor) != 2) {
      continue;
    }
    table.push_back({id, makedev(major, minor), unescaped(fields[3]), unescaped(fields[4])});
  }
  return table;
}

// The line of mount `id` in this process's mount table, or nothing.
std::optional<MountLine> mountLine(uint64_t id) {
  for (MountLine& line : mountTable()) {
    if (line.id == id) return std::move(line);
  }
  return std::nullopt;
}

// The mount that holds `name` relative to `dirfd` (flags as for fstatat),
// and whether the item is that mount's root; an id of 0 when the system does
// not tell.
struct MountOf {
  uint64_t id = 0;
  bool root = false;
};

MountOf mountOf(int dirfd, const char* name, int flags, FileId* id = nullptr) {
  struct statx x;
  const unsigned mask = STATX_MNT_ID | (id ? STATX_INO : 0);
  if (::statx(dirfd, name, flags, mask, &x) != 0) return {};
  if (id) *id = statusOf(x).id;
  if (!(x.stx_mask & STATX_MNT_ID)) return {};
  return {x.stx_mnt_id, (x.stx_attributes_mask & x.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0};
}

// True when `inner` is `outer` or lies below it.
bool within(std::string_view inner, std::string_view outer) {
  if (outer == "/") return true;
  return inner.starts_with(outer) && (inner.size() == outer.size() || inner[outer.size()] == '/');
}

// Where the open folder `root` lies in its file system.
GuardedTree guardedTree(const Dir& root, std::string word) {
  GuardedTree tree;
  tree.word = std::move(word);
  const MountOf mount = mountOf(raw(root), "", AT_EMPTY_PATH);
  const std::optional<MountLine> line = mount.id ? mountLine(mount.id) : std::nullopt;
  char buf[8192];
  const std::string link = "/proc/self/fd/" + std::to_string(raw(root));
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (!line || n <= 0 || static_cast<size_t>(n) == sizeof buf) return tree;
  const std::string_view seen(buf, static_cast<size_t>(n));
  tree.seen = seen;
  if (!within(seen, line->point)) return tree;
  const std::string_view below = line->point == "/" ? seen : seen.substr(line->point.size());
  tree.inside = line->root == "/" ? std::string(below) : line->root + std::string(below);
  if (tree.inside.empty()) tree.inside = "/";
  tree.device = line->device;
  tree.known = true;
  return tree;
}

// The first of `trees` that the tree of mount `line` overlaps (it lies in
// it, or holds it), or nothing. What cannot be told is taken as the worst.
const GuardedTree* overlapped(const std::optional<MountLine>& line,
                              const std::vector<GuardedTree>& trees) {
  for (const GuardedTree& tree : trees) {
    if (!line || !tree.known ||
        (line->device == tree.device &&
         (within(tree.inside, line->root) || within(line->root, tree.inside)))) {
      return &tree;
    }
  }
  return nullptr;
}

// Fails when the item `name` relative to `dirfd` (as for fstatat) is the root
// of a mount whose tree overlaps a guarded one; `path` names it. Gives the
// item's identity in `id` when asked.
void refuseGuardedMount(int dirfd, const char* name, int flags, const std::string& path,
                        FileId* id = nullptr) {
  if (guarded.empty() && !id) return;
  const MountOf mount = mountOf(dirfd, name, flags, id);
  if (guarded.empty() || !mount.root) return;
  if (const GuardedTree* tree = overlapped(mountLine(mount.id), guarded)) {
    throwError("a mount overlapping " + tree->word + ": never entered", path);
  }
}

// -1 and ENOSYS when the kernel has no openat2; EXDEV when the way crosses a
// mount while trees are guarded.
int openBeneath(int base, const std::string& relative) {
  struct open_how how {};
  how.flags = kDirFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  if (!guarded.empty()) how.resolve |= RESOLVE_NO_XDEV;
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how);
    // EAGAIN: a rename elsewhere raced the lookup; the kernel asks for a retry.
    if (fd >= 0 || (errno != EAGAIN && errno != EINTR) || attempt == 16)
      return static_cast<int>(fd);
  }
}

bool kernelHasOpenat2 = true;

// Opens `parts` below `base` one name at a time, each folder checked for a
// guarded mount; `path`, that of `base`, starts the paths that name the
// folders in a refusal. An fd, or -1 and errno.
int openByNames(int base, const std::string& path, std::span<const std::string> parts) {
  Fd cur = adopt(::openat(base, ".", kDirFlags));
  std::string sofar = path;
  for (const std::string& part : parts) {
    if (raw(cur) < 0) break;
    cur = adopt(::openat(raw(cur), part.c_str(), kDirFlags | O_NOFOLLOW));
    sofar = joinPath(sofar, part);
    if (raw(cur) >= 0) refuseGuardedMount(raw(cur), "", AT_EMPTY_PATH, sofar);
  }
  return static_cast<int>(FdAccess::release(cur));
}

// Opens `parts` below `base`, whose path is `path`, in one run; an fd or -1
// and errno.
int openRun(int base, const std::string& path, std::span<const std::string> parts) {
  if (kernelHasOpenat2) {
    std::string relative;
    for (const std::string& part : parts) {
      if (!relative.empty()) relative += '/';
      relative += part;
    }
    const int fd = openBeneath(base, relative.empty() ? "." : relative);
    if (fd >= 0 || (errno != ENOSYS && errno != EXDEV)) return fd;
    if (errno == ENOSYS) kernelHasOpenat2 = false;
  }
  return openByNames(base, path, parts);
}

// The longest run of names that one openat2 call is given.
constexpr size_t kRunLimit = 4000;

bool acceptableName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

Dir openDirBeneath(const Dir& base, std::span<const std::string> parts, std::string path) {
  int err = plannedError(Call::opendir, path);
  for (const std::string& part : parts) {
    if (!err && !acceptableName(part)) err = EINVAL;
  }
  Fd cur;
  std::string curPath = base.path();
  size_t start = 0;
  while (!err) {
    size_t end = start, length = 0;
    while (end < parts.size() && (end == start || length + parts[end].size() + 1 <= kRunLimit)) {
      length += parts[end].size() + 1;
      ++end;
    }
    const std::span<const std::string> run = parts.subspan(start, end - start);
    Fd next = adopt(openRun(raw(cur) >= 0 ? raw(cur) : raw(base), curPath, run));
    if (raw(next) < 0) {
      err = errno;
      break;
    }
    for (const std::string& part : run) curPath = joinPath(curPath, part);
    cur = std::move(next);
    start = end;
    if (start >= parts.size()) return Dir(std::move(cur), std::move(path));
  }
  throwOsError("openat2", std::move(path), err);
}

TreeGuard::TreeGuard(const std::vector<Root>& roots) {
  guarded.clear();
  for (const Root& root : roots) guarded.push_back(guardedTree(*root.dir, root.word));
}

TreeGuard::~TreeGuard() {
  guarded.clear();
}

std::optional<OverlappingMount> overlappingMountBelow(const std::vector<TreeGuard::Root>& roots) {
  std::vector<GuardedTree> trees;
  for (const TreeGuard::Root& root : roots) trees.push_back(guardedTree(*root.dir, root.word));
  const std::vector<MountLine> table = mountTable();
  for (const GuardedTree& below : trees) {
    if (below.seen.empty()) continue;
    for (const MountLine& line : table) {
      if (line.point == below.seen || !within(line.point, below.seen)) continue;
      if (const GuardedTree* tree = overlapped(line, trees)) {
        return OverlappingMount{line.point, tree->word};
      }
    }
  }
  return std::nullopt;
}

void checkMount(const Dir& parent, const std::string& name, const std::string& path) {
  refuseGuardedMount(raw(parent), name.c_str(), AT_SYMLINK_NOFOLLOW, path);
}

Dir enterDirAt(const Dir& parent, const std::string& name, std::string path,
               const std::optional<FileId>& expected) {
  Dir dir = openDirAt(parent, name, std::move(path));
  FileId id;
  refuseGuardedMount(raw(dir), "", AT_EMPTY_PATH, dir.path(), expected ? &id : nullptr);
  if (expected) internal::refuseReplacedFolder(dir, id, *expected);
  return dir;
}

namespace {

// O_PATH: a folder that the user may pass through but not list still counts.
constexpr int kClimbFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Adds `start` and the folders above it, climbing "..", to `chain`.
void climb(Fd start, std::vector<FileId>& chain) {
  Fd cur = std::move(start);
  FileId last{};
  bool first = true;
  // A bound on the depth keeps a pathological file system from looping.
  for (int depth = 0; raw(cur) >= 0 && depth < 100000; ++depth) {
    Status st;
    if (posix::statFd(raw(cur), st) != 0) return;
    const FileId id = st.id;
    if (!first && id == last) return;  // the root is its own parent
    first = false;
    last = id;
    if (std::find(chain.begin(), chain.end(), id) == chain.end()) chain.push_back(id);
    cur = adopt(::openat(raw(cur), "..", kClimbFlags));
  }
}

// `dir` opened again through the mount of `through`: a folder reached through
// a bind mount then climbs to its real parents. Needs the right to open by
// handle (root); -1 otherwise.
int reopenThrough(const Dir& dir, const Dir& through) {
  Status a, b;
  if (posix::statFd(raw(dir), a) != 0 || posix::statFd(raw(through), b) != 0 ||
      a.id.volume != b.id.volume) {
    return -1;
  }
  alignas(struct file_handle) unsigned char buf[sizeof(struct file_handle) + MAX_HANDLE_SZ] = {};
  auto* handle = reinterpret_cast<struct file_handle*>(buf);
  handle->handle_bytes = MAX_HANDLE_SZ;
  int mountId = 0;
  if (::name_to_handle_at(raw(dir), "", handle, &mountId, AT_EMPTY_PATH) != 0) return -1;
  return ::open_by_handle_at(raw(through), handle, kClimbFlags);
}

}  // namespace

std::vector<FileId> selfAndAncestors(const Dir& dir, const Dir* through) {
  std::vector<FileId> chain;
  climb(adopt(::openat(raw(dir), ".", kClimbFlags)), chain);
  if (through) climb(adopt(reopenThrough(dir, *through)), chain);
  return chain;
}
std::vector<std::string> listXattrs(const Target& item) {
  int err = plannedError(Call::xattr, item.path);
  const std::string real = item.open ? std::string() : entryPath(item);
  std::string buf;
  std::vector<std::string> names;
  while (!err) {
    // Asks for the size first: most items have no attributes, and that costs
    // one call.
    ssize_t n = item.open ? ::flistxattr(raw(*item.open), nullptr, 0)
                          : ::llistxattr(real.c_str(), nullptr, 0);
    if (n > 0) {
      buf.resize(static_cast<size_t>(n));
      n = item.open ? ::flistxattr(raw(*item.open), buf.data(), buf.size())
                    : ::llistxattr(real.c_str(), buf.data(), buf.size());
    }
    if (n < 0 && errno == ERANGE) continue;  // the list grew meanwhile
    if (n < 0) {
      err = errno;
      break;
    }
    for (size_t at = 0; at < static_cast<size_t>(n);) {
      const size_t len = ::strnlen(buf.data() + at, static_cast<size_t>(n) - at);
      names.emplace_back(buf.data() + at, len);
      at += len + 1;
    }
    return names;
  }
  if (err == ENOTSUP) return names;
  throwOsError("listxattr", item.path, err);
}

std::optional<std::string> getXattr(const Target& item, const std::string& name) {
  int err = plannedError(Call::xattr, item.path);
  const std::string real = item.open ? std::string() : entryPath(item);
  std::string value;
  while (!err) {
    ssize_t n = item.open ? ::fgetxattr(raw(*item.open), name.c_str(), nullptr, 0)
                          : ::lgetxattr(real.c_str(), name.c_str(), nullptr, 0);
    if (n > 0) {
      value.resize(static_cast<size_t>(n));
      n = item.open ? ::fgetxattr(raw(*item.open), name.c_str(), value.data(), value.size())
                    : ::lgetxattr(real.c_str(), name.c_str(), value.data(), value.size());
    }
    if (n < 0 && errno == ERANGE) continue;  // the value grew meanwhile
    if (n < 0) {
      err = errno;
      break;
    }
    value.resize(static_cast<size_t>(n));
    return value;
  }
  if (err == ENODATA) return std::nullopt;
  throwOsError("getxattr", item.path, err);
}

void setXattr(const Target& item, const std::string& name, const std::string& value) {
  int err = plannedError(Call::xattr, item.path);
  if (!err) {
    const int rc =
        item.open
            ? ::fsetxattr(raw(*item.open), name.c_str(), value.data(), value.size(), 0)
            : ::lsetxattr(entryPath(item).c_str(), name.c_str(), value.data(), value.size(), 0);
    if (rc != 0) err = errno;
  }
  if (err) throwOsError("setxattr", item.path, err);
}

void adviseSequential(const Fd& fd, const std::string& path) {
  const int err = ::posix_fadvise(raw(fd), 0, 0, POSIX_FADV_SEQUENTIAL);
  if (err != 0) throwOsError("posix_fadvise", path, err);
}

}  // namespace support::fs
