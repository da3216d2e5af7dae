#include "copier/arbocopy.h"

#include <errno.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "copier/copyahead.h"
#include "copier/sourceread.h"
#include "support/console.h"
#include "support/deepwalk.h"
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

// How many items of a tree copy its workers may prepare ahead of the walk.
constexpr size_t kAheadWindow = 16;
// The smallest file a worker copies; the walk copies smaller ones itself,
// which costs less than handing them to another thread and back.
constexpr int64_t kAheadFrom = int64_t{1} << 18;
// Sources read ahead (sourceread.h): the walk looks whether every
// kProbeEvery-th small file it copies was in memory; one that was not starts
// the reading ahead for the next kReadFor small files, at most kReadAhead
// names ahead of the walk.
constexpr size_t kProbeEvery = 16;
constexpr size_t kReadFor = 1024;
constexpr size_t kReadAhead = 64;

// An item as the copy reaches it: its open folder, its name there, and its
// path as the caller built it, for messages.
struct Place {
  const fs::Dir& dir;
  const std::string& name;
  const std::string& path;
};

// Whether a folder of TO that a copy fills was there before, or made by the
// copy (empty, and nobody else's items in it).
enum class ToFolder { existing, made };

struct TreeOptions {
  OnFailure onFailure;
  Cruft cruft;
  bool& errorsReported;  // the caller's flag, set by every failure report
  ToFolder top;          // the copy's top folder in TO
  bool stops() const { return onFailure == OnFailure::stopCopy; }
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

// A file made with the permission bits `*madeWith` is not given them again
// when it has them already.
void copyinfoSteps(const fs::Status& st, const fs::Target& from, const fs::Target& to,
                   ItemsAre items, const uint32_t* madeWith) {
  if (!(items == ItemsAre::links && support::RunningOnWindows)) {
    fs::setTimes(to, st.accessed, st.modified);
  }
  copyXattrs(from, to);
  const bool hasThem = madeWith && *madeWith == st.permissions && fs::newFileKeeps(*madeWith);
  if (items == ItemsAre::files && !hasThem) fs::setPermissions(to, st.permissions);
}

// copyinfo from the source status `st`, already read; false when EINVAL
// ended it before every step was done.
bool copyinfoFrom(const fs::Status& st, const fs::Target& from, const fs::Target& to,
                  ItemsAre items, const uint32_t* madeWith = nullptr) {
  try {
    copyinfoSteps(st, from, to, items, madeWith);
    if (items == ItemsAre::links && support::RunningOnMac) {
      copyinfoSteps(st, from, to, items, madeWith);
    }
    return true;
  } catch (const Failure& f) {
    if (f.code != EINVAL) throw;
    return false;
  }
}

// --- Progress ------------------------------------------------------------------

// The status line is drawn by the thread that resolves only. A copy's worker
// counts its bytes here instead, and the walk tells them when it commits the
// copy.
thread_local uint64_t* workerBytes = nullptr;

void progressFile(const std::string& path) {
  if (!workerBytes) support::statusline::file(path);
}

void progressBytes(uint64_t n) {
  if (workerBytes) {
    *workerBytes += n;
  } else {
    support::statusline::copied(n);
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
int64_t copyByKernel(Content& c, int64_t at, int64_t end) {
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
    progressBytes(static_cast<uint64_t>(n));
  }
  return at;
}

// Copies from `at` to `end` by reading and writing; the copy's own offset
// stands at `at`. A source that ends early (it shrank) ends the copy there.
void copyByReading(Content& c, int64_t at, int64_t end) {
  if (!c.buf) c.buf = std::make_unique_for_overwrite<char[]>(c.chunk);
  while (at < end) {
    const size_t want = std::min(c.chunk, static_cast<size_t>(end - at));
    const size_t n = fs::preadSome(c.src, c.buf.get(), want, at, c.from.path);
    if (n == 0) return;
    fs::writeAll(c.dst, c.buf.get(), n, c.to.path);
    at += static_cast<int64_t>(n);
    progressBytes(n);
  }
}

// Copies the bytes from `at` to `end` to the same place in the copy, where
// both descriptors' offsets stand.
void copySpan(Content& c, int64_t at, int64_t end) {
  if (c.kernelCopies) at = copyByKernel(c, at, end);
  if (at < end && c.chunk > 0) copyByReading(c, at, end);
}

// Copies the data of a source of status `st`. A file that takes fewer blocks
// than its size needs may have holes: only its data is copied, each piece to
// its own offset, and the copy is then given the source's size, so that every
// hole stays a hole. Any other file is copied in one sweep.
void copyData(Content& c, const fs::Status& st) {
  if (st.allocated >= st.size) {
    copySpan(c, 0, st.size);
    return;
  }
  int64_t at = 0;
  while (at < st.size) {
    const std::optional<int64_t> data = fs::seekData(c.src, at, c.from.path);
    if (!data || *data >= st.size) break;
    const int64_t hole = std::min(fs::seekHole(c.src, *data, c.from.path), st.size);
    fs::seekTo(c.src, *data, c.from.path);
    fs::seekTo(c.dst, *data, c.to.path);
    copySpan(c, *data, hole);
    at = hole;
  }
  fs::truncateFd(c.dst, st.size, c.to.path);
}

// Copies the content of a source of status `st`, by a clone where the file
// system shares blocks, else by copyData.
void copyContent(Content& c, const fs::Status& st) {
  // A large file is first offered to the file system as one clone: where it
  // shares blocks between files (btrfs, XFS), that is the whole copy, holes
  // included, in one call. Smaller files go to the kernel's copy, which shares
  // blocks by itself where it can.
  const bool large = st.size > static_cast<int64_t>(maxfileload);
  if (large && fs::cloneFile(c.src, c.dst, c.to.path)) {
    progressBytes(static_cast<uint64_t>(st.size));
    return;
  }
  copyData(c, st);
  // A large copy sets out for the disk now, while the run goes on, rather
  // than with everything else at the final flush.
  if (large) fs::startWriteback(c.dst);
}

// The source of a file copy: its descriptor, its status (read at the open,
// or, for a stamped source, only what the content copy needs until the
// status is read after it), and the stamp it must match.
struct Source {
  fs::Fd fd;
  fs::Status st;
  std::optional<fs::Stamp> stamp;
};

Source openSource(const Place& from, const std::optional<fs::Stamp>& stamp) {
  if (!stamp) {
    fs::OpenFile file = fs::openRegularAt(from.dir, from.name, from.path);
    return {std::move(file.fd), file.st, std::nullopt};
  }
  Source src{fs::openFileUncheckedAt(from.dir, from.name, from.path), {}, stamp};
  src.st.kind = fs::Kind::file;
  src.st.size = stamp->size;
  src.st.allocated = stamp->sparse ? 0 : stamp->size;
  return src;
}

// A source written to while it was copied may have given a copy that mixes
// old and new bytes under a time that claims it is current: its status, read
// again through the same descriptor, must be the one read at the open, or
// the stamped one. A stamped source is checked here for the first time since
// its open: it must still be the regular file that was stamped. The status
// read then stands for the source's metadata.
void checkUnchanged(Source& src, const Place& from) {
  const fs::Status now = fs::statOf(src.fd, from.path);
  if (src.stamp) {
    if (now.kind != fs::Kind::file) support::throwError("Not a regular file", from.path);
    if (fs::stampOf(now).id != src.stamp->id) {
      support::throwError("File replaced since it was compared", from.path);
    }
    if (!fs::sameAndUnchanged(*src.stamp, now)) {
      support::throwError("FROM file changed while it was copied", from.path);
    }
    src.st = now;
    return;
  }
  if (now.size != src.st.size || now.modified != src.st.modified || now.changed != src.st.changed) {
    support::throwError("FROM file changed while it was copied", from.path);
  }
}

// Copies the source's content and checks it was unchanged meanwhile. A
// stamped source whose copy fails is checked too: what stands in its place
// now (a pipe or a folder that no copy can read) is the failure to tell.
void copyChecked(Content& content, Source& src, const Place& from) {
  try {
    copyContent(content, src.st);
  } catch (const Failure&) {
    if (src.stamp) checkUnchanged(src, from);
    throw;
  }
  checkUnchanged(src, from);
}

// Gives the copy the owner and group of the file it replaces, where the
// running user may; otherwise it stays the running user's.
void keepOwner(const fs::Status& old, const fs::Target& copy) {
  const fs::Owner running = fs::runningUser();
  if (old.owner == running.user && old.group == running.group) return;
  try {
    fs::setOwner(copy, old.owner, old.group);
  } catch (const Failure& f) {
    // Not allowed, or an owner this system cannot map (EINVAL in a user
    // namespace): the copy stays the running user's, as a new file would.
    if (f.code != EPERM && f.code != EINVAL) throw;
  }
}

// Why the file `old` must not be written in place, or nothing: writing in
// place changes the file wherever else it stands, under another hard link
// (in FROM, say) or where a mount puts it.
const char* notInPlace(const fs::Status& old) {
  if (old.mountRoot) return "is a mount";
  if (old.links > 1) return "has other hard links";
  return nullptr;
}

// The temporary file of a copy, or nothing when the folder refuses it
// (EACCES, EPERM) and there is a file to write in place instead.
std::optional<fs::TempFile> tempFileOrNone(const Place& to, const std::optional<fs::Status>& old) {
  try {
    return fs::createTempFile(to.dir, to.path);
  } catch (const Failure& f) {
    const bool refused = f.code == EACCES || f.code == EPERM;
    if (!refused || !old || old->kind != fs::Kind::file) throw;
    if (const char* why = notInPlace(*old)) {
      throw Failure(f.kind,
                    f.message + " in its folder, and the file " + why + ": not written in place",
                    to.path, f.op, f.code);
    }
    return std::nullopt;
  }
}

// Copies into a temporary file that the caller then renames over the
// destination, so that the destination is either the old item or the whole
// copy.
void copyViaTemp(Source& src, fs::TempFile& tmp, const Place& from, const Place& to,
                 const std::optional<fs::Status>& old, size_t loadmax, Metadata metadata) {
  const fs::Target copy = fs::fdTarget(tmp.fd, to.path);
  if (old && old->kind != fs::Kind::link) keepOwner(*old, copy);
  Content content{src.fd, tmp.fd, from, to, chunkSize(src.st.size, loadmax)};
  copyChecked(content, src, from);
  // Without the source's metadata, or when EINVAL cut it short before the
  // permission bits, the copy gets the bits an in-place write would leave:
  // those of the file it replaces, or a new file's.
  if (metadata == Metadata::leave ||
      !copyinfoFrom(src.st, fs::fdTarget(src.fd, from.path), copy, ItemsAre::files)) {
    const bool replaced = old && old->kind == fs::Kind::file;
    fs::setPermissions(copy, replaced ? old->permissions : fs::newFilePermissions());
  }
  fs::closeFd(tmp.fd, to.path);
}

// Copies the source into an unnamed file of the destination's folder (for a
// destination where nothing stands: in a folder this copy has just made, or
// where the comparison found nothing): content and metadata are put in place
// through its descriptor, and nameUnnamed then gives it its name in one step
// that replaces nothing. Neither a temporary name nor a rename: whatever ends
// the run meanwhile leaves nothing behind. The file is made with the bits
// `bits` (the source's, when known), and given the source's after its
// content where they differ. Nothing where the folder's file system has no
// unnamed files: the caller copies through a temporary.
std::optional<fs::Fd> copyUnnamed(Source& src, const Place& from, const Place& to, uint32_t bits,
                                  size_t loadmax) {
  std::optional<fs::Fd> made = fs::createUnnamedFile(to.dir, to.path, bits);
  if (!made) return std::nullopt;
  Content content{src.fd, *made, from, to, chunkSize(src.st.size, loadmax)};
  copyChecked(content, src, from);
  const fs::Target copy = fs::fdTarget(*made, to.path);
  // As for a copy through a temporary, EINVAL leaves a new file's bits.
  if (!copyinfoFrom(src.st, fs::fdTarget(src.fd, from.path), copy, ItemsAre::files, &bits)) {
    fs::setPermissions(copy, fs::newFilePermissions());
  }
  return made;
}

// Names the unnamed copy and closes it. A close that fails (a network file
// system's late write error) takes the name away again.
void nameUnnamed(fs::Fd& made, const Place& to) {
  fs::nameFileAt(made, to.dir, to.name, to.path);
  try {
    fs::closeFd(made, to.path);
  } catch (const Failure&) {
    try {
      fs::unlinkAt(to.dir, to.name, to.path);
    } catch (const Failure&) {
    }
    throw;
  }
}

// Marks a file whose writing in place went wrong (a failure, or a source
// that changed meanwhile) as no copy at all: empty and dated at the epoch,
// so that the next comparison finds it differs and copies it again. Best
// effort: the failure to report is the first one.
void markOutdated(const fs::Fd& dst, const Place& to) {
  try {
    fs::truncateFd(dst, 0, to.path);
    fs::setTimes(fs::fdTarget(dst, to.path), {}, {});
  } catch (const Failure&) {
  }
}

// Writes the copy over the destination file itself, for a folder that takes
// no new file; the file keeps its inode, owner and hard links. Metadata that
// cannot be set (times of another owner's file) fail the copy but leave the
// content, which is whole.
void copyInPlace(Source& src, const Place& from, const Place& to, size_t loadmax,
                 Metadata metadata) {
  fs::OpenFile dst = fs::openRegularForWriteAt(to.dir, to.name, to.path);
  // Linked or mounted since it was looked at: still never written through.
  if (const char* why = notInPlace(dst.st)) {
    support::throwError(std::string("the file ") + why + ": not written in place", to.path);
  }
  try {
    fs::truncateFd(dst.fd, 0, to.path);
    Content content{src.fd, dst.fd, from, to, chunkSize(src.st.size, loadmax)};
    copyChecked(content, src, from);
  } catch (const Failure&) {
    markOutdated(dst.fd, to);
    throw;
  }
  if (metadata == Metadata::copy) {
    copyinfoFrom(src.st, fs::fdTarget(src.fd, from.path), fs::fdTarget(dst.fd, to.path),
                 ItemsAre::files);
  }
  fs::closeFd(dst.fd, to.path);
}

// The item at the destination: as the caller read it, none, or read here.
std::optional<fs::Status> destination(const Place& to, const CopyKnown& known) {
  switch (known.to) {
    case CopyKnown::To::present:
      return known.toStatus;
    case CopyKnown::To::absent:
      return std::nullopt;
    case CopyKnown::To::unknown:
      break;
  }
  return fs::lstatAtIfAny(to.dir, to.name, to.path);
}

void copyRegular(const Place& from, const Place& to, size_t loadmax, Metadata metadata,
                 const CopyKnown& known) {
  const std::optional<fs::Status> old = destination(to, known);
  // A folder is never replaced by a file.
  if (old && old->kind == fs::Kind::folder) support::throwOsError("open", to.path, EISDIR);
  Source src = openSource(from, known.fromStamp);
  if (!old && metadata == Metadata::copy) {
    // A stamped source's bits are read after its content is copied.
    const uint32_t bits = known.fromStamp ? 0600 : src.st.permissions;
    if (std::optional<fs::Fd> made = copyUnnamed(src, from, to, bits, loadmax)) {
      nameUnnamed(*made, to);
      if (known.fromSeen) *known.fromSeen = src.st;
      return;
    }
  }
  std::optional<fs::TempFile> tmp = tempFileOrNone(to, old);
  if (tmp) {
    copyViaTemp(src, *tmp, from, to, old, loadmax, metadata);
    tmp->item.commit(to.name, to.path);
  } else {
    copyInPlace(src, from, to, loadmax, metadata);
  }
  if (known.fromSeen) *known.fromSeen = src.st;
}

void printLinkLine(const std::string& path) {
  support::_print({"propagating symlink", shownPath(path)});
}

// Makes the copy of the symlink `from` under a temporary name beside `to`,
// not yet renamed. Its "propagating symlink" line is printed once the item
// is known to be a link, or, with `lineDue`, left to the caller, who prints
// it in its turn.
fs::TempItem prepareLink(const Place& from, const Place& to, Metadata metadata,
                         bool* lineDue = nullptr) {
  const fs::Status st = fs::lstatAt(from.dir, from.name, from.path);
  if (st.kind != fs::Kind::link) support::throwError("Not a symlink", from.path);
  if (lineDue) {
    *lineDue = true;
  } else {
    printLinkLine(from.path);
  }
  // A Windows link has a fixed kind, taken from what the FROM link points to:
  // TO may get the link before the folder it points to exists.
  const bool folderLink = support::RunningOnWindows && fs::isDir(from.path);
  const std::string text = fs::readLinkAt(from.dir, from.name, from.path);
  fs::TempItem tmp = fs::createTempLink(text, to.dir, to.path, folderLink);
  if (metadata == Metadata::copy) {
    copyinfoFrom(st, fs::entryTarget(from.dir, from.name, from.path),
                 fs::entryTarget(to.dir, tmp.name(), to.path), ItemsAre::links);
  }
  return tmp;
}

void copylinkAt(const Place& from, const Place& to, Metadata metadata) {
  prepareLink(from, to, metadata).commit(to.name, to.path);
}

// copyfile for an item whose kind the caller knows.
bool copyfileAt(const Place& from, const Place& to, fs::Kind kind, size_t loadmax,
                Metadata metadata, const CopyKnown& known = {}) {
  if (kind == fs::Kind::link) {
    copylinkAt(from, to, metadata);
    return true;
  }
  if (kind == fs::Kind::folder) support::throwOsError("open", from.path, EISDIR);
  // Opening a pipe or device for reading could block or read forever.
  if (kind != fs::Kind::file) support::throwError("Not a regular file", from.path);
  progressFile(from.path);
  copyRegular(from, to, loadmax, metadata, known);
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

// The status of item `name` of `dir`, not following a link; nothing when the
// item vanished after the listing. A status that cannot be read otherwise is
// a failure: the item must not be passed over as if it were of no kind we
// copy, which would leave a save incomplete without a word. Its path is built
// only for a failure's message.
std::optional<fs::Status> statusOf(const fs::Dir& dir, const std::string& name) {
  try {
    return fs::lstatAt(dir, name);
  } catch (const Failure& f) {
    if (f.code == ENOENT) return std::nullopt;
    throw;
  }
}

// Writing the content changed the folder's times, so they are set last.
void copyFolderTimes(const fs::Dir& from, const fs::Dir& to) {
  try {
    const fs::Status st = fs::statOf(from);
    const fs::Target target = fs::folderTarget(to);
    fs::setTimes(target, st.accessed, st.modified);
    // exFAT drives often take a folder's times only at the second attempt.
    if (support::RunningOnMac) fs::setTimes(target, st.accessed, st.modified);
  } catch (const Failure&) {
    support::_print({"Could not propagate source-folder times: ignored"});
  }
}

// A file or link of a tree copied into its new folder, unnamed or under its
// temporary name, which the walk names or renames in its turn; or what made
// it fail. The status is read as the walk lists the folder. One per name of
// a folder, written by the one thread that prepares it.
struct Prepared {
  std::optional<fs::Status> st;       // the source's, as read; nothing: vanished
  std::optional<Failure> unreadable;  // why the source's status could not be read
  std::optional<fs::TempItem> copy;   // of a file or link, until renamed
  std::optional<fs::Fd> unnamed;      // or a file's whole copy, until named
  bool linkLine = false;              // its "propagating symlink" line is due
  uint64_t bytes = 0;                 // copied, for the status line
};

// Whether the sources of a tree copy are coming from their disk rather than
// from memory: the walk looks at some of the small files it opens (walk
// thread only).
struct ColdSources {
  size_t untilProbe = 0;
  size_t readFor = 0;   // small files still to read ahead for
  bool turned = false;  // reading ahead began or ended: the reader follows anew

  void sample(const fs::Fd& fd, const std::string& path) {
    if (readFor > 0 && --readFor == 0) turned = true;
    if (untilProbe-- > 0) return;
    untilProbe = kProbeEvery - 1;
    if (fs::dataInMemory(fd, path)) return;
    if (readFor == 0) turned = true;
    readFor = kReadFor;
  }
};

// How far the walk and the reader have got in a folder: the name the walk
// is at, and the first the reader has not begun (a reader that follows the
// folder again goes on from there).
struct ReadProgress {
  std::atomic<size_t> walk{0};
  std::atomic<size_t> read{0};
};

// The small files of a folder that the reader may begin reading (index and
// name).
struct ReadList {
  std::shared_ptr<const fs::Dir> dir;
  std::vector<std::pair<size_t, std::string>> files;
  std::shared_ptr<ReadProgress> progress;
};

// Begins the read of the next file of `list` that the walk has not reached,
// unless it lies too far ahead.
SourceReader::Step readNext(const ReadList& list, size_t& next) {
  const size_t at = list.progress->walk.load(std::memory_order_relaxed);
  while (next < list.files.size() && list.files[next].first <= at) ++next;
  if (next == list.files.size()) return SourceReader::Step::done;
  if (list.files[next].first > at + kReadAhead) return SourceReader::Step::ahead;
  const auto& [index, name] = list.files[next++];
  fs::startReadingAt(*list.dir, name);
  list.progress->read.store(index + 1, std::memory_order_relaxed);
  return SourceReader::Step::began;
}

// A folder pair's names and what the workers need to prepare them: its open
// folders (let go of when the walk closes the level with nothing of it in
// hand), their paths, and a result per name.
struct FolderWork {
  std::shared_ptr<const fs::Dir> from, to;
  std::string fromPath, toPath;
  ToFolder toFolder = ToFolder::existing;
  std::vector<std::string> names;
  std::vector<Prepared> results;
  std::shared_ptr<ReadProgress> progress = std::make_shared<ReadProgress>();
  ColdSources* cold = nullptr;  // the walk's, for the small files it copies
};

// Copies item `k` of a folder: everything of a copy but its naming or the
// rename of its temporary. In a folder made by this copy a file is copied
// unnamed where the file system allows it: nothing is at the destination but
// what a race put there, which refuses the naming; the rename of a temporary
// replaces it (a folder refuses it). The status read at the listing is
// checked again after the content, not before.
void prepareItem(FolderWork& w, size_t k) {
  Prepared& p = w.results[k];
  const std::string& name = w.names[k];
  const std::string pathFrom = fs::joinPath(w.fromPath, name);
  const std::string pathTo = fs::joinPath(w.toPath, name);
  const Place from{*w.from, name, pathFrom};
  const Place to{*w.to, name, pathTo};
  if (p.unreadable) throw *p.unreadable;
  if (!p.st) return;
  workerBytes = &p.bytes;
  struct Reset {
    ~Reset() { workerBytes = nullptr; }
  } reset;
  if (p.st->kind == fs::Kind::link) {
    p.copy.emplace(prepareLink(from, to, Metadata::copy, &p.linkLine));
  } else if (p.st->kind == fs::Kind::file) {
    Source src = openSource(from, fs::stampOf(*p.st));
    // Only the walk copies small files.
    if (w.cold && p.st->size < kAheadFrom) w.cold->sample(src.fd, pathFrom);
    if (w.toFolder == ToFolder::made) {
      p.unnamed = copyUnnamed(src, from, to, p.st->permissions, maxfileload);
      if (p.unnamed) return;
    }
    std::optional<fs::TempFile> tmp = tempFileOrNone(to, std::nullopt);
    copyViaTemp(src, *tmp, from, to, std::nullopt, maxfileload, Metadata::copy);
    p.copy.emplace(std::move(tmp->item));
  }
}

// One folder pair of the copy, and the names still to copy in it.
struct CopyLevel {
  fs::LevelFolders<2> folders;  // FROM's and TO's; the top pair is the caller's
  std::shared_ptr<FolderWork> work;
  std::shared_ptr<AheadBatch> batch;
  size_t next = 0;
  CopyTallies tallies;
};

constexpr size_t kFrom = 0, kTo = 1;

// The caller's folder, shared without being owned: the copy lets go of it and
// never closes it.
std::shared_ptr<const fs::Dir> unowned(const fs::Dir& dir) {
  return std::shared_ptr<const fs::Dir>(std::shared_ptr<void>(), &dir);
}

// Copies a tree with its own stack of folder pairs, so that neither the call
// stack nor the open descriptors grow with the depth. A source folder that is
// the root of a mount of FROM or TO is never entered, nor is a new folder that
// became one: its copy fails like any other.
//
// A few workers copy the large files of the folder in hand ahead of the walk
// (copyahead.h), each as an unnamed file or under its temporary name; the
// walk copies the other items itself, takes every copy in listing order,
// names or renames it into place and prints what it prints, so that the
// output and the order of the changes are those of a copy on one thread.
// What the workers hold stays bounded: the copies of a few items, each with
// at most one open file (an unnamed copy's, until it is named).
class TreeCopy {
 public:
  explicit TreeCopy(const TreeOptions& options) : options_(options) {}

  CopyTallies run(fs::Dir& from, const fs::Dir& to) {
    CopyLevel top;
    top.folders.dir = {unowned(from), unowned(to)};
    prepareLevel(top, from, from.path(), to.path(), options_.top);
    walk_.start(std::move(top), {from.path(), to.path()});
    pool_.enter(walk_.top().batch);
    while (true) {
      CopyLevel& level = walk_.top();
      if (level.next < level.work->names.size()) {
        step(level.next++);
        continue;
      }
      if (!stepInto([&] { ensureOpen(); })) continue;
      copyFolderTimes(walk_.dir(kFrom), walk_.dir(kTo));
      if (walk_.size() == 1) {
        pool_.leave();
        return walk_.top().tallies;
      }
      leave(true);
    }
  }

 private:
  void prepareLevel(CopyLevel& level, fs::Dir& from, const std::string& fromPath,
                    const std::string& toPath, ToFolder toFolder) {
    auto work = std::make_shared<FolderWork>();
    list(from, work->names);
    work->from = level.folders.dir[kFrom];
    work->to = level.folders.dir[kTo];
    work->fromPath = fromPath;
    work->toPath = toPath;
    work->toFolder = toFolder;
    work->cold = &cold_;
    work->results.resize(work->names.size());
    level.batch = std::make_shared<AheadBatch>(
        work->names.size(), [w = work.get()](size_t k) { prepareItem(*w, k); },
        readStatuses(from, *work));
    level.work = std::move(work);
  }

  // The status of every item of the level, read here so that only large
  // files go to the workers (the items they are offered).
  static std::vector<bool> readStatuses(const fs::Dir& from, FolderWork& work) {
    std::vector<bool> offered(work.names.size(), false);
    for (size_t k = 0; k < work.names.size(); ++k) {
      Prepared& p = work.results[k];
      try {
        p.st = statusOf(from, work.names[k]);
      } catch (const Failure& f) {
        p.unreadable = f;
      }
      offered[k] = p.st && p.st->kind == fs::Kind::file && p.st->size >= kAheadFrom;
    }
    return offered;
  }

  void list(fs::Dir& from, std::vector<std::string>& names) {
    fs::listNames(from, names);
    if (options_.cruft == Cruft::leaveOut) support::filterCruftNames(names);
    // What a killed copy left behind is no data of the source.
    std::erase_if(names, [](const std::string& n) { return fs::isTempName(n); });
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
      if (walk_.size() == 1) throw;
      skipTop(f);
      return false;
    }
  }

  void skipTop(const Failure& f) {
    report({"**Error creating", shownPath(walk_.path(kTo)), "--skipped"}, f, options_);
    if (options_.stops()) unwind(walk_.size() - 2, f);
    leave(false);
  }

  // Strict mode ends the copy: `level` and every folder that holds it up to
  // the top one are skipped too, each reported.
  [[noreturn]] void unwind(size_t level, const Failure& f) {
    for (; level > 0; --level) {
      report({"**Error creating", shownPath(walk_.pathOf(level, kTo)), "--skipped"}, f, options_);
    }
    throw f;
  }

  void failed(const std::string& pathFrom, const std::string& pathTo, const Failure& f) {
    report({"**Error copying", shownPath(pathFrom), "to", shownPath(pathTo), "--skipped"}, f,
           options_);
    if (options_.stops()) unwind(walk_.size() - 1, f);
  }

  void step(size_t k) {
    if (!stepInto([&] { ensureOpen(); })) return;
    CopyLevel& level = walk_.top();
    FolderWork& work = *level.work;
    // Folders opened again after the walk closed them, for what it prepares
    // itself from now on.
    if (!work.from) work.from = level.folders.dir[kFrom];
    if (!work.to) work.to = level.folders.dir[kTo];
    const std::string& name = work.names[k];
    const std::string pathFrom = fs::joinPath(walk_.path(kFrom), name);
    const std::string pathTo = fs::joinPath(walk_.path(kTo), name);
    Prepared& p = work.results[k];
    work.progress->walk.store(k, std::memory_order_relaxed);
    std::optional<Failure> unprepared;
    try {
      pool_.take(k);
    } catch (const Failure& f) {
      unprepared = f;
    }
    walked();
    if (unprepared) {
      if (p.linkLine) printLinkLine(pathFrom);
      failed(pathFrom, pathTo, *unprepared);
      return;
    }
    const fs::Kind kind = p.st ? p.st->kind : fs::Kind::other;
    if (kind == fs::Kind::file || kind == fs::Kind::link) {
      try {
        if (p.linkLine) printLinkLine(pathFrom);
        if (kind == fs::Kind::file) {
          support::statusline::file(pathFrom);
          support::statusline::copied(p.bytes);
        }
        if (p.unnamed) {
          nameUnnamed(*p.unnamed, {*work.to, name, pathTo});
          p.unnamed.reset();
        } else {
          p.copy->commit(name, pathTo);
          p.copy.reset();
        }
        ++(kind == fs::Kind::link ? level.tallies.symlinks : level.tallies.files);
      } catch (const Failure& f) {
        p.copy.reset();
        p.unnamed.reset();
        failed(pathFrom, pathTo, f);
      }
    } else if (kind == fs::Kind::folder) {
      enter({walk_.dir(kFrom), name, pathFrom}, {walk_.dir(kTo), name, pathTo}, p.st->id);
    } else {
      support::_print({"**Unsupported file type not copied:", shownPath(pathFrom)});
    }
  }

  void enter(const Place& from, const Place& to, const fs::FileId& idFrom) {
    CopyLevel level;
    try {
      fs::mkdirAt(to.dir, to.name, to.path);
      fs::Dir subFrom = fs::enterDirAt(from.dir, from.name, from.path);
      fs::Dir subTo = fs::enterDirAt(to.dir, to.name, to.path);
      auto openFrom = std::make_shared<fs::Dir>(std::move(subFrom));
      level.folders.dir = {openFrom, std::make_shared<const fs::Dir>(std::move(subTo))};
      prepareLevel(level, *openFrom, from.path, to.path, ToFolder::made);
    } catch (const Failure& f) {
      report({"**Error creating", shownPath(to.path), "--skipped"}, f, options_);
      if (options_.stops()) unwind(walk_.size() - 1, f);
      return;
    }
    level.folders.name = {from.name, to.name};
    level.folders.id[kFrom] = idFrom;
    std::shared_ptr<AheadBatch> batch = level.batch;
    walk_.enter(std::move(level), [this](size_t index) { closed(index); });
    pool_.enter(batch);
    if (cold_.readFor > 0) followLevel();
  }

  // The walk copied an item: the reader follows it, or begins or ends.
  void walked() {
    if (cold_.turned) {
      cold_.turned = false;
      followLevel();
    } else if (cold_.readFor > 0) {
      reader_.walked();
    }
  }

  // The reader reads ahead in the folder the walk is in, from the walk's
  // name on (holding its open folder, one more descriptor at most), or
  // nothing while the sources come from memory.
  void followLevel() {
    const FolderWork& work = *walk_.top().work;
    if (cold_.readFor == 0 || !work.from) {
      reader_.follow(nullptr);
      return;
    }
    auto list = std::make_shared<ReadList>();
    list->dir = work.from;
    list->progress = work.progress;
    const size_t from = std::max(work.progress->walk.load(std::memory_order_relaxed),
                                 work.progress->read.load(std::memory_order_relaxed));
    for (size_t k = from; k < work.names.size(); ++k) {
      const std::optional<fs::Status>& st = work.results[k].st;
      if (st && st->kind == fs::Kind::file && st->size > 0 && st->size < kAheadFrom) {
        list->files.emplace_back(k, work.names[k]);
      }
    }
    reader_.follow([list, next = size_t{0}]() mutable { return readNext(*list, next); });
  }

  // Ends the top folder pair; the parent counts what was copied in it, and
  // the folder itself when it was copied whole.
  void leave(bool copied) {
    pool_.leave();
    const CopyTallies tallies = walk_.top().tallies;
    walk_.leave();
    walk_.top().tallies += tallies;
    if (copied) ++walk_.top().tallies.folders;
    if (cold_.readFor > 0) followLevel();
  }

  void ensureOpen() {
    walk_.ensureOpen([this](size_t index) { closed(index); });
  }

  // A level whose folders the walk closes: its workers stop, and its
  // folders go too unless copies made in them wait to be renamed (a few at
  // most: the workers' window).
  void closed(size_t index) {
    CopyLevel& level = walk_[index];
    if (pool_.stopAhead(*level.batch) > 0) return;
    level.work->from.reset();
    level.work->to.reset();
  }
  const TreeOptions& options_;
  ColdSources cold_;
  SourceReader reader_;
  fs::DeepWalk<CopyLevel, 2> walk_{"copied"};
  // Last: its workers stop before the levels, and what they prepared, go.
  CopyAhead pool_{CopyAhead::workersHere(), kAheadWindow};
};

CopyTallies copyFolder(fs::Dir& from, const fs::Dir& to, const TreeOptions& options) {
  return TreeCopy(options).run(from, to);
}

}  // namespace

size_t chunkSize(int64_t size, size_t loadmax) {
  return static_cast<size_t>(size) <= loadmax ? static_cast<size_t>(size) : blksize;
}

bool copyfile(const std::string& pathFrom, const std::string& pathTo, size_t loadmax,
              Metadata metadata) {
  const Located from = locate(pathFrom);
  const Located to = locate(pathTo);
  const fs::Kind kind = fs::lstatAt(from.dir, from.name, pathFrom).kind;
  return copyfileAt({from.dir, from.name, pathFrom}, {to.dir, to.name, pathTo}, kind, loadmax,
                    metadata);
}

bool copyfile(const fs::Dir& fromDir, const std::string& fromName, const std::string& pathFrom,
              const fs::Dir& toDir, const std::string& toName, const std::string& pathTo,
              const CopyKnown& known) {
  const fs::Kind kind =
      known.fromKind ? *known.fromKind : fs::lstatAt(fromDir, fromName, pathFrom).kind;
  return copyfileAt({fromDir, fromName, pathFrom}, {toDir, toName, pathTo}, kind, maxfileload,
                    Metadata::copy, known);
}

void copylink(const std::string& pathFrom, const std::string& pathTo, Metadata metadata) {
  const Located from = locate(pathFrom);
  const Located to = locate(pathTo);
  copylinkAt({from.dir, from.name, pathFrom}, {to.dir, to.name, pathTo}, metadata);
}

void copyinfo(const std::string& pathFrom, const std::string& pathTo, ItemsAre items) {
  const Located from = locate(pathFrom);
  const Located to = locate(pathTo);
  const fs::Status st = fs::lstatAt(from.dir, from.name, pathFrom);
  copyinfoFrom(st, fs::entryTarget(from.dir, from.name, pathFrom),
               fs::entryTarget(to.dir, to.name, pathTo), items);
}

CopyTallies copytree(const std::string& dirFrom, const std::string& dirTo, bool& errorsReported,
                     OnFailure onFailure, Cruft cruft) {
  fs::Dir from = fs::openDir(dirFrom);
  const fs::Dir to = fs::openDir(dirTo);
  return copyFolder(from, to, {onFailure, cruft, errorsReported, ToFolder::existing});
}

CopyTallies copytreeAt(const fs::Dir& fromHolder, const std::string& fromName,
                       const std::string& fromPath, const fs::Dir& toHolder,
                       const std::string& toName, const std::string& toPath, bool& errorsReported,
                       OnFailure onFailure, Cruft cruft) {
  fs::Dir from = fs::enterDirAt(fromHolder, fromName, fromPath);
  fs::mkdirAt(toHolder, toName, toPath);
  const fs::Dir to = fs::enterDirAt(toHolder, toName, toPath);
  return copyFolder(from, to, {onFailure, cruft, errorsReported, ToFolder::made});
}

}  // namespace copier
