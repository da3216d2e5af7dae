#include "copier/arbocopy.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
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
#include "support/statusline.h"
#include "support/textform.h"

namespace copier {

namespace {

namespace fs = support::fs;
using support::Failure;

using support::shownPath;

// The most one kernel copy call is asked for; it may copy less. A status
// line follows a long copy from one call to the next.
constexpr size_t kRangeMax = size_t{1} << 26;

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
  bool& errorsReported;  // the caller's flag, set by every failure report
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

// One file's content copy: the open source, the descriptor written, and what
// the copy has learnt on the way.
struct Content {
  const fs::Fd& src;
  const fs::Fd& dst;
  const Place& from;
  const Place& to;
  size_t chunk;                           // bytes per read when reading and writing
  bool kernelCopies = true;               // false once the kernel has declined
  bool kernelCopied = false;              // true once the kernel has copied a byte
  std::unique_ptr<char[]> buf = nullptr;  // the read buffer, made on first use
};

// Copies by the kernel from `at` toward `end`, where both descriptors'
// offsets stand, and gives the offset reached. The kernel's first call tells
// whether it can copy between these two files at all, before anything is
// copied; it may also stop short (a file system that copies nothing more this
// way), and reading goes on from there.
off_t copyByKernel(Content& c, off_t at, off_t end) {
  while (at < end) {
    const size_t want = std::min(static_cast<size_t>(end - at), kRangeMax);
    const long n = fs::copyRange(c.src, c.dst, want, c.to.path);
    if (n < 0 && !c.kernelCopied) {
      c.kernelCopies = false;
      return at;
    }
    if (n < 0) support::throwOsError("copy_file_range", c.to.path, static_cast<int>(-n));
    if (n == 0) {
      c.kernelCopies = false;
      return at;
    }
    c.kernelCopied = true;
    at += n;
    support::statusline::copied(static_cast<uint64_t>(n));
  }
  return at;
}

// Copies from `at` to `end` by reading and writing; the copy's own offset
// stands at `at`. A source that ends early (it shrank) ends the copy there.
void copyByReading(Content& c, off_t at, off_t end) {
  if (!c.buf) c.buf = std::make_unique_for_overwrite<char[]>(c.chunk);
  while (at < end) {
    const size_t want = std::min(c.chunk, static_cast<size_t>(end - at));
    const size_t n = fs::preadSome(c.src, c.buf.get(), want, at, c.from.path);
    if (n == 0) return;
    fs::writeAll(c.dst, c.buf.get(), n, c.to.path);
    at += static_cast<off_t>(n);
    support::statusline::copied(n);
  }
}

// Copies the bytes from `at` to `end` to the same place in the copy, where
// both descriptors' offsets stand.
void copySpan(Content& c, off_t at, off_t end) {
  if (c.kernelCopies) at = copyByKernel(c, at, end);
  if (at < end && c.chunk > 0) copyByReading(c, at, end);
}

// Copies the content of a source of status `st`. A file that takes fewer
// blocks than its size needs may have holes: only its data is copied, each
// piece to its own offset, and the copy is then given the source's size, so
// that every hole stays a hole. Any other file is copied in one sweep.
void copyContent(Content& c, const struct stat& st) {
  if (st.st_blocks * 512 >= st.st_size) {
    copySpan(c, 0, st.st_size);
    return;
  }
  off_t at = 0;
  while (at < st.st_size) {
    const std::optional<off_t> data = fs::seekData(c.src, at, c.from.path);
    if (!data || *data >= st.st_size) break;
    const off_t hole = std::min(fs::seekHole(c.src, *data, c.from.path), st.st_size);
    fs::seekTo(c.src, *data, c.from.path);
    fs::seekTo(c.dst, *data, c.to.path);
    copySpan(c, *data, hole);
    at = hole;
  }
  fs::truncateFd(c.dst, st.st_size, c.to.path);
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A source written to while it was copied may have given a copy that mixes
// old and new bytes under a time that claims it is current: its status, read
// again through the same descriptor, must be the one read at the open.
void checkUnchanged(const fs::OpenFile& src, const Place& from) {
  const struct stat now = fs::statFd(src.fd.get(), from.path);
  if (now.st_size != src.st.st_size || !sameTime(now.st_mtim, src.st.st_mtim) ||
      !sameTime(now.st_ctim, src.st.st_ctim)) {
    support::throwError("FROM file changed while it was copied", from.path);
  }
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

// The temporary file of a copy, or nothing when the folder refuses it
// (EACCES, EPERM) and there is a file to write in place instead.
std::optional<fs::TempFile> tempFileOrNone(const Place& to, const std::optional<struct stat>& old) {
  try {
    return fs::createTempFile(to.dir, to.path);
  } catch (const Failure& f) {
    const bool refused = f.code == EACCES || f.code == EPERM;
    if (!refused || !old || !S_ISREG(old->st_mode)) throw;
    return std::nullopt;
  }
}

// Copies through a temporary file renamed over the destination at the end,
// so that the destination is either the old item or the whole copy.
void copyViaTemp(const fs::OpenFile& src, fs::TempFile& tmp, const Place& from, const Place& to,
                 const std::optional<struct stat>& old, size_t loadmax, bool copystat) {
  const fs::Target copy = fs::fdTarget(tmp.fd.get(), to.path);
  if (old && !S_ISLNK(old->st_mode)) keepOwner(*old, copy);
  Content content{src.fd, tmp.fd, from, to, chunkSize(src.st.st_size, loadmax)};
  copyContent(content, src.st);
  // Without the source's metadata, or when EINVAL cut it short before the
  // permission bits, the copy gets the bits an in-place write would leave:
  // those of the file it replaces, or a new file's.
  if (!copystat || !copyinfoFrom(src.st, fs::fdTarget(src.fd.get(), from.path), copy, false)) {
    const bool replaced = old && S_ISREG(old->st_mode);
    fs::setMode(copy, replaced ? old->st_mode & 07777 : fs::newFileMode());
  }
  checkUnchanged(src, from);
  fs::closeFd(tmp.fd, to.path);
  tmp.item.commit(to.name, to.path);
}

// Marks a file whose writing in place went wrong (a failure, or a source
// that changed meanwhile) as no copy at all: empty and dated at the epoch,
// so that the next comparison finds it differs and copies it again. Best
// effort: the failure to report is the first one.
void markOutdated(const fs::Fd& dst, const Place& to) {
  try {
    fs::truncateFd(dst, 0, to.path);
    const struct timespec epoch[2] = {{0, 0}, {0, 0}};
    fs::setTimes(fs::fdTarget(dst.get(), to.path), epoch);
  } catch (const Failure&) {
  }
}

// Writes the copy over the destination file itself, for a folder that takes
// no new file; the file keeps its inode, owner and hard links. Metadata that
// cannot be set (times of another owner's file) fail the copy but leave the
// content, which is whole.
void copyInPlace(const fs::OpenFile& src, const Place& from, const Place& to, size_t loadmax,
                 bool copystat) {
  fs::OpenFile dst = fs::openRegularForWriteAt(to.dir, to.name, to.path);
  try {
    fs::truncateFd(dst.fd, 0, to.path);
    Content content{src.fd, dst.fd, from, to, chunkSize(src.st.st_size, loadmax)};
    copyContent(content, src.st);
    checkUnchanged(src, from);
  } catch (const Failure&) {
    markOutdated(dst.fd, to);
    throw;
  }
  if (copystat) {
    copyinfoFrom(src.st, fs::fdTarget(src.fd.get(), from.path), fs::fdTarget(dst.fd.get(), to.path),
                 false);
  }
  fs::closeFd(dst.fd, to.path);
}

void copyRegular(const Place& from, const Place& to, size_t loadmax, bool copystat) {
  const std::optional<struct stat> old = fs::lstatAtIfAny(to.dir, to.name, to.path);
  // A folder is never replaced by a file.
  if (old && S_ISDIR(old->st_mode)) support::throwOsError("open", to.path, EISDIR);
  const fs::OpenFile src = fs::openRegularAt(from.dir, from.name, from.path);
  std::optional<fs::TempFile> tmp = tempFileOrNone(to, old);
  if (tmp) {
    copyViaTemp(src, *tmp, from, to, old, loadmax, copystat);
  } else {
    copyInPlace(src, from, to, loadmax, copystat);
  }
}

void copylinkAt(const Place& from, const Place& to, bool copystat) {
  const struct stat st = fs::lstatAt(from.dir, from.name, from.path);
  if (!S_ISLNK(st.st_mode)) support::throwError("Not a symlink", from.path);
  support::_print({"propagating symlink", shownPath(from.path)});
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
  support::statusline::file(from.path);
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

void report(std::initializer_list<std::string_view> line, const Failure& f,
            const TreeOptions& options) {
  support::_print(line);
  support::_print({support::detail(f)});
  options.errorsReported = true;
}

void copyItem(const Place& from, const Place& to, mode_t kind, const TreeOptions& options,
              CopyTallies& tallies) {
  try {
    if (copyfileAt(from, to, kind, maxfileload, true)) {
      ++tallies.symlinks;
    } else {
      ++tallies.files;
    }
  } catch (const Failure& f) {
    report({"**Error copying", shownPath(from.path), "to", shownPath(to.path), "--skipped"}, f,
           options);
    if (options.strict) throw;
  }
}

// The kind of an item, not following a link; 0 when the item vanished after
// the listing. A status that cannot be read otherwise is a failure: the item
// must not be passed over as if it were of no kind we copy, which would leave
// a save incomplete without a word.
mode_t kindOf(const Place& item) {
  try {
    return fs::lstatAt(item.dir, item.name, item.path).st_mode & S_IFMT;
  } catch (const Failure& f) {
    if (f.code == ENOENT) return 0;
    throw;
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

// One folder pair of the copy: its folders while open (the top pair is the
// caller's), their identities once closed, and the names still to copy.
struct CopyLevel {
  std::optional<fs::Dir> ownFrom, ownTo;
  fs::Dir* from = nullptr;
  const fs::Dir* to = nullptr;
  std::string name;                        // in the parent folder, the same on both sides
  size_t lenFrom = 0, lenTo = 0;           // of its paths, which begin those of the deepest pair
  std::optional<fs::FileId> idFrom, idTo;  // none when they could not be read
  std::vector<std::string> names;
  size_t next = 0;
  CopyTallies tallies;
};

// Copies a tree with its own stack of folder pairs, so that neither the call
// stack nor the open descriptors grow with the depth: far levels are closed
// and reopened by name from the nearest open level, never through a link,
// each checked to be the folder that was left.
class TreeCopy {
 public:
  explicit TreeCopy(const TreeOptions& options) : options_(options) {}

  CopyTallies run(fs::Dir& from, const fs::Dir& to) {
    CopyLevel& top = stack_.emplace_back();
    top.from = &from;
    top.to = &to;
    pathFrom_ = from.path();
    pathTo_ = to.path();
    top.lenFrom = pathFrom_.size();
    top.lenTo = pathTo_.size();
    open_.push_back(0);
    list(top);
    while (true) {
      CopyLevel& level = stack_.back();
      if (level.next < level.names.size()) {
        step(level.names[level.next++]);
        continue;
      }
      if (!stepInto([&] { ensureOpen(); })) continue;
      copyFolderTimes(*stack_.back().from, *stack_.back().to);
      if (stack_.size() == 1) return stack_.back().tallies;
      leave(true);
    }
  }

 private:
  void list(CopyLevel& level) {
    fs::listNames(*level.from, level.names);
    if (options_.skipcruft) support::filterCruftNames(level.names);
    // What a killed copy left behind is no data of the source.
    std::erase_if(level.names, [](const std::string& n) { return fs::isTempName(n); });
  }

  // Runs a step of the top folder pair; a failure there skips that folder:
  // it is reported, and in strict mode it ends the copy, reported again at
  // each enclosing folder. False when the folder was skipped.
  template <typename Step>
  bool stepInto(Step step) {
    try {
      step();
      return true;
    } catch (const Failure& f) {
      if (stack_.size() == 1) throw;
      skipTop(f);
      return false;
    }
  }

  void skipTop(const Failure& f) {
    report({"**Error creating", shownPath(pathTo_), "--skipped"}, f, options_);
    if (options_.strict) unwind(stack_.size() - 2, f);
    leave(false);
  }

  // Strict mode ends the copy: `level` and every folder that holds it up to
  // the top one are skipped too, each reported.
  [[noreturn]] void unwind(size_t level, const Failure& f) {
    for (; level > 0; --level) {
      report({"**Error creating", shownPath(pathTo_.substr(0, stack_[level].lenTo)), "--skipped"},
             f, options_);
    }
    throw f;
  }

  void step(const std::string& name) {
    if (!stepInto([&] { ensureOpen(); })) return;
    const CopyLevel& level = stack_.back();
    const std::string pathFrom = fs::joinPath(level.from->path(), name);
    const std::string pathTo = fs::joinPath(level.to->path(), name);
    const Place src{*level.from, name, pathFrom};
    const Place dst{*level.to, name, pathTo};
    mode_t kind = 0;
    try {
      kind = kindOf(src);
    } catch (const Failure& f) {
      report({"**Error copying", shownPath(pathFrom), "to", shownPath(pathTo), "--skipped"}, f,
             options_);
      if (options_.strict) unwind(stack_.size() - 1, f);
      return;
    }
    if (S_ISREG(kind) || S_ISLNK(kind)) {
      try {
        copyItem(src, dst, kind, options_, stack_.back().tallies);
      } catch (const Failure& f) {
        unwind(stack_.size() - 1, f);
      }
    } else if (S_ISDIR(kind)) {
      enter(src, dst);
    } else {
      support::_print({"**Unsupported file type not copied:", shownPath(pathFrom)});
    }
  }

  void enter(const Place& from, const Place& to) {
    std::optional<fs::Dir> subFrom, subTo;
    try {
      fs::mkdirAt(to.dir, to.name, to.path);
      subFrom.emplace(fs::openDirAt(from.dir, from.name, from.path));
      subTo.emplace(fs::openDirAt(to.dir, to.name, to.path));
    } catch (const Failure& f) {
      report({"**Error creating", shownPath(to.path), "--skipped"}, f, options_);
      if (options_.strict) unwind(stack_.size() - 1, f);
      return;
    }
    const size_t top = stack_.size();
    CopyLevel& level = stack_.emplace_back();
    level.ownFrom = std::move(subFrom);
    level.ownTo = std::move(subTo);
    level.from = &*level.ownFrom;
    level.to = &*level.ownTo;
    level.name = from.name;
    pathFrom_ = from.path;
    pathTo_ = to.path;
    level.lenFrom = pathFrom_.size();
    level.lenTo = pathTo_.size();
    closeFarLevels(top);
    open_.push_back(top);
    stepInto([&] { list(stack_.back()); });
  }

  // Ends the top folder pair; the parent counts what was copied in it, and
  // the folder itself when it was copied whole.
  void leave(bool copied) {
    const size_t top = stack_.size() - 1;
    if (!open_.empty() && open_.back() == top) open_.pop_back();
    const CopyTallies tallies = stack_.back().tallies;
    stack_.pop_back();
    pathFrom_.resize(stack_.back().lenFrom);
    pathTo_.resize(stack_.back().lenTo);
    stack_.back().tallies += tallies;
    if (copied) ++stack_.back().tallies.folders;
  }

  void close(CopyLevel& level) {
    try {
      level.idFrom = fs::idOf(*level.ownFrom);
      level.idTo = fs::idOf(*level.ownTo);
    } catch (const Failure&) {
      level.idFrom.reset();  // its reopening will fail
      level.idTo.reset();
    }
    level.ownFrom.reset();
    level.ownTo.reset();
    level.from = nullptr;
    level.to = nullptr;
  }

  void closeFarLevels(size_t top) {
    std::erase_if(open_, [&](size_t level) {
      if (fs::keepFolderOpen(level, top)) return false;
      close(stack_[level]);
      return true;
    });
  }

  // Makes sure the top folder pair is open: closed levels are reopened from
  // the nearest open one, one component at a time.
  void ensureOpen() {
    const size_t top = stack_.size() - 1;
    if (stack_[top].from) return;
    for (size_t level = open_.back() + 1; level <= top; ++level) {
      const CopyLevel& parent = stack_[level - 1];
      CopyLevel& l = stack_[level];
      l.ownFrom.emplace(fs::reopenDirAt(*parent.from, l.name, pathFrom_.substr(0, l.lenFrom),
                                        l.idFrom, "copied"));
      l.ownTo.emplace(
          fs::reopenDirAt(*parent.to, l.name, pathTo_.substr(0, l.lenTo), l.idTo, "copied"));
      l.from = &*l.ownFrom;
      l.to = &*l.ownTo;
      if (!fs::keepFolderOpen(level - 1, top)) {
        close(stack_[level - 1]);
        open_.pop_back();
      }
      open_.push_back(level);
    }
  }

  const TreeOptions& options_;
  std::string pathFrom_, pathTo_;  // of the deepest pair: one copy, however deep
  std::deque<CopyLevel> stack_;    // a deque: levels stay in place as it grows
  std::vector<size_t> open_;       // levels whose folders are open, shallowest first
};

CopyTallies copyFolder(fs::Dir& from, const fs::Dir& to, const TreeOptions& options) {
  return TreeCopy(options).run(from, to);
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

CopyTallies copytree(const std::string& dirFrom, const std::string& dirTo, bool& errorsReported,
                     bool strict, bool skipcruft) {
  fs::Dir from = fs::openDir(dirFrom);
  const fs::Dir to = fs::openDir(dirTo);
  return copyFolder(from, to, {strict, skipcruft, errorsReported});
}

CopyTallies copytreeAt(const fs::Dir& fromHolder, const std::string& fromName,
                       const std::string& fromPath, const fs::Dir& toHolder,
                       const std::string& toName, const std::string& toPath, bool& errorsReported,
                       bool strict, bool skipcruft) {
  fs::mkdirAt(toHolder, toName, toPath);
  fs::Dir from = fs::openDirAt(fromHolder, fromName, fromPath);
  const fs::Dir to = fs::openDirAt(toHolder, toName, toPath);
  return copyFolder(from, to, {strict, skipcruft, errorsReported});
}

}  // namespace copier
