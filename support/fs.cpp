#include "support/fs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "support/failure.h"
#include "support/fixlongpaths.h"
#include "support/platform.h"

namespace support::fs {
namespace {

struct ArmedFault {
  Fault fault;
  int seen = 0;
};

bool faultsArmed = false;
std::vector<ArmedFault> armed;
int faultHits = 0;

bool pathMatches(std::string_view path, std::string_view suffix) {
  if (suffix.empty()) return true;
  if (!path.ends_with(suffix)) return false;
  if (path.size() == suffix.size()) return true;
  const char before = path[path.size() - suffix.size() - 1];
  return before == '/' || before == '\\';
}

// Throws the planned failure when one is due for this call.
void checkFault(Call call, std::string_view path, const char* op) {
  for (ArmedFault& a : armed) {
    if (a.fault.call != call || !pathMatches(path, a.fault.path)) continue;
    ++a.seen;
    if (a.fault.nth == 0 || a.seen == a.fault.nth) {
      ++faultHits;
      throwOsError(op, std::string(path), a.fault.err);
    }
  }
}

inline void maybeFail(Call call, std::string_view path, const char* op) {
  if (faultsArmed) [[unlikely]]
    checkFault(call, path, op);
}

inline void maybeFailAt(Call call, const Dir& dir, const std::string& name, const char* op) {
  if (faultsArmed) [[unlikely]]
    checkFault(call, joinPath(dir.path(), name), op);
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

Dir& Dir::operator=(Dir&& other) noexcept {
  if (this != &other) {
    if (dp_) ::closedir(dp_);
    dp_ = std::exchange(other.dp_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

Dir::~Dir() {
  if (dp_) ::closedir(dp_);
}

std::string joinPath(std::string_view dirpath, std::string_view name) {
  std::string out;
  out.reserve(dirpath.size() + 1 + name.size());
  out += dirpath;
  out += hostSeparator();
  out += name;
  return out;
}

Dir openDir(const std::string& path) {
  maybeFail(Call::opendir, path, "opendir");
  DIR* dp = ::opendir(FWP(path).c_str());
  if (!dp) throwOsError("opendir", path, errno);
  return Dir(dp, path);
}

Dir openDirAt(const Dir& parent, const std::string& name, std::string path) {
  maybeFail(Call::opendir, path, "openat");
  const int fd =
      ::openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throwOsError("openat", std::move(path), errno);
  DIR* dp = ::fdopendir(fd);
  if (!dp) {
    const int err = errno;
    ::close(fd);
    throwOsError("fdopendir", std::move(path), err);
  }
  return Dir(dp, std::move(path));
}

void listNames(Dir& dir, std::vector<std::string>& out) {
  maybeFail(Call::readdir, dir.path(), "readdir");
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.handle());
    if (!entry) {
      if (errno != 0) throwOsError("readdir", dir.path(), errno);
      return;
    }
    const char* n = entry->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    out.emplace_back(n);
  }
}

struct stat lstatAt(const Dir& dir, const std::string& name) {
  maybeFailAt(Call::lstat, dir, name, "fstatat");
  struct stat st;
  if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    throwOsError("fstatat", joinPath(dir.path(), name), errno);
  }
  return st;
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
  maybeFailAt(Call::readlink, dir, name, "readlinkat");
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dir.fd(), name.c_str(), text.data(), text.size());
    if (n < 0) throwOsError("readlinkat", joinPath(dir.path(), name), errno);
    if (static_cast<size_t>(n) < text.size()) {
      text.resize(static_cast<size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

Fd openFileAt(const Dir& dir, const std::string& name) {
  maybeFailAt(Call::open, dir, name, "openat");
  const int fd = ::openat(dir.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throwOsError("openat", joinPath(dir.path(), name), errno);
  return Fd(fd);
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

void allowManyOpenFolders() {
  struct rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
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

}  // namespace support::fs
