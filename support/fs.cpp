#include "support/fs.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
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
int statEntry(const Dir& dir, std::string_view name, const std::string* path, struct stat& st) {
  if (const int err = plannedErrorAt(Call::lstat, dir, name, path)) return err;
  char cname[1024];
  if (name.size() >= sizeof cname) return ENAMETOOLONG;
  std::memcpy(cname, name.data(), name.size());
  cname[name.size()] = '\0';
  return ::fstatat(dir.fd(), cname, &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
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
  file.st = statFd(raw, shown);
  if (!S_ISREG(file.st.st_mode)) throwError("Not a regular file", shown);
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
  return idOf(statFd(dir.fd(), dir.path()));
}

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// -1 and ENOSYS when the kernel has no openat2.
int openBeneath(int base, const std::string& relative) {
  struct open_how how {};
  how.flags = kDirFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how);
    // EAGAIN: a rename elsewhere raced the lookup; the kernel asks for a retry.
    if (fd >= 0 || (errno != EAGAIN && errno != EINTR) || attempt == 16)
      return static_cast<int>(fd);
  }
}

bool kernelHasOpenat2 = true;

// Opens `parts` below `base` in one run; an fd or -1 and errno.
int openRun(int base, std::span<const std::string> parts) {
  if (kernelHasOpenat2) {
    std::string relative;
    for (const std::string& part : parts) {
      if (!relative.empty()) relative += '/';
      relative += part;
    }
    const int fd = openBeneath(base, relative.empty() ? "." : relative);
    if (fd >= 0 || errno != ENOSYS) return fd;
    kernelHasOpenat2 = false;
  }
  Fd cur(::openat(base, ".", kDirFlags));
  for (const std::string& part : parts) {
    if (cur.get() < 0) break;
    cur = Fd(::openat(cur.get(), part.c_str(), kDirFlags | O_NOFOLLOW));
  }
  return cur.release();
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
  size_t start = 0;
  while (!err) {
    size_t end = start, length = 0;
    while (end < parts.size() && (end == start || length + parts[end].size() + 1 <= kRunLimit)) {
      length += parts[end].size() + 1;
      ++end;
    }
    Fd next(openRun(cur.get() >= 0 ? cur.get() : base.fd(), parts.subspan(start, end - start)));
    if (next.get() < 0) {
      err = errno;
      break;
    }
    cur = std::move(next);
    start = end;
    if (start >= parts.size()) return Dir(std::move(cur), std::move(path));
  }
  throwOsError("openat2", std::move(path), err);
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
    struct stat st;
    if (::fstat(cur.get(), &st) != 0) return;
    const FileId id = idOf(st);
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
  struct stat a, b;
  if (::fstat(dir.fd(), &a) != 0 || ::fstat(through.fd(), &b) != 0 || a.st_dev != b.st_dev) {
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
  if (fd < 0) throwOsError("openat", std::move(path), errno);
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

struct stat lstatAt(const Dir& dir, std::string_view name) {
  struct stat st;
  if (const int err = statEntry(dir, name, nullptr, st)) {
    throwOsError("fstatat", messagePath(dir, name, nullptr), err);
  }
  return st;
}

struct stat lstatAt(const Dir& dir, const std::string& name, const std::string& path) {
  struct stat st;
  if (const int err = statEntry(dir, name, &path, st)) throwOsError("fstatat", path, err);
  return st;
}

std::optional<struct stat> lstatAtIfAny(const Dir& dir, const std::string& name,
                                        const std::string& path) {
  struct stat st;
  const int err = statEntry(dir, name, &path, st);
  if (err == ENOENT) return std::nullopt;
  if (err) throwOsError("fstatat", path, err);
  return st;
}

struct stat statFd(int fd, const std::string& path) {
  int err = plannedError(Call::fstat, path);
  struct stat st;
  if (!err && ::fstat(fd, &st) != 0) err = errno;
  if (err) throwOsError("fstat", path, err);
  return st;
}

void checkWritableAt(const Dir& dir, const std::string& name, const std::string& path) {
  int err = plannedError(Call::access, path);
  if (!err && ::faccessat(dir.fd(), name.c_str(), W_OK, AT_EACCESS) != 0) err = errno;
  if (err) throwOsError("faccessat", path, err);
}

std::optional<struct stat> lstatIfAny(const std::string& path) {
  int err = plannedError(Call::lstat, path);
  struct stat st;
  if (!err && ::lstat(FWP(path).c_str(), &st) != 0) err = errno;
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
  struct stat st;
  return ::stat(FWP(path).c_str(), &st) == 0;
}

bool isDir(const std::string& path) {
  maybeFail(Call::stat, path, "stat");
  struct stat st;
  return ::stat(FWP(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

size_t preadSome(const Fd& fd, void* buf, size_t size, off_t offset, const std::string& path) {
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

std::optional<off_t> seekData(const Fd& fd, off_t offset, const std::string& path) {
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

off_t seekHole(const Fd& fd, off_t offset, const std::string& path) {
  int err = plannedError(Call::seek, path);
  if (!err) {
    const off_t at = ::lseek(fd.get(), offset, SEEK_HOLE);
    if (at >= 0) return at;
    err = errno;
  }
  if (err == EINVAL) return std::numeric_limits<off_t>::max();
  throwOsError("lseek", path, err);
}

void seekTo(const Fd& fd, off_t offset, const std::string& path) {
  int err = plannedError(Call::seek, path);
  if (!err && ::lseek(fd.get(), offset, SEEK_SET) < 0) err = errno;
  if (err) throwOsError("lseek", path, err);
}

void truncateFd(const Fd& fd, off_t size, const std::string& path) {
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

mode_t newFileMode() {
  // The umask can only be read by setting it; tarvex is single-threaded.
  static const mode_t mask = [] {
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

TempItem::~TempItem() {
  if (dir_) ::unlinkat(dir_->fd(), name_.c_str(), 0);
  support::interrupt::releaseTemp(slot_);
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

void setTimes(const Target& item, const struct timespec (&times)[2]) {
  int err = plannedError(Call::utimens, item.path);
  if (!err) {
    const int rc = item.fd >= 0
                       ? ::futimens(item.fd, times)
                       : ::utimensat(item.dir->fd(), item.name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    if (rc != 0) err = errno;
  }
  if (err) throwOsError("utimensat", item.path, err);
}

void setMode(const Target& item, mode_t mode) {
  int err = plannedError(Call::chmod, item.path);
  if (!err) {
    const int rc = item.fd >= 0 ? ::fchmod(item.fd, mode)
                                : ::fchmodat(item.dir->fd(), item.name.c_str(), mode, 0);
    if (rc != 0) err = errno;
  }
  if (err) throwOsError("chmod", item.path, err);
}

void setOwner(const Target& item, uid_t uid, gid_t gid) {
  int err = plannedError(Call::chown, item.path);
  if (!err) {
    const int rc =
        item.fd >= 0 ? ::fchown(item.fd, uid, gid)
                     : ::fchownat(item.dir->fd(), item.name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
    if (rc != 0) err = errno;
  }
  if (err) throwOsError("chown", item.path, err);
}

std::vector<std::string> listXattrs(const Target& item) {
  int err = plannedError(Call::xattr, item.path);
  const std::string real = item.fd >= 0 ? std::string() : entryPath(item);
  std::string buf;
  std::vector<std::string> names;
  while (!err) {
    // Asks for the size first: most items have no attributes, and that costs
    // one call.
    ssize_t n =
        item.fd >= 0 ? ::flistxattr(item.fd, nullptr, 0) : ::llistxattr(real.c_str(), nullptr, 0);
    if (n > 0) {
      buf.resize(static_cast<size_t>(n));
      n = item.fd >= 0 ? ::flistxattr(item.fd, buf.data(), buf.size())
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
  const std::string real = item.fd >= 0 ? std::string() : entryPath(item);
  std::string value;
  while (!err) {
    ssize_t n = item.fd >= 0 ? ::fgetxattr(item.fd, name.c_str(), nullptr, 0)
                             : ::lgetxattr(real.c_str(), name.c_str(), nullptr, 0);
    if (n > 0) {
      value.resize(static_cast<size_t>(n));
      n = item.fd >= 0 ? ::fgetxattr(item.fd, name.c_str(), value.data(), value.size())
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
    const int rc = item.fd >= 0 ? ::fsetxattr(item.fd, name.c_str(), value.data(), value.size(), 0)
                                : ::lsetxattr(entryPath(item).c_str(), name.c_str(), value.data(),
                                              value.size(), 0);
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
