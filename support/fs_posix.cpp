// The file-system layer's POSIX body, shared by Linux and macOS: every call
// relative to an open folder descriptor (the *at calls), never following a
// symlink below the roots. What each system does its own way (statuses,
// listings, kernel copies, mounts, extended attributes) is in its body
// (fs_linux.cpp).
#include "support/fs_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "support/fixlongpaths.h"
#include "support/textform.h"

// macOS names the times of struct stat otherwise.
#if defined(__APPLE__)
#define TARVEX_STAT_TIME(s, which) (s).st_##which##timespec
#else
// On systems other than Apple's the times are st_mtim, st_atim and st_ctim, so TARVEX_STAT_TIME(s,
// m) pastes to (s).st_mtim here and to (s).st_mtimespec on Apple.
#define TARVEX_STAT_TIME(s, which) (s).st_##which##tim
#endif

namespace support::fs {

using internal::maybeFail;
using internal::messagePath;
using internal::plannedError;
using internal::plannedErrorAt;
using posix::adopt;
using posix::raw;

// The result of close is dropped, so no failure can leave this noexcept call; the intptr_t is
// narrowed back to the int descriptor.
void closeRaw(intptr_t fd) noexcept {
  ::close(static_cast<int>(fd));
}

namespace posix {

// Seconds are kept whole; tv_nsec, below one billion in a valid timespec, fits int32_t.
Time timeOf(const struct timespec& t) {
  return {t.tv_sec, static_cast<int32_t>(t.tv_nsec)};
}

void setKind(Status& st, mode_t mode) {
  // Only regular files, folders and links set kind; every other type leaves kind untouched and is
  // recorded in other instead, with unknown for any type not listed.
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

Status statusOf(const struct stat& s) {
  Status st;
  setKind(st, s.st_mode);
  // 07777 keeps the permission bits with setuid, setgid and sticky and drops the type bits; mode
  // 0100755 gives 0755.
  st.permissions = s.st_mode & 07777;
  st.owner = s.st_uid;
  st.group = s.st_gid;
  st.links = s.st_nlink;
  st.size = s.st_size;
  // st_blocks counts 512-byte units whatever the file system's block size, so 8 blocks give 4096
  // bytes allocated.
  st.allocated = static_cast<int64_t>(s.st_blocks) * 512;
  st.modified = timeOf(TARVEX_STAT_TIME(s, m));
  st.accessed = timeOf(TARVEX_STAT_TIME(s, a));
  st.changed = timeOf(TARVEX_STAT_TIME(s, c));
  // Identity is device plus inode; the middle field is left 0 on this path.
  st.id = {static_cast<uint64_t>(s.st_dev), 0, static_cast<uint64_t>(s.st_ino)};
  return st;
}

}  // namespace posix

namespace {

// The status of entry `name` of `dir` into `st`; 0, or the error number. The
// name gets the NUL the call needs on the stack.
int statEntry(const Dir& dir, std::string_view name, const std::string* path, Status& st) {
  // A planned error for this entry returns before any system call, just as a real failure would.
  if (const int err = plannedErrorAt(Call::lstat, dir, name, path)) return err;
  char cname[internal::kNameRoom];
  // The name and its NUL must fit, so kNameRoom - 1 bytes is the longest name that passes; a
  // longer one gets ENAMETOOLONG without a call.
  if (name.size() >= sizeof cname) return ENAMETOOLONG;
  std::memcpy(cname, name.data(), name.size());
  cname[name.size()] = '\0';
  return posix::statAt(raw(dir), cname, st);
}

// Opens a regular file without waiting on what may stand in its place; see
// openRegularAt.
OpenFile openRegularEntry(const Dir& dir, const std::string& name, const std::string& path,
                          int access) {
  int err = plannedError(Call::open, path);
  int fd = -1;
  if (!err) {
    // O_NONBLOCK keeps the open from waiting when the name turns out to be a FIFO or device;
    // O_NOFOLLOW makes a final symlink fail instead of being opened through.
    fd = ::openat(raw(dir), name.c_str(), access | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) err = errno;
  }
  if (err) throwOsError("openat", path, err);
  OpenFile file{adopt(fd), {}};
  // The kind comes from the opened descriptor, not from the name, so what is checked is exactly
  // what was opened.
  file.st = statOf(file.fd, path);
  if (file.st.kind != Kind::file) throwError("Not a regular file", path);
  // A descriptor handed on behaves as an ordinary one (some network and user
  // file systems honour O_NONBLOCK on files). Of the flags that F_SETFL sets,
  // the open asked for O_NONBLOCK only, so clearing all of them costs one
  // call.
  if (::fcntl(fd, F_SETFL, 0) != 0) throwOsError("fcntl", path, errno);
  return file;
}

// Room in `out` for `count` more, and at least twice the room so far: a small
// listing takes one allocation, a huge one still grows by doubling, never by
// one batch at a time.
template <typename Names>
void makeRoom(Names& out, size_t count) {
  // With size 300, capacity 512 and a batch of 256, 556 exceeds 512, so capacity becomes max(556,
  // 1024) = 1024.
  if (out.size() + count > out.capacity()) {
    out.reserve(std::max(out.size() + count, 2 * out.capacity()));
  }
}

// Makes an item under a fresh temporary name with `make`, which gives -1 and
// errno on failure; when the name is taken already, another is tried.
template <typename Make>
std::string makeTempItem(Call call, const char* op, const std::string& path, Make make) {
  // A planned error skips the loop and is thrown at once.
  int err = plannedError(call, path);
  for (int attempt = 0; !err; ++attempt) {
    std::string name = internal::freshTempName();
    if (make(name) == 0) return name;
    // Only EEXIST tries another name; any other errno, or EEXIST on attempt 100 (the 101st try),
    // ends the loop and is thrown.
    if (errno != EEXIST || attempt == 100) err = errno;
  }
  throwOsError(op, path, err);
}

}  // namespace

// The effective ids, the ones the kernel checks access against.
Owner runningUser() {
  return {::geteuid(), ::getegid()};
}

Dir openDir(const std::string& path) {
  maybeFail(Call::opendir, path, "open");
  // Symlinks along the path, the last one included, are followed here, unlike openDirAt and
  // openDirNoFollow.
  const int fd = ::open(FWP(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throwOsError("open", path, errno);
  return Dir(adopt(fd), path);
}

Dir openDirAt(const Dir& parent, const std::string& name, std::string path) {
  maybeFail(Call::opendir, path, "openat");
  const int fd =
      ::openat(raw(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // The kernel tells a symlink by its target's kind: said as what it is.
    Status st;
    // Only ENOTDIR is looked at again; if the second look fails or finds no link, the first error
    // stands.
    if (err == ENOTDIR && posix::statAt(raw(parent), name.c_str(), st) == 0 &&
        st.kind == Kind::link) {
      err = ELOOP;
    }
    throwOsError("openat", std::move(path), err);
  }
  return Dir(adopt(fd), std::move(path));
}

void listNames(Dir& dir, std::vector<std::string>& out) {
  // The planned failure for reading a folder fires here, before readEntries opens its listing.
  maybeFail(Call::readdir, dir.path(), "getdents64");
  posix::readEntries(
      dir,
      [](void* context, const std::vector<std::string_view>& batch) {
        // context is out, passed below; names are appended, so anything already in out stays.
        auto& names = *static_cast<std::vector<std::string>*>(context);
        makeRoom(names, batch.size());
        for (std::string_view name : batch) names.emplace_back(name);
      },
      &out);
}

// Returns whether every name read was ASCII; each view points into memory taken from
// store.allocate.
bool listNames(Dir& dir, NameViews& out, NameStore& store) {
  maybeFail(Call::readdir, dir.path(), "getdents64");
  struct Context {
    NameViews& out;
    NameStore& store;
    bool ascii = true;
  } context{out, store};
  posix::readEntries(
      dir,
      [](void* opaque, const std::vector<std::string_view>& batch) {
        auto& c = *static_cast<Context*>(opaque);
        makeRoom(c.out, batch.size());
        size_t bytes = 0;
        for (std::string_view name : batch) bytes += name.size();
        // One allocation per batch, sized to the names' total bytes; names are copied back to back
        // without NULs, so views carry their own lengths.
        char* const start = c.store.allocate(bytes);
        char* room = start;
        for (std::string_view name : batch) {
          std::memcpy(room, name.data(), name.size());
          c.out.emplace_back(room, name.size());
          room += name.size();
        }
        // The batch's names lie together: one pass tells whether any is not ASCII.
        c.ascii = c.ascii && isascii(std::string_view(start, bytes));
      },
      &context);
  return context.ascii;
}

// False: a listing on this path gives names only, and statuses come from lstatAt per entry.
bool listingHasStatuses() {
  return false;
}

bool internal::listWithStatusesNative(Dir& dir, NameViews& out, NameStore& store,
                                      std::vector<Status>&) {
  // The statuses vector is left untouched.
  return listNames(dir, out, store);  // never called: the listing has none
}

Status lstatAt(const Dir& dir, std::string_view name) {
  Status st;
  // With no path given, the message path is built from the folder and the name.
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
  // Only ENOENT counts as absent here; ENOTDIR throws, unlike in lstatIfAny.
  if (err == ENOENT) return std::nullopt;
  if (err) throwOsError("fstatat", path, err);
  return st;
}

Status statOf(const Fd& fd, const std::string& path) {
  int err = plannedError(Call::fstat, path);
  Status st;
  // The planned error, when present, takes the place of the fstat call and is thrown the same way.
  if (!err) err = posix::statFd(raw(fd), st);
  if (err) throwOsError("fstat", path, err);
  return st;
}

void checkWritableAt(const Dir& dir, const std::string& name, const std::string& path) {
  int err = plannedError(Call::access, path);
  // AT_EACCESS checks with the effective ids, as runningUser reports them, not the real ones.
  if (!err && ::faccessat(raw(dir), name.c_str(), W_OK, AT_EACCESS) != 0) err = errno;
  if (err) throwOsError("faccessat", path, err);
}

std::optional<Status> lstatIfAny(const std::string& path) {
  int err = plannedError(Call::lstat, path);
  Status st;
  if (!err) err = posix::statPath(FWP(path).c_str(), true, st);
  // ENOTDIR counts as absent too: a non-folder where the path needs a folder means nothing exists
  // at the path.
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
  // With a null buffer realpath allocates the result, freed after copying; any failure, not only
  // absence, gives nullopt.
  char* resolved = ::realpath(FWP(path).c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  ::free(resolved);
  return out;
}

bool exists(const std::string& path) {
  maybeFail(Call::stat, path, "stat");
  Status st;
  // Symlinks are followed, so a dangling link does not exist; any stat failure gives false rather
  // than a throw.
  return posix::statPath(FWP(path).c_str(), false, st) == 0;
}

bool isDir(const std::string& path) {
  maybeFail(Call::stat, path, "stat");
  Status st;
  return posix::statPath(FWP(path).c_str(), false, st) == 0 && st.kind == Kind::folder;
}

std::string readLinkAt(const Dir& dir, const std::string& name, const std::string& path) {
  int err = plannedError(Call::readlink, path);
  if (!err) {
    // A usual link text fits on the stack; the string then takes just its size.
    char buf[4096];
    // A result equal to the buffer size may be cut short, so only a shorter one is taken; a
    // 4096-byte target falls through to the loop below.
    const ssize_t n = ::readlinkat(raw(dir), name.c_str(), buf, sizeof buf);
    if (n < 0) err = errno;
    if (n >= 0 && static_cast<size_t>(n) < sizeof buf)
      return std::string(buf, static_cast<size_t>(n));
  }
  // Starts at 8192 bytes and doubles, 16384, 32768 and so on, until a read comes back shorter than
  // the buffer.
  std::string text(2 * 4096, '\0');
  while (!err) {
    const ssize_t n = ::readlinkat(raw(dir), name.c_str(), text.data(), text.size());
    if (n < 0) {
      err = errno;
    } else if (static_cast<size_t>(n) < text.size()) {
      text.resize(static_cast<size_t>(n));
      return text;
    } else {
      text.resize(text.size() * 2);
    }
  }
  throwOsError("readlinkat", path, err);
}

OpenFile openRegularAt(const Dir& dir, const std::string& name, const std::string& path) {
  // Read-only open through openRegularEntry: a non-regular entry throws after the open.
  return openRegularEntry(dir, name, path, O_RDONLY);
}

// Same open as openRegularEntry but with no status taken and no kind check, so a folder or device
// opened here is handed back as is.
Fd openFileUncheckedAt(const Dir& dir, const std::string& name, const std::string& path) {
  int err = plannedError(Call::open, path);
  int fd = -1;
  if (!err) {
    fd = ::openat(raw(dir), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) err = errno;
  }
  if (err) throwOsError("openat", path, err);
  Fd file = adopt(fd);
  // O_NONBLOCK is cleared as in openRegularEntry, so later reads wait normally.
  if (::fcntl(fd, F_SETFL, 0) != 0) throwOsError("fcntl", path, errno);
  return file;
}

OpenFile openRegularForWriteAt(const Dir& dir, const std::string& name, const std::string& path) {
  return openRegularEntry(dir, name, path, O_WRONLY);
}

OpenFile openForReading(const std::string& path) {
  int err = plannedError(Call::open, path);
  int fd = -1;
  if (!err) {
    // Follows symlinks and checks no kind; O_NOCTTY keeps a terminal from becoming the controlling
    // one, and O_NONBLOCK stays set on this descriptor.
    fd = ::open(FWP(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) err = errno;
  }
  if (err) throwOsError("open", path, err);
  OpenFile file{adopt(fd), {}};
  file.st = statOf(file.fd, path);
  return file;
}

// Reads until size bytes or end of file, so a short count means the end was reached; EINTR retries
// at the same offset.
size_t preadSome(const Fd& fd, void* buf, size_t size, int64_t offset, const std::string& path) {
  maybeFail(Call::read, path, "pread");
  auto* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(raw(fd), p + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwOsError("pread", path, errno);
    // pread at or past the end gives 0, so done then holds the bytes that existed.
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
    // Writes at the descriptor's current offset and keeps going after partial writes.
    const ssize_t n = ::write(raw(fd), p + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      // A write of zero bytes would loop forever, so it becomes EIO.
      err = EIO;
    } else if (errno != EINTR) {
      err = errno;
    }
  }
  if (err) throwOsError("write", path, err);
}

std::optional<int64_t> seekData(const Fd& fd, int64_t offset, const std::string& path) {
  int err = plannedError(Call::seek, path);
  if (!err) {
    const off_t at = ::lseek(raw(fd), offset, SEEK_DATA);
    // The next offset at or after offset that holds data.
    if (at >= 0) return at;
    err = errno;
  }
  // ENXIO means no data lies at or beyond offset; EINVAL is taken as data starting at offset
  // itself.
  if (err == ENXIO) return std::nullopt;
  if (err == EINVAL) return offset;
  throwOsError("lseek", path, err);
}

int64_t seekHole(const Fd& fd, int64_t offset, const std::string& path) {
  int err = plannedError(Call::seek, path);
  if (!err) {
    const off_t at = ::lseek(raw(fd), offset, SEEK_HOLE);
    if (at >= 0) return at;
    err = errno;
  }
  // EINVAL gives the largest int64_t, so the data is taken to run to the end.
  if (err == EINVAL) return std::numeric_limits<int64_t>::max();
  throwOsError("lseek", path, err);
}

void seekTo(const Fd& fd, int64_t offset, const std::string& path) {
  int err = plannedError(Call::seek, path);
  if (!err && ::lseek(raw(fd), offset, SEEK_SET) < 0) err = errno;
  if (err) throwOsError("lseek", path, err);
}

void truncateFd(const Fd& fd, int64_t size, const std::string& path) {
  int err = plannedError(Call::truncate, path);
  // ftruncate is retried while it is interrupted.
  while (!err && ::ftruncate(raw(fd), size) != 0) {
    if (errno != EINTR) err = errno;
  }
  if (err) throwOsError("ftruncate", path, err);
}

void closeFd(Fd& fd, const std::string& path) {
  int err = plannedError(Call::close, path);
  // Linux frees the descriptor even when close fails, EINTR included.
  if (::close(static_cast<int>(FdAccess::release(fd))) != 0 && !err && errno != EINTR) err = errno;
  if (err) throwOsError("close", path, err);
}

void mkdirAt(const Dir& dir, const std::string& name, const std::string& path) {
  int err = plannedError(Call::mkdir, path);
  // Mode 0777 is reduced by the umask as the kernel applies it.
  if (!err && ::mkdirat(raw(dir), name.c_str(), 0777) != 0) err = errno;
  if (err) throwOsError("mkdirat", path, err);
}

namespace {
// The umask can only be read by setting it, which would give files that
// other threads make meanwhile the wrong bits: it is read once, as the
// program starts, before any thread but the first runs.
const uint32_t processUmask = [] {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}();
}  // namespace

uint32_t newFilePermissions() {
  // With umask 022: 0666 & ~022 = 0644.
  return 0666 & ~processUmask;
}

bool newFileKeeps(uint32_t permissions) {
  // True only when no bit lies above 0777 and none is one the umask clears; with umask 022, 0644
  // passes and 0664 fails.
  return (permissions & ~uint32_t{0777}) == 0 && (permissions & processUmask) == 0;
}

void internal::renameAt(const Dir& dir, const std::string& from, const std::string& to,
                        const std::string& path) {
  int err = plannedError(Call::rename, path);
  // Both names are in the same folder; an existing entry named to is replaced, as renameat does.
  if (!err && ::renameat(raw(dir), from.c_str(), raw(dir), to.c_str()) != 0) err = errno;
  if (err) throwOsError("renameat", path, err);
}

TempFile createTempFile(const Dir& dir, const std::string& path) {
  int fd = -1;
  std::string name = makeTempItem(Call::create, "openat", path, [&](const std::string& n) {
    // O_EXCL makes a taken name fail with EEXIST, which makeTempItem retries; mode 0600, less the
    // umask, gives access to the owner only.
    fd = ::openat(raw(dir), n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd < 0 ? -1 : 0;
  });
  return TempFile{TempItem(dir, std::move(name)), adopt(fd)};
}

TempItem createTempLink(const std::string& text, const Dir& dir, const std::string& path,
                        bool /*folderLink*/) {
  std::string name = makeTempItem(Call::symlink, "symlinkat", path, [&](const std::string& n) {
    // symlinkat also fails with EEXIST on a taken name, so the same retry applies.
    return ::symlinkat(text.c_str(), raw(dir), n.c_str());
  });
  return TempItem(dir, std::move(name));
}

void setTimes(const Target& item, Time accessed, Time modified) {
  int err = plannedError(Call::utimens, item.path);
  if (!err) {
    const auto kernelTime = [](Time t) {
      // kKeepTime becomes UTIME_OMIT, which leaves that time as it is and makes the kernel ignore
      // the seconds field.
      return t == kKeepTime ? timespec{0, UTIME_OMIT} : timespec{t.sec, t.nsec};
    };
    const struct timespec times[2] = {kernelTime(accessed), kernelTime(modified)};
    // An open item is changed through its descriptor; otherwise the entry by name, without
    // following a final symlink.
    const int rc = item.open
                       ? ::futimens(raw(*item.open), times)
                       : ::utimensat(raw(*item.dir), item.name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    if (rc != 0) err = errno;
  }
  if (err) throwOsError("utimensat", item.path, err);
}

void setPermissions(const Target& item, uint32_t permissions) {
  int err = plannedError(Call::chmod, item.path);
  if (!err) {
    const int rc = item.open ? ::fchmod(raw(*item.open), permissions)
                             : ::fchmodat(raw(*item.dir), item.name.c_str(), permissions, 0);
    if (rc != 0) err = errno;
  }
  if (err) throwOsError("chmod", item.path, err);
}

void setOwner(const Target& item, uint32_t owner, uint32_t group) {
  int err = plannedError(Call::chown, item.path);
  if (!err) {
    const int rc = item.open ? ::fchown(raw(*item.open), owner, group)
                             : ::fchownat(raw(*item.dir), item.name.c_str(), owner, group,
                                          AT_SYMLINK_NOFOLLOW);
    if (rc != 0) err = errno;
  }
  if (err) throwOsError("chown", item.path, err);
}

void allowManyOpenFolders() {
  struct rlimit lim;
  // The soft limit is raised to the hard one only when below it; a failed setrlimit is ignored.
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

uint64_t openFilesLimit() {
  struct rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  // RLIM_INFINITY maps to the largest uint64_t, and 0 means the limit could not be read.
  if (lim.rlim_cur == RLIM_INFINITY) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(lim.rlim_cur);
}

Dir openDirNoFollow(const std::string& path) {
  int err = plannedError(Call::opendir, path);
  int fd = -1;
  if (!err) {
    // Unlike openDir, a symlink as the last component fails the open.
    fd = ::open(FWP(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) err = errno;
  }
  if (err) throwOsError("open", path, err);
  return Dir(adopt(fd), path);
}

void unlinkAt(const Dir& dir, const std::string& name, const std::string& path) {
  int err = plannedError(Call::unlink, path);
  if (!err && ::unlinkat(raw(dir), name.c_str(), 0) != 0) err = errno;
  if (err) throwOsError("unlinkat", path, err);
}

void rmdirAt(const Dir& dir, const std::string& name, const std::string& path) {
  int err = plannedError(Call::rmdir, path);
  // AT_REMOVEDIR makes unlinkat act as rmdir: only an empty folder is removed.
  if (!err && ::unlinkat(raw(dir), name.c_str(), AT_REMOVEDIR) != 0) err = errno;
  if (err) throwOsError("unlinkat", path, err);
}

// False: nothing is cleared on this path and the entry is left alone.
bool clearReadOnlyAt(const Dir&, const std::string&, const std::string&) {
  return false;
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
    // O_EXCL fails on any existing entry, a symlink included, so nothing already there is opened
    // or overwritten.
    fd = ::open(FWP(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) err = errno;
  }
  if (err) throwOsError("open", path, err);
  return adopt(fd);
}

void appendAt(const Dir& dir, const std::string& name, const std::string& path,
              std::string_view text) {
  int err = plannedError(Call::open, path);
  int fd = -1;
  if (!err) {
    // Creates the file when absent with 0666 less the umask; O_APPEND puts every write at the
    // current end.
    fd = ::openat(raw(dir), name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                  0666);
    if (fd < 0) err = errno;
  }
  if (err) throwOsError("openat", path, err);
  Fd file = adopt(fd);
  // A failed write throws before closeFd; otherwise close errors are reported too.
  writeAll(file, text.data(), text.size(), path);
  closeFd(file, path);
}

}  // namespace support::fs
