#include "support/fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include "support/failure.h"
#include "support/fixlongpaths.h"
#include "support/platform.h"
#include "support/textform.h"

namespace support::fs {
namespace {

struct ArmedFault {
  Fault fault;
  int seen = 0;
};

// The plan is armed and disarmed while only one thread runs; in between, the
// walk's reading threads consult it too, one call at a time.
bool faultsArmed = false;
std::vector<ArmedFault> armed;
int faultHits = 0;
std::mutex faultMutex;

bool pathMatches(std::string_view path, std::string_view suffix) {
  if (suffix.empty()) return true;
  if (!path.ends_with(suffix)) return false;
  if (path.size() == suffix.size()) return true;
  const char before = path[path.size() - suffix.size() - 1];
  return before == '/' || before == '\\';
}

// The error number of the planned failure due for this call, or 0.
int dueFault(Call call, std::string_view path) {
  const std::lock_guard lock(faultMutex);
  for (ArmedFault& a : armed) {
    if (a.fault.call != call && a.fault.call != Call::any) continue;
    if (!pathMatches(path, a.fault.path)) continue;
    ++a.seen;
    if (a.fault.nth == 0 || a.seen == a.fault.nth) {
      if (a.fault.hook) a.fault.hook();
      if (a.fault.err != 0) ++faultHits;
      return a.fault.err;
    }
  }
  return 0;
}

// Throws the planned failure when one is due for this call.
void checkFault(Call call, std::string_view path, const char* op) {
  if (const int err = dueFault(call, path)) throwOsError(op, std::string(path), err);
}

inline void maybeFail(Call call, std::string_view path, const char* op) {
  if (faultsArmed) [[unlikely]]
    checkFault(call, path, op);
}

// The error a planned failure gives this call, or 0: the wrappers below treat
// it as the system's own answer, so a planned failure takes the same road.
inline int plannedError(Call call, std::string_view path) {
  if (faultsArmed) [[unlikely]]
    return dueFault(call, path);
  return 0;
}

// --- Statuses ----------------------------------------------------------------

Time timeOf(const struct statx_timestamp& t) {
  return {t.tv_sec, static_cast<int32_t>(t.tv_nsec)};
}

Time timeOf(const struct timespec& t) {
  return {t.tv_sec, static_cast<int32_t>(t.tv_nsec)};
}

void setKind(Status& st, mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      st.kind = Kind::file;
      break;
    case S_IFDIR:
      st.kind = Kind::folder;
      break;
    case S_IFLNK:
      st.kind = Kind::link;
      break;
    case S_IFIFO:
      st.other = OtherKind::fifo;
      break;
    case S_IFSOCK:
      st.other = OtherKind::socket;
      break;
    case S_IFCHR:
      st.other = OtherKind::charDevice;
      break;
    case S_IFBLK:
      st.other = OtherKind::blockDevice;
      break;
    default:
      st.other = OtherKind::unknown;
  }
}

Status statusOf(const struct statx& x) {
  Status st;
  setKind(st, x.stx_mode);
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
// cannot tell.
Status statusOf(const struct stat& s) {
  Status st;
  setKind(st, s.st_mode);
  st.permissions = s.st_mode & 07777;
  st.owner = s.st_uid;
  st.group = s.st_gid;
  st.links = s.st_nlink;
  st.size = s.st_size;
  st.allocated = static_cast<int64_t>(s.st_blocks) * 512;
  st.modified = timeOf(s.st_mtim);
  st.accessed = timeOf(s.st_atim);
  st.changed = timeOf(s.st_ctim);
  st.id = {s.st_dev, 0, s.st_ino};
  return st;
}

bool kernelHasStatx = true;

// The status of `name` relative to the folder `dirfd` into `st` (flags as for
// fstatat, AT_EMPTY_PATH for `dirfd` itself); 0, or the error number.
int statAt(int dirfd, const char* name, int flags, Status& st) {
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
  st = statusOf(s);
  return 0;
}

// The real path of an entry reached by name, for the calls that take paths.
// It goes to this system's calls, never into a message, so it is joined with
// this system's separator whatever platform the string logic follows.
// Through the folder's descriptor, so that no path below a root is resolved
// again by the kernel.
std::string entryPath(const Target& item) {
  return "/proc/self/fd/" + std::to_string(item.dir->fd()) + '/' + item.name;
}

// A fresh name for a temporary item: the prefix and six letters and digits.
std::string freshTempName() {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static uint64_t state =
      (static_cast<uint64_t>(::getpid()) << 32) ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // splitmix64: cheap, and different from call to call and run to run.
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  std::string name(tempPrefix);
  for (int k = 0; k < 6; ++k, z /= 62) name += kAlphabet[z % 62];
  return name;
}

// Makes an item under a fresh temporary name with `make`, which gives -1 and
// errno on failure; when the name is taken already, another is tried.
template <typename Make>
std::string makeTempItem(Call call, const char* op, const std::string& path, Make make) {
  int err = plannedError(call, path);
  for (int attempt = 0; !err; ++attempt) {
    std::string name = freshTempName();
    if (make(name) == 0) return name;
    if (errno != EEXIST || attempt == 100) err = errno;
  }
  throwOsError(op, path, err);
}

// An entry's planned error; its path for the fault match is the caller's, or
// is built from its folder's only when faults are armed.
int plannedErrorAt(Call call, const Dir& dir, std::string_view name, const std::string* path) {
  if (faultsArmed) [[unlikely]]
    return dueFault(call, path ? *path : joinPath(dir.path(), name));
  return 0;
}

// The path that names an entry in a message.
std::string messagePath(const Dir& dir, std::string_view name, const std::string* path) {
  return path ? *path : joinPath(dir.path(), name);
}

// The status of entry `name` of `dir` into `st`; 0, or the error number. The
// name gets the NUL the call needs on the stack: no name on any file system
// is as long as the room, and a longer one is refused as the system would.
int statEntry(const Dir& dir, std::string_view name, const std::string* path, Status& st) {
  if (const int err = plannedErrorAt(Call::lstat, dir, name, path)) return err;
  char cname[1024];
  if (name.size() >= sizeof cname) return ENAMETOOLONG;
  std::memcpy(cname, name.data(), name.size());
  cname[name.size()] = '\0';
  return statAt(dir.fd(), cname, AT_SYMLINK_NOFOLLOW, st);
}

std::string readLinkEntry(const Dir& dir, const std::string& name, const std::string* path) {
  int err = plannedErrorAt(Call::readlink, dir, name, path);
  if (!err) {
    // A usual link text fits on the stack; the string then takes just its size.
    char buf[4096];
    const ssize_t n = ::readlinkat(dir.fd(), name.c_str(), buf, sizeof buf);
    if (n < 0) err = errno;
    if (n >= 0 && static_cast<size_t>(n) < sizeof buf)
      return std::string(buf, static_cast<size_t>(n));
  }
  std::string text(2 * 4096, '\0');
  while (!err) {
    const ssize_t n = ::readlinkat(dir.fd(), name.c_str(), text.data(), text.size());
    if (n < 0) {
      err = errno;
    } else if (static_cast<size_t>(n) < text.size()) {
      text.resize(static_cast<size_t>(n));
      return text;
    } else {
      text.resize(text.size() * 2);
    }
  }
  throwOsError("readlinkat", messagePath(dir, name, path), err);
}

// Opens a regular file without waiting on what may stand in its place; see
// openRegularAt.
OpenFile openRegularEntry(const Dir& dir, const std::string& name, const std::string* path,
                          int access) {
  int err = plannedErrorAt(Call::open, dir, name, path);
  int raw = -1;
  if (!err) {
    raw = ::openat(dir.fd(), name.c_str(), access | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0) err = errno;
  }
  if (err) throwOsError("openat", messagePath(dir, name, path), err);
  OpenFile file{Fd(raw), {}};
  const std::string shown = messagePath(dir, name, path);
  file.st = statOf(file.fd, shown);
  if (file.st.kind != Kind::file) throwError("Not a regular file", shown);
  // A descriptor handed on behaves as an ordinary one (some network and user
  // file systems honour O_NONBLOCK on files). Of the flags that F_SETFL sets,
  // the open asked for O_NONBLOCK only, so clearing all of them costs one
  // call.
  if (::fcntl(raw, F_SETFL, 0) != 0) throwOsError("fcntl", shown, errno);
  return file;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

const char* kindName(const Status& st) {
  switch (st.kind) {
    case Kind::file:
      return "file";
    case Kind::folder:
      return "folder";
    case Kind::link:
      return "symlink";
    case Kind::other:
      break;
  }
  switch (st.other) {
    case OtherKind::fifo:
      return "fifo";
    case OtherKind::socket:
      return "socket";
    case OtherKind::charDevice:
      return "char device";
    case OtherKind::blockDevice:
      return "block device";
    default:
      return "unknown";
  }
}

Owner runningUser() {
  return {::geteuid(), ::getegid()};
}

std::string joinPath(std::string_view dirpath, std::string_view name) {
  std::string out;
  out.reserve(dirpath.size() + 1 + name.size());
  out += dirpath;
  out += hostSeparator();
  out += name;
  return out;
}

std::string withoutTrailingSeparators(std::string path) {
  while (!path.empty() && path.back() == hostSeparator()) path.pop_back();
  return path;
}

Dir openDir(const std::string& path) {
  maybeFail(Call::opendir, path, "open");
  const int fd = ::open(FWP(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throwOsError("open", path, errno);
  return Dir(Fd(fd), path);
}

FileId idOf(const Dir& dir) {
  return statOf(dir).id;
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
  Fd file(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return table;
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(file.get(), buf, sizeof buf)) != 0;) {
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
  const MountOf mount = mountOf(root.fd(), "", AT_EMPTY_PATH);
  const std::optional<MountLine> line = mount.id ? mountLine(mount.id) : std::nullopt;
  char buf[8192];
  const std::string link = "/proc/self/fd/" + std::to_string(root.fd());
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
// mount the item lies in, and its identity in `id` when asked.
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
  Fd cur(::openat(base, ".", kDirFlags));
  std::string sofar = path;
  for (const std::string& part : parts) {
    if (cur.get() < 0) break;
    cur = Fd(::openat(cur.get(), part.c_str(), kDirFlags | O_NOFOLLOW));
    sofar = joinPath(sofar, part);
    if (cur.get() >= 0) refuseGuardedMount(cur.get(), "", AT_EMPTY_PATH, sofar);
  }
  return cur.release();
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
    Fd next(openRun(cur.get() >= 0 ? cur.get() : base.fd(), curPath, run));
    if (next.get() < 0) {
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
  refuseGuardedMount(parent.fd(), name.c_str(), AT_SYMLINK_NOFOLLOW, path);
}

Dir enterDirAt(const Dir& parent, const std::string& name, std::string path,
               const std::optional<FileId>& expected) {
  Dir dir = openDirAt(parent, name, std::move(path));
  FileId id;
  refuseGuardedMount(dir.fd(), "", AT_EMPTY_PATH, dir.path(), expected ? &id : nullptr);
  if (expected && id != *expected) {
    throwError("folder moved or replaced since it was compared", dir.path());
  }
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
  for (int depth = 0; cur.get() >= 0 && depth < 100000; ++depth) {
    Status st;
    if (statAt(cur.get(), "", AT_EMPTY_PATH, st) != 0) return;
    const FileId id = st.id;
    if (!first && id == last) return;  // the root is its own parent
    first = false;
    last = id;
    if (std::find(chain.begin(), chain.end(), id) == chain.end()) chain.push_back(id);
    cur = Fd(::openat(cur.get(), "..", kClimbFlags));
  }
}

// `dir` opened again through the mount of `through`: a folder reached through
// a bind mount then climbs to its real parents. Needs the right to open by
// handle (root); -1 otherwise.
int reopenThrough(const Dir& dir, const Dir& through) {
  Status a, b;
  if (statAt(dir.fd(), "", AT_EMPTY_PATH, a) != 0 ||
      statAt(through.fd(), "", AT_EMPTY_PATH, b) != 0 || a.id.volume != b.id.volume) {
    return -1;
  }
  alignas(struct file_handle) unsigned char buf[sizeof(struct file_handle) + MAX_HANDLE_SZ] = {};
  auto* handle = reinterpret_cast<struct file_handle*>(buf);
  handle->handle_bytes = MAX_HANDLE_SZ;
  int mountId = 0;
  if (::name_to_handle_at(dir.fd(), "", handle, &mountId, AT_EMPTY_PATH) != 0) return -1;
  return ::open_by_handle_at(through.fd(), handle, kClimbFlags);
}

}  // namespace

std::vector<FileId> selfAndAncestors(const Dir& dir, const Dir* through) {
  std::vector<FileId> chain;
  climb(Fd(::openat(dir.fd(), ".", kClimbFlags)), chain);
  if (through) climb(Fd(reopenThrough(dir, *through)), chain);
  return chain;
}

Dir openDirAt(const Dir& parent, const std::string& name, std::string path) {
  maybeFail(Call::opendir, path, "openat");
  const int fd =
      ::openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // The kernel tells a symlink by its target's kind: said as what it is.
    Status st;
    if (err == ENOTDIR && statAt(parent.fd(), name.c_str(), AT_SYMLINK_NOFOLLOW, st) == 0 &&
        st.kind == Kind::link) {
      err = ELOOP;
    }
    throwOsError("openat", std::move(path), err);
  }
  return Dir(Fd(fd), std::move(path));
}

Dir reopenDirAt(const Dir& parent, const std::string& name, std::string path,
                const std::optional<FileId>& id, std::string_view doing) {
  Dir dir = openDirAt(parent, name, std::move(path));
  if (!id || idOf(dir) != *id) {
    throwError("folder moved or replaced while it was " + std::string(doing), dir.path());
  }
  return dir;
}

namespace {

// Folder entries are read straight from the descriptor: a listing handle of
// the C library would cost three more calls per folder. `take(entries)` gets
// each batch, "." and ".." left out.
template <typename Take>
void readEntries(Dir& dir, Take take) {
  maybeFail(Call::readdir, dir.path(), "getdents64");
  alignas(struct dirent64) static thread_local char buf[65536];
  thread_local std::vector<std::string_view> batch;
  for (;;) {
    const ssize_t n = ::getdents64(dir.fd(), buf, sizeof buf);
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
    take(batch);
  }
}

// Room in `out` for `count` more, and at least twice the room so far: a small
// listing takes one allocation, a huge one still grows by doubling, never by
// one batch at a time.
template <typename Names>
void makeRoom(Names& out, size_t count) {
  if (out.size() + count > out.capacity()) {
    out.reserve(std::max(out.size() + count, 2 * out.capacity()));
  }
}

}  // namespace

void listNames(Dir& dir, std::vector<std::string>& out) {
  readEntries(dir, [&](const std::vector<std::string_view>& batch) {
    makeRoom(out, batch.size());
    for (std::string_view name : batch) out.emplace_back(name);
  });
}

bool listNames(Dir& dir, NameViews& out, NameStore& store) {
  bool ascii = true;
  readEntries(dir, [&](const std::vector<std::string_view>& batch) {
    makeRoom(out, batch.size());
    size_t bytes = 0;
    for (std::string_view name : batch) bytes += name.size();
    char* const start = store.allocate(bytes);
    char* room = start;
    for (std::string_view name : batch) {
      std::memcpy(room, name.data(), name.size());
      out.emplace_back(room, name.size());
      room += name.size();
    }
    // The batch's names lie together: one pass tells whether any is not ASCII.
    ascii = ascii && isascii(std::string_view(start, bytes));
  });
  return ascii;
}

Status lstatAt(const Dir& dir, std::string_view name) {
  Status st;
  if (const int err = statEntry(dir, name, nullptr, st)) {
    throwOsError("fstatat", messagePath(dir, name, nullptr), err);
  }
  return st;
}

Status lstatAt(const Dir& dir, const std::string& name, const std::string& path) {
  Status st;
  if (const int err = statEntry(dir, name, &path, st)) throwOsError("fstatat", path, err);
  return st;
}

std::optional<Status> lstatAtIfAny(const Dir& dir, const std::string& name,
                                   const std::string& path) {
  Status st;
  const int err = statEntry(dir, name, &path, st);
  if (err == ENOENT) return std::nullopt;
  if (err) throwOsError("fstatat", path, err);
  return st;
}

Status statOf(const Fd& fd, const std::string& path) {
  int err = plannedError(Call::fstat, path);
  Status st;
  if (!err) err = statAt(fd.get(), "", AT_EMPTY_PATH, st);
  if (err) throwOsError("fstat", path, err);
  return st;
}

Status statOf(const Dir& dir) {
  return statOf(dir.handle(), dir.path());
}

void checkWritableAt(const Dir& dir, const std::string& name, const std::string& path) {
  int err = plannedError(Call::access, path);
  if (!err && ::faccessat(dir.fd(), name.c_str(), W_OK, AT_EACCESS) != 0) err = errno;
  if (err) throwOsError("faccessat", path, err);
}

std::optional<Status> lstatIfAny(const std::string& path) {
  int err = plannedError(Call::lstat, path);
  Status st;
  if (!err) err = statAt(AT_FDCWD, FWP(path).c_str(), AT_SYMLINK_NOFOLLOW, st);
  if (err == ENOENT || err == ENOTDIR) return std::nullopt;
  if (err) throwOsError("lstat", path, err);
  return st;
}

void removeFile(const std::string& path) {
  int err = plannedError(Call::unlink, path);
  if (!err && ::unlink(FWP(path).c_str()) != 0) err = errno;
  if (err) throwOsError("unlink", path, err);
}

std::optional<std::string> realPath(const std::string& path) {
  char* resolved = ::realpath(FWP(path).c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  ::free(resolved);
  return out;
}

bool exists(const std::string& path) {
  maybeFail(Call::stat, path, "stat");
  Status st;
  return statAt(AT_FDCWD, FWP(path).c_str(), 0, st) == 0;
}

bool isDir(const std::string& path) {
  maybeFail(Call::stat, path, "stat");
  Status st;
  return statAt(AT_FDCWD, FWP(path).c_str(), 0, st) == 0 && st.kind == Kind::folder;
}

std::string readLinkAt(const Dir& dir, const std::string& name) {
  return readLinkEntry(dir, name, nullptr);
}

Fd openFileAt(const Dir& dir, const std::string& name) {
  return std::move(openRegularEntry(dir, name, nullptr, O_RDONLY).fd);
}

std::string readLinkAt(const Dir& dir, const std::string& name, const std::string& path) {
  return readLinkEntry(dir, name, &path);
}

Fd openFileAt(const Dir& dir, const std::string& name, const std::string& path) {
  return std::move(openRegularEntry(dir, name, &path, O_RDONLY).fd);
}

OpenFile openRegularAt(const Dir& dir, const std::string& name, const std::string& path) {
  return openRegularEntry(dir, name, &path, O_RDONLY);
}

OpenFile openRegularForWriteAt(const Dir& dir, const std::string& name, const std::string& path) {
  return openRegularEntry(dir, name, &path, O_WRONLY);
}

size_t preadSome(const Fd& fd, void* buf, size_t size, int64_t offset, const std::string& path) {
  maybeFail(Call::read, path, "pread");
  auto* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd.get(), p + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwOsError("pread", path, errno);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void writeAll(const Fd& fd, const void* buf, size_t size, const std::string& path) {
  int err = plannedError(Call::write, path);
  const auto* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (!err && done < size) {
    const ssize_t n = ::write(fd.get(), p + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      err = EIO;
    } else if (errno != EINTR) {
      err = errno;
    }
  }
  if (err) throwOsError("write", path, err);
}

long copyRange(const Fd& from, const Fd& to, size_t size, const std::string& path) {
  int err = plannedError(Call::copyrange, path);
  if (err == kMovesNothing) return 0;
  while (!err) {
    const ssize_t n = ::copy_file_range(from.get(), nullptr, to.get(), nullptr, size, 0);
    if (n >= 0) return n;
    if (errno != EINTR) err = errno;
  }
  if (err == EXDEV || err == ENOSYS || err == EOPNOTSUPP || err == EINVAL) return -err;
  throwOsError("copy_file_range", path, err);
}

std::optional<int64_t> seekData(const Fd& fd, int64_t offset, const std::string& path) {
  int err = plannedError(Call::seek, path);
  if (!err) {
    const off_t at = ::lseek(fd.get(), offset, SEEK_DATA);
    if (at >= 0) return at;
    err = errno;
  }
  if (err == ENXIO) return std::nullopt;
  if (err == EINVAL) return offset;
  throwOsError("lseek", path, err);
}

int64_t seekHole(const Fd& fd, int64_t offset, const std::string& path) {
  int err = plannedError(Call::seek, path);
  if (!err) {
    const off_t at = ::lseek(fd.get(), offset, SEEK_HOLE);
    if (at >= 0) return at;
    err = errno;
  }
  if (err == EINVAL) return std::numeric_limits<int64_t>::max();
  throwOsError("lseek", path, err);
}

void seekTo(const Fd& fd, int64_t offset, const std::string& path) {
  int err = plannedError(Call::seek, path);
  if (!err && ::lseek(fd.get(), offset, SEEK_SET) < 0) err = errno;
  if (err) throwOsError("lseek", path, err);
}

void truncateFd(const Fd& fd, int64_t size, const std::string& path) {
  int err = plannedError(Call::truncate, path);
  while (!err && ::ftruncate(fd.get(), size) != 0) {
    if (errno != EINTR) err = errno;
  }
  if (err) throwOsError("ftruncate", path, err);
}

void closeFd(Fd& fd, const std::string& path) {
  int err = plannedError(Call::close, path);
  // Linux frees the descriptor even when close fails, EINTR included.
  if (::close(fd.release()) != 0 && !err && errno != EINTR) err = errno;
  if (err) throwOsError("close", path, err);
}

void mkdirAt(const Dir& dir, const std::string& name, const std::string& path) {
  int err = plannedError(Call::mkdir, path);
  if (!err && ::mkdirat(dir.fd(), name.c_str(), 0777) != 0) err = errno;
  if (err) throwOsError("mkdirat", path, err);
}

uint32_t newFilePermissions() {
  // The umask can only be read by setting it; tarvex is single-threaded.
  static const uint32_t mask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return 0666 & ~mask;
}

bool isTempName(std::string_view name) {
  if (name.size() != tempPrefix.size() + 6 || !name.starts_with(tempPrefix)) return false;
  for (const char c : name.substr(tempPrefix.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

namespace {

// Temporaries left behind since the last takeUnremovedTemporaries; only the
// thread that resolves makes and removes them.
std::vector<Failure> unremoved;

}  // namespace

TempItem::~TempItem() {
  if (dir_) {
    const std::string path = joinPath(dir_->path(), name_);
    int err = plannedError(Call::unlink, path);
    if (!err && ::unlinkat(dir_->fd(), name_.c_str(), 0) != 0) err = errno;
    if (err && err != ENOENT) {
      unremoved.emplace_back(errnoName(err), ::strerror(err), path, "unlinkat", err);
    }
  }
  support::interrupt::releaseTemp(slot_);
}

std::vector<Failure> takeUnremovedTemporaries() {
  return std::exchange(unremoved, {});
}

void TempItem::commit(const std::string& finalName, const std::string& path) {
  int err = plannedError(Call::rename, path);
  if (!err && ::renameat(dir_->fd(), name_.c_str(), dir_->fd(), finalName.c_str()) != 0) {
    err = errno;
  }
  if (err) throwOsError("renameat", path, err);
  dir_ = nullptr;
  support::interrupt::releaseTemp(std::exchange(slot_, -1));
}

TempFile createTempFile(const Dir& dir, const std::string& path) {
  int fd = -1;
  std::string name = makeTempItem(Call::create, "openat", path, [&](const std::string& n) {
    fd = ::openat(dir.fd(), n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd < 0 ? -1 : 0;
  });
  return TempFile{TempItem(dir, std::move(name)), Fd(fd)};
}

TempItem createTempLink(const std::string& text, const Dir& dir, const std::string& path,
                        bool /*folderLink*/) {
  std::string name = makeTempItem(Call::symlink, "symlinkat", path, [&](const std::string& n) {
    return ::symlinkat(text.c_str(), dir.fd(), n.c_str());
  });
  return TempItem(dir, std::move(name));
}

void setTimes(const Target& item, Time accessed, Time modified) {
  int err = plannedError(Call::utimens, item.path);
  if (!err) {
    const struct timespec times[2] = {{accessed.sec, accessed.nsec}, {modified.sec, modified.nsec}};
    const int rc = item.open
                       ? ::futimens(item.open->get(), times)
                       : ::utimensat(item.dir->fd(), item.name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    if (rc != 0) err = errno;
  }
  if (err) throwOsError("utimensat", item.path, err);
}

void setPermissions(const Target& item, uint32_t permissions) {
  int err = plannedError(Call::chmod, item.path);
  if (!err) {
    const int rc = item.open ? ::fchmod(item.open->get(), permissions)
                             : ::fchmodat(item.dir->fd(), item.name.c_str(), permissions, 0);
    if (rc != 0) err = errno;
  }
  if (err) throwOsError("chmod", item.path, err);
}

void setOwner(const Target& item, uint32_t owner, uint32_t group) {
  int err = plannedError(Call::chown, item.path);
  if (!err) {
    const int rc = item.open ? ::fchown(item.open->get(), owner, group)
                             : ::fchownat(item.dir->fd(), item.name.c_str(), owner, group,
                                          AT_SYMLINK_NOFOLLOW);
    if (rc != 0) err = errno;
  }
  if (err) throwOsError("chown", item.path, err);
}

std::vector<std::string> listXattrs(const Target& item) {
  int err = plannedError(Call::xattr, item.path);
  const std::string real = item.open ? std::string() : entryPath(item);
  std::string buf;
  std::vector<std::string> names;
  while (!err) {
    // Asks for the size first: most items have no attributes, and that costs
    // one call.
    ssize_t n = item.open ? ::flistxattr(item.open->get(), nullptr, 0)
                          : ::llistxattr(real.c_str(), nullptr, 0);
    if (n > 0) {
      buf.resize(static_cast<size_t>(n));
      n = item.open ? ::flistxattr(item.open->get(), buf.data(), buf.size())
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
    ssize_t n = item.open ? ::fgetxattr(item.open->get(), name.c_str(), nullptr, 0)
                          : ::lgetxattr(real.c_str(), name.c_str(), nullptr, 0);
    if (n > 0) {
      value.resize(static_cast<size_t>(n));
      n = item.open ? ::fgetxattr(item.open->get(), name.c_str(), value.data(), value.size())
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
            ? ::fsetxattr(item.open->get(), name.c_str(), value.data(), value.size(), 0)
            : ::lsetxattr(entryPath(item).c_str(), name.c_str(), value.data(), value.size(), 0);
    if (rc != 0) err = errno;
  }
  if (err) throwOsError("setxattr", item.path, err);
}

void allowManyOpenFolders() {
  struct rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

Dir openDirNoFollow(const std::string& path) {
  int err = plannedError(Call::opendir, path);
  int fd = -1;
  if (!err) {
    fd = ::open(FWP(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) err = errno;
  }
  if (err) throwOsError("open", path, err);
  return Dir(Fd(fd), path);
}

void unlinkAt(const Dir& dir, const std::string& name, const std::string& path) {
  int err = plannedError(Call::unlink, path);
  if (!err && ::unlinkat(dir.fd(), name.c_str(), 0) != 0) err = errno;
  if (err) throwOsError("unlinkat", path, err);
}

void rmdirAt(const Dir& dir, const std::string& name, const std::string& path) {
  int err = plannedError(Call::rmdir, path);
  if (!err && ::unlinkat(dir.fd(), name.c_str(), AT_REMOVEDIR) != 0) err = errno;
  if (err) throwOsError("unlinkat", path, err);
}

void removeDir(const std::string& path) {
  int err = plannedError(Call::rmdir, path);
  if (!err && ::rmdir(FWP(path).c_str()) != 0) err = errno;
  if (err) throwOsError("rmdir", path, err);
}

Fd createNewFile(const std::string& path) {
  int err = plannedError(Call::create, path);
  int fd = -1;
  if (!err) {
    fd = ::open(FWP(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) err = errno;
  }
  if (err) throwOsError("open", path, err);
  return Fd(fd);
}

void appendAt(const Dir& dir, const std::string& name, const std::string& path,
              std::string_view text) {
  int err = plannedError(Call::open, path);
  int raw = -1;
  if (!err) {
    raw = ::openat(dir.fd(), name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                   0666);
    if (raw < 0) err = errno;
  }
  if (err) throwOsError("openat", path, err);
  Fd fd(raw);
  writeAll(fd, text.data(), text.size(), path);
  closeFd(fd, path);
}

FaultGuard::FaultGuard(std::vector<Fault> faults) {
  armed.clear();
  for (Fault& f : faults) armed.push_back({std::move(f), 0});
  faultHits = 0;
  faultsArmed = !armed.empty();
}

FaultGuard::~FaultGuard() {
  armed.clear();
  faultsArmed = false;
}

int FaultGuard::hits() const {
  return faultHits;
}

int FaultGuard::seen(size_t index) const {
  return index < armed.size() ? armed[index].seen : 0;
}

}  // namespace support::fs
