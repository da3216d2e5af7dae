#include "copier/arbocopy.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "support/console.h"
#include "support/failure.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/platform.h"
#include "support/skipcruft.h"
#include "support/textform.h"

namespace copier {

bool anyErrorsReported = false;

namespace {

namespace fs = support::fs;
using support::Failure;

// A path as an output line shows it.
std::string shown(const std::string& path) {
  return support::shownPath(path);
}

// The most one kernel copy call is asked for; it may copy less.
constexpr size_t kRangeMax = size_t{1} << 30;

// An item as the copy reaches it: its open folder, its name there, and its
// path as the caller built it, for messages.
struct Place {
  const fs::Dir& dir;
  const std::string& name;
  const std::string& path;
};

struct TreeOptions {
  bool strict;
  bool skipcruft;
};

// --- Metadata ----------------------------------------------------------------

bool cannotHold(int code) {
  return code == ENOTSUP || code == EOPNOTSUPP || code == EPERM;
}

void copyXattrs(const fs::Target& from, const fs::Target& to) {
  for (const std::string& name : fs::listXattrs(from)) {
    const std::optional<std::string> value = fs::getXattr(from, name);
    if (!value) continue;  // removed since the listing
    try {
      fs::setXattr(to, name, *value);
    } catch (const Failure& f) {
      if (!cannotHold(f.code)) throw;
    }
  }
}

void copyinfoSteps(const struct stat& st, const fs::Target& from, const fs::Target& to,
                   bool isLinks) {
  if (!(isLinks && support::RunningOnWindows)) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    fs::setTimes(to, times);
  }
  copyXattrs(from, to);
  if (!isLinks) fs::setMode(to, st.st_mode & 07777);
}

// copyinfo from the source status `st`, already read; false when EINVAL
// ended it before every step was done.
bool copyinfoFrom(const struct stat& st, const fs::Target& from, const fs::Target& to,
                  bool isLinks) {
  try {
    copyinfoSteps(st, from, to, isLinks);
    if (isLinks && support::RunningOnMac) copyinfoSteps(st, from, to, isLinks);
    return true;
  } catch (const Failure& f) {
    if (f.code != EINVAL) throw;
    return false;
  }
}

// --- Files and links -----------------------------------------------------------

// Copies by the kernel as far as it goes and gives the bytes copied: 0 when
// it cannot copy between these two files, which its first call tells before
// anything is copied. It may stop short (the source ended, or a file system
// that copies nothing more this way); reading goes on from there.
off_t copyByKernel(const fs::Fd& src, const fs::Fd& dst, off_t size, const std::string& pathTo) {
  off_t done = 0;
  while (done < size) {
    const size_t want = std::min(static_cast<size_t>(size - done), kRangeMax);
    const long n = fs::copyRange(src, dst, want, pathTo);
    if (n < 0 && done == 0) return 0;
    if (n < 0) support::throwOsError("copy_file_range", pathTo, static_cast<int>(-n));
    if (n == 0) break;
    done += n;
  }
  return done;
}

// Copies from byte `start` on, where the destination's own offset stands.
void copyByReading(const fs::Fd& src, const fs::Fd& dst, off_t size, off_t start, size_t loadmax,
                   const Place& from, const Place& to) {
  const bool whole = static_cast<size_t>(size) <= loadmax;
  const size_t chunk = chunkSize(size, loadmax);
  if (chunk == 0) return;
  const auto buf = std::make_unique_for_overwrite<char[]>(chunk);
  off_t offset = start;
  for (;;) {
    const size_t n = fs::preadSome(src, buf.get(), chunk, offset, from.path);
    if (n == 0) return;
    fs::writeAll(dst, buf.get(), n, to.path);
    if (whole) return;
    offset += static_cast<off_t>(n);
  }
}

// Refuses a destination that a copy in place could not have written; a
// folder is never replaced by a file.
void refuseProtected(const struct stat& old, const Place& to) {
  if (S_ISDIR(old.st_mode)) support::throwOsError("open", to.path, EISDIR);
  if (!S_ISLNK(old.st_mode)) fs::checkWritableAt(to.dir, to.name, to.path);
}

// Gives the copy the owner and group of the file it replaces, where the
// running user may; otherwise it stays the running user's.
void keepOwner(const struct stat& old, const fs::Target& copy) {
  if (old.st_uid == ::geteuid() && old.st_gid == ::getegid()) return;
  try {
    fs::setOwner(copy, old.st_uid, old.st_gid);
  } catch (const Failure& f) {
    // Not allowed, or an owner this system cannot map (EINVAL in a user
    // namespace): the copy stays the running user's, as a new file would.
    if (f.code != EPERM && f.code != EINVAL) throw;
  }
}

void copyRegular(const Place& from, const Place& to, size_t loadmax, bool copystat) {
  const std::optional<struct stat> old = fs::lstatAtIfAny(to.dir, to.name, to.path);
  if (old) refuseProtected(*old, to);
  const fs::Fd src = fs::openFileAt(from.dir, from.name, from.path);
  const struct stat st = fs::statFd(src.get(), from.path);
  fs::TempFile tmp = fs::createTempFile(to.dir, to.path);
  const fs::Target copy = fs::fdTarget(tmp.fd.get(), to.path);
  if (old && !S_ISLNK(old->st_mode)) keepOwner(*old, copy);
  const off_t copied = copyByKernel(src, tmp.fd, st.st_size, to.path);
  if (copied < st.st_size) copyByReading(src, tmp.fd, st.st_size, copied, loadmax, from, to);
  // Without the source's metadata, or when EINVAL cut it short before the
  // permission bits, the copy gets the bits an in-place write would leave:
  // those of the file it replaces, or a new file's.
  if (!copystat || !copyinfoFrom(st, fs::fdTarget(src.get(), from.path), copy, false)) {
    const bool replaced = old && S_ISREG(old->st_mode);
    fs::setMode(copy, replaced ? old->st_mode & 07777 : fs::newFileMode());
  }
  fs::closeFd(tmp.fd, to.path);
  tmp.item.commit(to.name, to.path);
}

void copylinkAt(const Place& from, const Place& to, bool copystat) {
  const struct stat st = fs::lstatAt(from.dir, from.name, from.path);
  if (!S_ISLNK(st.st_mode)) support::throwError("Not a symlink", from.path);
  support::_print({"propagating symlink", shown(from.path)});
  // A Windows link has a fixed kind, taken from what the FROM link points to:
  // TO may get the link before the folder it points to exists.
  const bool folderLink = support::RunningOnWindows && fs::isDir(from.path);
  const std::string text = fs::readLinkAt(from.dir, from.name, from.path);
  fs::TempItem tmp = fs::createTempLink(text, to.dir, to.path, folderLink);
  if (copystat) {
    copyinfoFrom(st, fs::entryTarget(from.dir, from.name, from.path),
                 fs::entryTarget(to.dir, tmp.name(), to.path), true);
  }
  tmp.commit(to.name, to.path);
}

// copyfile for an item whose kind the caller knows.
bool copyfileAt(const Place& from, const Place& to, mode_t kind, size_t loadmax, bool copystat) {
  if (S_ISLNK(kind)) {
    copylinkAt(from, to, copystat);
    return true;
  }
  if (S_ISDIR(kind)) support::throwOsError("open", from.path, EISDIR);
  // Opening a pipe or device for reading could block or read forever.
  if (!S_ISREG(kind)) support::throwError("Not a regular file", from.path);
  copyRegular(from, to, loadmax, copystat);
  return false;
}

// The open folder that holds `path` and the item's name in it: "a/b" gives
// a and b, "b" gives . and b, "/b" gives / and b.
struct Located {
  fs::Dir dir;
  std::string name;
};

Located locate(const std::string& path) {
  support::paths::ParentAndName split = support::paths::splitLast(path);
  return {fs::openDir(split.parent.empty() ? "." : split.parent), std::move(split.name)};
}

// --- Trees ---------------------------------------------------------------------

void report(std::initializer_list<std::string_view> line, const Failure& f) {
  support::_print(line);
  support::_print({support::detail(f)});
  anyErrorsReported = true;
}

CopyTallies copyFolder(fs::Dir& from, const fs::Dir& to, const TreeOptions& options);

void copyItem(const Place& from, const Place& to, mode_t kind, const TreeOptions& options,
              CopyTallies& tallies) {
  try {
    if (copyfileAt(from, to, kind, maxfileload, true)) {
      ++tallies.symlinks;
    } else {
      ++tallies.files;
    }
  } catch (const Failure& f) {
    report({"**Error copying", shown(from.path), "to", shown(to.path), "--skipped"}, f);
    if (options.strict) throw;
  }
}

void copySubfolder(const Place& from, const Place& to, const TreeOptions& options,
                   CopyTallies& tallies) {
  try {
    fs::mkdirAt(to.dir, to.name, to.path);
    fs::Dir subFrom = fs::openDirAt(from.dir, from.name, from.path);
    const fs::Dir subTo = fs::openDirAt(to.dir, to.name, to.path);
    tallies += copyFolder(subFrom, subTo, options);
    ++tallies.folders;
  } catch (const Failure& f) {
    report({"**Error creating", shown(to.path), "--skipped"}, f);
    if (options.strict) throw;
  }
}

// The kind of an item, not following a link; 0 when it cannot be told (the
// item vanished after the listing).
mode_t kindOf(const Place& item) {
  try {
    return fs::lstatAt(item.dir, item.name, item.path).st_mode & S_IFMT;
  } catch (const Failure&) {
    return 0;
  }
}

void copyEntry(const fs::Dir& from, const fs::Dir& to, const std::string& name,
               const TreeOptions& options, CopyTallies& tallies) {
  const std::string pathFrom = fs::joinPath(from.path(), name);
  const std::string pathTo = fs::joinPath(to.path(), name);
  const Place src{from, name, pathFrom};
  const Place dst{to, name, pathTo};
  const mode_t kind = kindOf(src);
  if (S_ISREG(kind) || S_ISLNK(kind)) {
    copyItem(src, dst, kind, options, tallies);
  } else if (S_ISDIR(kind)) {
    copySubfolder(src, dst, options, tallies);
  } else {
    support::_print({"**Unsupported file type not copied:", shown(pathFrom)});
  }
}

// Writing the content changed the folder's times, so they are set last.
void copyFolderTimes(const fs::Dir& from, const fs::Dir& to) {
  try {
    const struct stat st = fs::statFd(from.fd(), from.path());
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    const fs::Target target = fs::fdTarget(to.fd(), to.path());
    fs::setTimes(target, times);
    // exFAT drives often take a folder's times only at the second attempt.
    if (support::RunningOnMac) fs::setTimes(target, times);
  } catch (const Failure&) {
    support::_print({"Could not propagate source-folder times: ignored"});
  }
}

CopyTallies copyFolder(fs::Dir& from, const fs::Dir& to, const TreeOptions& options) {
  std::vector<std::string> names;
  fs::listNames(from, names);
  if (options.skipcruft) support::filterCruftNames(names);
  CopyTallies tallies;
  for (const std::string& name : names) copyEntry(from, to, name, options, tallies);
  copyFolderTimes(from, to);
  return tallies;
}

}  // namespace

size_t chunkSize(off_t size, size_t loadmax) {
  return static_cast<size_t>(size) <= loadmax ? static_cast<size_t>(size) : blksize;
}

bool copyfile(const std::string& pathFrom, const std::string& pathTo, size_t loadmax,
              bool copystat) {
  const Located from = locate(pathFrom);
  const Located to = locate(pathTo);
  const mode_t kind = fs::lstatAt(from.dir, from.name, pathFrom).st_mode;
  return copyfileAt({from.dir, from.name, pathFrom}, {to.dir, to.name, pathTo}, kind, loadmax,
                    copystat);
}

bool copyfile(const fs::Dir& fromDir, const std::string& fromName, const std::string& pathFrom,
              const fs::Dir& toDir, const std::string& toName, const std::string& pathTo) {
  const mode_t kind = fs::lstatAt(fromDir, fromName, pathFrom).st_mode;
  return copyfileAt({fromDir, fromName, pathFrom}, {toDir, toName, pathTo}, kind, maxfileload,
                    true);
}

void copylink(const std::string& pathFrom, const std::string& pathTo, bool copystat) {
  const Located from = locate(pathFrom);
  const Located to = locate(pathTo);
  copylinkAt({from.dir, from.name, pathFrom}, {to.dir, to.name, pathTo}, copystat);
}

void copyinfo(const std::string& pathFrom, const std::string& pathTo, bool isLinks) {
  const Located from = locate(pathFrom);
  const Located to = locate(pathTo);
  const struct stat st = fs::lstatAt(from.dir, from.name, pathFrom);
  copyinfoFrom(st, fs::entryTarget(from.dir, from.name, pathFrom),
               fs::entryTarget(to.dir, to.name, pathTo), isLinks);
}

CopyTallies copytree(const std::string& dirFrom, const std::string& dirTo, bool strict,
                     bool skipcruft) {
  fs::Dir from = fs::openDir(dirFrom);
  const fs::Dir to = fs::openDir(dirTo);
  return copyFolder(from, to, {strict, skipcruft});
}

CopyTallies copytree(fs::Dir& from, const fs::Dir& to, bool strict, bool skipcruft) {
  return copyFolder(from, to, {strict, skipcruft});
}

}  // namespace copier
