// The file-system layer: every system call of tarvex on a user's item goes
// through a function of this module.
//
// It is the one place where paths meet the long-path gate (FWP), where a
// failed call becomes a Failure (kind, message, path), and where tests inject
// a failure at a chosen call. Hot paths work relative to open folder
// descriptors (the *at calls), so a deep tree costs no path resolution.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support::fs {

// Owns one file descriptor; closes it when destroyed.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// An open folder: the listing handle and the folder's path as the caller built
// it, which names the folder and its items in messages.
class Dir {
 public:
  Dir() = default;
  Dir(DIR* dp, std::string path) : dp_(dp), path_(std::move(path)) {}
  Dir(Dir&& other) noexcept
      : dp_(std::exchange(other.dp_, nullptr)), path_(std::move(other.path_)) {}
  Dir& operator=(Dir&& other) noexcept;
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir();
  int fd() const { return ::dirfd(dp_); }
  DIR* handle() const { return dp_; }
  const std::string& path() const { return path_; }

 private:
  DIR* dp_ = nullptr;
  std::string path_;
};

// The path of item `name` in folder `dirpath`: plain concatenation with the
// host separator.
std::string joinPath(std::string_view dirpath, std::string_view name);

// --- Folders -----------------------------------------------------------------

// Opens the folder at `path`, following a symlink that names it (the roots).
Dir openDir(const std::string& path);

// Opens the sub-folder `name` of `parent`, never through a symlink; `path` is
// its path as the caller built it.
Dir openDirAt(const Dir& parent, const std::string& name, std::string path);

// Appends every entry name of `dir` but "." and ".." to `out`, in the order in
// which the file system returns them.
void listNames(Dir& dir, std::vector<std::string>& out);

// --- Status ------------------------------------------------------------------

// The status of item `name` of `dir`, not following a symlink.
struct stat lstatAt(const Dir& dir, const std::string& name);

// True when something exists at `path`, following symlinks: a link whose
// target is missing counts as missing.
bool exists(const std::string& path);

// True when `path` names a folder, following symlinks; false when it names
// anything else or nothing (the command-line test of FROM and TO).
bool isDir(const std::string& path);

// --- Contents ----------------------------------------------------------------

// The stored target text of the symlink `name` of `dir`.
std::string readLinkAt(const Dir& dir, const std::string& name);

// Opens the file `name` of `dir` for reading, never through a symlink.
Fd openFileAt(const Dir& dir, const std::string& name);

// Reads up to `size` bytes at `offset` of `fd`, fewer only at the end of the
// file; gives the number read.
size_t preadSome(const Fd& fd, void* buf, size_t size, off_t offset, const std::string& path);

// Raises the soft limit of open descriptors to the hard limit: the walk holds
// two folders open per level of depth.
void allowManyOpenFolders();

// --- Fault injection for tests -------------------------------------------------

enum class Call { opendir, readdir, lstat, stat, readlink, open, read };

// One planned failure: the `nth` call of kind `call` whose path ends with
// `path` (at a separator; empty matches every path) fails with `err`.
// nth 0 fails every such call.
struct Fault {
  Call call;
  std::string path;
  int nth = 1;
  int err = 5;  // EIO
};

// Arms a set of faults until destroyed.
class FaultGuard {
 public:
  explicit FaultGuard(std::vector<Fault> faults);
  ~FaultGuard();
  FaultGuard(const FaultGuard&) = delete;
  FaultGuard& operator=(const FaultGuard&) = delete;
  // How many calls failed because of this guard.
  int hits() const;
};

}  // namespace support::fs
