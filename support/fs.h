// The file-system layer: every system call of tarvex on a user's item goes
// through a function of this module.
//
// It is the one place where paths meet the long-path gate (FWP), where a
// failed call becomes a Failure (kind, message, path), and where tests inject
// a failure at a chosen call. Hot paths work relative to open folder
// handles, one name at a time, so a deep tree costs no path resolution.
//
// The layer names no system type: its handles are opaque and its values its
// own. Its bodies are per platform (fs_posix.cpp with fs_linux.cpp, and
// fs_windows.cpp), chosen by the build; what every platform shares is in
// fs.cpp. Errors are errno values on every platform, each system's own codes
// mapped to them once, in its body.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/failure.h"
#include "support/namestore.h"

namespace support::fs {

struct FdAccess;  // the platform bodies' way in

// Owns one open file or folder of the system (a descriptor, a handle); closes
// it when destroyed. Opaque: only the layer's bodies reach what it holds.
class Fd {
 public:
  Fd() = default;
  Fd(Fd&& other) noexcept : raw_(std::exchange(other.raw_, kNone)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  bool isOpen() const { return raw_ != kNone; }

 private:
  friend struct FdAccess;
  static constexpr intptr_t kNone = -1;
  intptr_t raw_ = kNone;
};

// An open folder: its handle, which the calls relative to it and the listing
// use, and the folder's path as the caller built it, which names the folder
// and its items in messages.
class Dir {
 public:
  Dir() = default;
  Dir(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  const Fd& handle() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  Fd fd_;
  std::string path_;
};

// --- Statuses ------------------------------------------------------------------

// What an item is. A symlink is itself, never what it points to; "other" is
// a pipe, a socket or a device, which tarvex never opens.
enum class Kind : uint8_t { file, folder, link, other };

// Which item of another kind, for messages.
enum class OtherKind : uint8_t { none, fifo, socket, charDevice, blockDevice, unknown };

// A Windows link points at a file or at a folder, fixed when it is made;
// links elsewhere have no kind of their own.
enum class LinkKind : uint8_t { none, file, folder };

// A point in time: seconds since 1970-01-01 UTC (negative before) and the
// nanoseconds after them.
struct Time {
  int64_t sec = 0;
  int32_t nsec = 0;  // 0 to 999,999,999
  bool operator==(const Time&) const = default;
};

// The identity of an item on this system: two descriptors or paths name the
// same item exactly when their ids are equal, whatever the spelling, the
// symlinks or the mounts (bind mounts included) that reached it. Wide enough
// for Windows' 128-bit file ids and the volume that holds them.
struct FileId {
  uint64_t volume = 0;  // the device number; on Windows the volume's serial number
  uint64_t high = 0;    // on Windows the upper half of the file id, else 0
  uint64_t low = 0;     // the inode number; on Windows the lower half of the file id
  bool operator==(const FileId&) const = default;
};

// An item's status, read without following a symlink.
struct Status {
  Kind kind = Kind::other;
  OtherKind other = OtherKind::none;
  LinkKind linkKind = LinkKind::none;
  // The root of a mount: a file system, or a folder or file bind-mounted,
  // stands here in place of what the folder holds.
  bool mountRoot = false;
  uint32_t permissions = 0;  // the permission bits (07777); on Windows 0444 when read-only
  uint32_t owner = 0, group = 0;
  uint64_t links = 1;     // hard links to the item
  int64_t size = 0;       // bytes
  int64_t allocated = 0;  // bytes the item takes on its disk: fewer than its size with holes
  Time modified, accessed, changed;  // changed: of the status itself, never settable
  FileId id;
};

// What a later status read must find again for an item read before to be
// that item, unchanged: its identity (folded to one word), its size and the
// times of its content and of its status; and whether it has holes, which the
// copy of its content needs to know before it reads the status again.
struct Stamp {
  uint64_t id = 0;
  int64_t size = 0;
  int64_t modifiedSec = 0, changedSec = 0;
  uint32_t modifiedNsec = 0;
  uint32_t changedNsec : 31 = 0;
  uint32_t sparse : 1 = 0;
};
Stamp stampOf(const Status& st);
// True when `now` is a regular file and the item that `was` describes, with
// nothing about it changed since.
bool sameAndUnchanged(const Stamp& was, const Status& now);

// The kind of an item as messages name it: "file", "folder", "symlink",
// "fifo", "socket", "char device", "block device" or "unknown".
const char* kindName(const Status& status);

// The running user's ids, by which an item's owner is judged.
struct Owner {
  uint32_t user = 0, group = 0;
};
Owner runningUser();

// The path of item `name` in folder `dirpath`: plain concatenation with the
// host separator.
std::string joinPath(std::string_view dirpath, std::string_view name);

// `path` without its trailing host separators ("/" becomes ""); on Windows a
// trailing forward slash stays.
std::string withoutTrailingSeparators(std::string path);

// --- Folders -----------------------------------------------------------------

// Opens the folder at `path`, following a symlink that names it (the roots).
Dir openDir(const std::string& path);

// Opens the sub-folder `name` of `parent`, never through a symlink; `path` is
// its path as the caller built it. For reading only: a folder that is to be
// changed, or copied from, is opened with enterDirAt.
Dir openDirAt(const Dir& parent, const std::string& name, std::string path);

// --- Mounts below the roots -------------------------------------------------------

// Guards the trees of `roots` (FROM and TO, each with the word that names it
// in messages) for as long as it lives: a folder below any root that is the
// root of a mount of a guarded tree (the tree mounted there lies inside one
// of them, or holds one) is never entered to be changed or copied, nor
// walked by the comparison. Through such a mount a run would change FROM, or
// copy TO into itself without end. Other mounts below the roots are part of
// their trees. Folders are told by the system's mount table, since a bind
// mount on the same file system keeps the device number; where the system
// cannot tell mounts apart (Windows and macOS here), nothing more is guarded.
class TreeGuard {
 public:
  struct Root {
    const Dir* dir;
    std::string word;  // "dirfrom", "dirto"
  };
  explicit TreeGuard(const std::vector<Root>& roots);
  ~TreeGuard();
  TreeGuard(const TreeGuard&) = delete;
  TreeGuard& operator=(const TreeGuard&) = delete;
};

// A mount below one of `roots` whose tree overlaps one of them: the folder
// it is mounted on, as the system names it, and the word of the tree it
// overlaps; nothing when there is none. Trees with such a mount are nested:
// what a run changes in one would show, and change, in the other.
struct OverlappingMount {
  std::string folder;
  std::string word;
};
std::optional<OverlappingMount> overlappingMountBelow(const std::vector<TreeGuard::Root>& roots);

// Fails with "a mount overlapping <word>: never entered" when item `name` of
// `parent` is the root of a mount of a guarded tree.
void checkMount(const Dir& parent, const std::string& name, const std::string& path);

// Opens the sub-folder `name` of `parent` to change it or copy from it: as
// openDirAt, and the folder opened must not be the root of a mount of a
// guarded tree (checked on the open folder, so that no mount made after a
// look escapes). With `expected`, it must be that folder by identity, else
// the failure "folder moved or replaced since it was compared"; one status
// read serves both checks.
Dir enterDirAt(const Dir& parent, const std::string& name, std::string path,
               const std::optional<FileId>& expected = std::nullopt);

FileId idOf(const Dir& dir);
inline FileId idOf(const Status& st) {
  return st.id;
}

// Opens again the sub-folder `name` of `parent` that a deep walk closed,
// never through a symlink, and checks that it is the folder the walk left:
// `id`, taken when it was closed (none when that failed). Anything else is
// the failure "folder moved or replaced while it was <doing>".
Dir reopenDirAt(const Dir& parent, const std::string& name, std::string path,
                const std::optional<FileId>& id, std::string_view doing);

// Opens the folder reached from `base` through the names `parts`, one after
// the other, never through a symlink and never out of `base`: openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV where the kernel
// has it (in runs of names that fit the path limit, so any depth works), else
// name by name as enterDirAt; a run that crosses a mount goes name by name
// too, so that each folder on the way is checked as enterDirAt checks it. A
// symlink on the way fails (ELOOP), as does an item that is not a folder
// (ENOTDIR); a name that is empty, "." or ".." or holds a separator fails
// with EINVAL. No parts: `base` opened afresh. `path` names the folder in
// messages and fault matches.
Dir openDirBeneath(const Dir& base, std::span<const std::string> parts, std::string path);

// The folder `dir` and every folder above it up to the system's root, by
// identity, nearest first, climbing "..". With `through`, a folder on the same
// file system as `dir`, `dir` is climbed a second time as that folder's mount
// reaches it (where the system allows it), so that the real ancestors of a
// folder seen through a bind mount are among them too.
std::vector<FileId> selfAndAncestors(const Dir& dir, const Dir* through = nullptr);

// Appends every entry name of `dir` but "." and ".." to `out`, in the order in
// which the file system returns them.
void listNames(Dir& dir, std::vector<std::string>& out);
// The same, as views of bytes kept in `store`; true when every name listed is
// pure ASCII (so none needs a Unicode normal form).
bool listNames(Dir& dir, NameViews& out, NameStore& store);

// True where a folder's listing gives every entry's status with its name for
// less than reading the statuses one by one (Windows: one directory query);
// false where a status costs a call of its own either way (POSIX: the
// listing, then a status per name that is needed).
bool listingHasStatuses();

// listNames, and the status of each name listed, not following a symlink, in
// the same order, appended to `statuses`. Where the listing has no statuses,
// each is read after it; a name whose status cannot be read fails the call.
bool listWithStatuses(Dir& dir, NameViews& out, NameStore& store, std::vector<Status>& statuses);

// --- Status ------------------------------------------------------------------

// The status of item `name` of `dir`, not following a symlink.
Status lstatAt(const Dir& dir, std::string_view name);

// The same, for an item that `path` names in messages and fault matches.
Status lstatAt(const Dir& dir, const std::string& name, const std::string& path);

// The same, or nothing when there is no item of that name.
std::optional<Status> lstatAtIfAny(const Dir& dir, const std::string& name,
                                   const std::string& path);

// The status of the open file `fd`, or of the open folder `dir`.
Status statOf(const Fd& fd, const std::string& path);
Status statOf(const Dir& dir);

// Fails (EACCES, EROFS, ...) unless the running user, by the effective ids,
// may open item `name` of `dir` for writing.
void checkWritableAt(const Dir& dir, const std::string& name, const std::string& path);

// True when something exists at `path`, following symlinks: a link whose
// target is missing counts as missing.
bool exists(const std::string& path);

// True when `path` names a folder, following symlinks; false when it names
// anything else or nothing (the command-line test of FROM and TO).
bool isDir(const std::string& path);

// --- Contents ----------------------------------------------------------------

// The stored target text of the symlink `name` of `dir`.
std::string readLinkAt(const Dir& dir, const std::string& name);

// Opens the file `name` of `dir` for reading, never through a symlink; the
// item must be a regular file (see openRegularAt).
Fd openFileAt(const Dir& dir, const std::string& name);

// The same two, for an item that `path` names in messages and fault matches.
std::string readLinkAt(const Dir& dir, const std::string& name, const std::string& path);
Fd openFileAt(const Dir& dir, const std::string& name, const std::string& path);

// A file opened and the status read through its descriptor right after the
// open.
struct OpenFile {
  Fd fd;
  Status st;
};

// Opens the file `name` of `dir` for reading, never through a symlink and
// never waiting: the open does not block (a pipe or device put in the file's
// place between a status read and the open would), and what was opened must
// be a regular file, else it fails with "Not a regular file". The descriptor
// is then blocking again, as for any file.
OpenFile openRegularAt(const Dir& dir, const std::string& name, const std::string& path);

// The same, for writing in place: the file is neither created nor truncated.
OpenFile openRegularForWriteAt(const Dir& dir, const std::string& name, const std::string& path);

// Opens the file `name` of `dir` for reading as openRegularAt does, never
// through a symlink and never waiting, but without reading its status: for a
// caller that read it before and reads it once more when it is done, before
// it trusts or keeps anything it read (a pipe put in the file's place fails
// both ways of copying; a device would need its node made by root).
Fd openFileUncheckedAt(const Dir& dir, const std::string& name, const std::string& path);

// Opens the file at `path` for reading, following a symlink that names it
// (a file of the program's own, such as its settings), without waiting: a
// pipe or device there never blocks the open. Any kind of item is opened;
// the caller judges the status read through it.
OpenFile openForReading(const std::string& path);

// Tells the system that the file open on `fd` is read from start to end, so
// that it reads further ahead; nothing where the system takes no such hint.
void adviseSequential(const Fd& fd, const std::string& path);

// Reads up to `size` bytes at `offset` of `fd`, fewer only at the end of the
// file; gives the number read.
size_t preadSome(const Fd& fd, void* buf, size_t size, int64_t offset, const std::string& path);

// Writes all `size` bytes at the current offset of `fd`.
void writeAll(const Fd& fd, const void* buf, size_t size, const std::string& path);

// Copies up to `size` bytes from the current offset of `from` to that of `to`
// inside the kernel, sharing blocks where the file system can (reflinks), and
// gives the number copied, 0 at the end of `from`. When the kernel cannot copy
// between these two files (EXDEV, ENOSYS, EOPNOTSUPP, EINVAL) it gives minus
// that error number instead of failing, so that the caller may read and write
// instead; any other error fails. `path` is the destination's.
long copyRange(const Fd& from, const Fd& to, size_t size, const std::string& path);

// Makes the empty file open on `to` a copy of the whole file open on `from`
// that shares its blocks (a reflink: no byte is read or written, holes stay
// holes), in one call; false, with nothing changed, when the file systems
// cannot (not one file system, or one without reflinks: EXDEV, EOPNOTSUPP,
// EINVAL, ENOTTY, ENOSYS), so that the caller copies otherwise. Any other
// error fails. `path` is the destination's.
bool cloneFile(const Fd& from, const Fd& to, const std::string& path);

// Asks the system to begin writing the data of the file open on `fd` to its
// disk now, without waiting for it: a large copy then reaches the disk while
// the run goes on, instead of all at once when the data is flushed. Nothing
// where the system has no such call; never fails.
void startWriteback(const Fd& fd);

// Whether the start of the data of the file open on `fd` is in memory, so
// that reading it now would not wait for its disk; true where the system
// cannot tell. A fault planned for Call::cached makes it false.
bool dataInMemory(const Fd& fd, const std::string& path);

// Asks the system to begin reading item `name` of `dir` (a file, not
// followed if a link) into memory, for a read soon, without waiting for its
// disk: files read one after the other then wait for their disk together.
// Best effort: nothing where the system has no such request, and it never
// fails; a fault planned for Call::readahead makes it begin nothing (the
// item's path, for the match, is built only while faults are planned).
void startReadingAt(const Dir& dir, const std::string& name);

// The offset of the first byte of data at or after `offset` in the file
// open on `fd`, or nothing when only a hole follows up to its end. A file
// system that cannot tell holes answers as for a file without any.
std::optional<int64_t> seekData(const Fd& fd, int64_t offset, const std::string& path);

// The offset of the first hole at or after `offset`; the end of the file
// counts as one. A file system that cannot tell holes gives the largest
// offset there is.
int64_t seekHole(const Fd& fd, int64_t offset, const std::string& path);

// Moves the offset of `fd` to `offset`, where the next read, write or kernel
// copy starts.
void seekTo(const Fd& fd, int64_t offset, const std::string& path);

// Makes the file open on `fd` `size` bytes long: cut, or grown by a hole.
void truncateFd(const Fd& fd, int64_t size, const std::string& path);

// Closes `fd` and fails if the close reports an error (a write that the file
// system could not complete); the descriptor is closed either way.
void closeFd(Fd& fd, const std::string& path);

// --- Creation ------------------------------------------------------------------

// Creates the folder `name` in `dir` (mode 0777 less the umask); fails when
// anything of that name exists.
void mkdirAt(const Dir& dir, const std::string& name, const std::string& path);

// The permission bits of a new file: 0666 less the process's umask.
uint32_t newFilePermissions();

// True when a file created with the bits `permissions` (createUnnamedFile)
// has exactly them, so that they need not be set again: the umask leaves them
// all and they hold no set-id or sticky bit.
bool newFileKeeps(uint32_t permissions);

// Names of temporary items begin with this; the rest is six random letters and
// digits.
inline constexpr std::string_view tempPrefix = ".tarvex-copy-";

// True for a name of exactly that pattern: what a copy killed half-way may
// leave behind. Such an item is never copied, and a resolving run removes
// one that it meets in TO.
bool isTempName(std::string_view name);

// An item under a fresh temporary name in an open folder, removed when the
// guard is destroyed unless `commit` has renamed it to its final name. The
// folder must outlive the guard. A temporary that cannot be removed (its
// folder made append-only meanwhile) is kept in a list for the owner of the
// change to report (takeUnremovedTemporaries): it holds a whole copy and must
// not stay behind without a word.
class TempItem {
 public:
  TempItem(const Dir& dir, std::string name);
  TempItem(TempItem&& other) noexcept
      : dir_(std::exchange(other.dir_, nullptr)),
        name_(std::move(other.name_)),
        slot_(std::exchange(other.slot_, -1)) {}
  TempItem& operator=(TempItem&&) = delete;
  TempItem(const TempItem&) = delete;
  TempItem& operator=(const TempItem&) = delete;
  ~TempItem();
  const std::string& name() const { return name_; }

  // Renames the item to `finalName` in the same folder in one step, replacing
  // any item of that name but a folder; `path`, the final item's path, names
  // it in messages and fault matches.
  void commit(const std::string& finalName, const std::string& path);

 private:
  const Dir* dir_;
  std::string name_;
  int slot_;  // where a signal finds it (support/interrupt.h)
};

// The temporaries that could not be removed since the last call, each as the
// failure of its removal, in the order they failed.
std::vector<Failure> takeUnremovedTemporaries();

// A temporary file and the descriptor it is open for writing on.
struct TempFile {
  TempItem item;
  Fd fd;
};

// Creates an empty file of mode 0600 under a fresh temporary name in `dir`
// (O_CREAT | O_EXCL, so nothing that exists is ever opened). `path` is the
// item it is to replace, which names it in messages and fault matches.
TempFile createTempFile(const Dir& dir, const std::string& path);

// Creates an empty file without a name in `dir` (Linux: O_TMPFILE), open for
// writing, with the permission bits `permissions` less the umask and less any
// set-id or sticky bit (newFileKeeps tells whether it has them all). It is
// written and given its metadata through the descriptor, then its name, in
// one step, by nameFileAt. Until then nothing shows it, and whatever ends the
// run (a failure, a signal, kill -9, a power cut) leaves nothing behind: the
// system frees a file that has no name once it is closed, or at the next
// mount. Nothing, and no failure, where the system or the folder's file
// system cannot make one: the caller then writes under a temporary name.
// `path` is the item it is to become, which names it in messages and fault
// matches.
std::optional<Fd> createUnnamedFile(const Dir& dir, const std::string& path, uint32_t permissions);

// Gives the unnamed file open on `fd`, made in `dir`, the name `name` there,
// in one step; fails when anything of that name exists (EEXIST): nothing is
// ever replaced. A fault planned for Call::rename falls here too.
void nameFileAt(const Fd& fd, const Dir& dir, const std::string& name, const std::string& path);

// Creates a symlink holding `text` under a fresh temporary name in `dir`.
// `folderLink` asks for a folder link where links have kinds (Windows); a
// Linux link has none. `path` as for createTempFile.
TempItem createTempLink(const std::string& text, const Dir& dir, const std::string& path,
                        bool folderLink);

// --- Metadata ------------------------------------------------------------------

// The item a metadata call acts on, never through a symlink: the open file
// or folder `open` when there is one, else the entry `name` of folder `dir`.
// `path` names the item in messages and fault matches.
struct Target {
  const Fd* open = nullptr;
  const Dir* dir = nullptr;
  std::string name;
  std::string path;
};

inline Target fdTarget(const Fd& fd, std::string path) {
  return {&fd, nullptr, {}, std::move(path)};
}
inline Target folderTarget(const Dir& dir) {
  return {&dir.handle(), nullptr, {}, dir.path()};
}
inline Target entryTarget(const Dir& dir, std::string name, std::string path) {
  return {nullptr, &dir, std::move(name), std::move(path)};
}

// A time that setTimes leaves as it is.
inline constexpr Time kKeepTime{0, -1};

// Sets the access and modification times, to the nanosecond; either may be
// kKeepTime.
void setTimes(const Target& item, Time accessed, Time modified);

// Sets the permission bits. An entry reached by name must not be a symlink:
// Linux links have no permission bits and the call would reach the target.
void setPermissions(const Target& item, uint32_t permissions);

// Sets the owner and group.
void setOwner(const Target& item, uint32_t owner, uint32_t group);

// The names of the extended attributes; none on a file system without them.
std::vector<std::string> listXattrs(const Target& item);

// The value of extended attribute `name`, or nothing when it has gone.
std::optional<std::string> getXattr(const Target& item, const std::string& name);

// Sets extended attribute `name`, creating or replacing it.
void setXattr(const Target& item, const std::string& name, const std::string& value);

// --- Items by path (the resolution's single changes) ----------------------------

// The status of the item at `path`, not following a symlink, or nothing when
// there is no item there (ENOENT, or ENOTDIR for a folder part that is not
// one).
std::optional<Status> lstatIfAny(const std::string& path);

// Deletes the file or symlink at `path`, the link itself; a folder fails.
void removeFile(const std::string& path);

// The absolute path of the folder `path` with every symlink resolved, or
// nothing when it cannot be resolved.
std::optional<std::string> realPath(const std::string& path);

// Raises the soft limit of open descriptors to the hard limit: the walk holds
// two folders open per level of depth.
void allowManyOpenFolders();

// How many files and folders this process may hold open at once: the soft
// limit of descriptors; the largest number there is where the system sets
// none (Windows).
uint64_t openFilesLimit();

// --- Removal (the recursive removal works by open folders) ----------------------

// Opens the folder at `path` itself, never through a symlink: a link or any
// other item that is not a folder fails (ELOOP, ENOTDIR).
Dir openDirNoFollow(const std::string& path);

// Deletes the file or symlink `name` of `dir`, the link itself; a folder fails.
void unlinkAt(const Dir& dir, const std::string& name, const std::string& path);

// Removes the empty folder `name` of `dir`; a symlink fails (ENOTDIR).
void rmdirAt(const Dir& dir, const std::string& name, const std::string& path);

// Clears the read-only attribute of item `name` of `dir`, never through a
// link, and gives whether it had one: Windows refuses to delete an item
// that has it. Elsewhere an item's own permissions never stop its deletion
// (its folder's do), and there is nothing to clear: false, and nothing done.
bool clearReadOnlyAt(const Dir& dir, const std::string& name, const std::string& path);

// Removes the empty folder at `path`; a symlink fails (ENOTDIR).
void removeDir(const std::string& path);

// --- Text files (the additions log) ----------------------------------------------

// Creates a new empty file at `path` (0666 less the umask) and opens it for
// writing; fails when anything of that name exists, so nothing older is ever
// written into.
Fd createNewFile(const std::string& path);

// Appends `text` to the file `name` of `dir`, created (0666 less the umask)
// when missing and never through a symlink: one open, one write, one close.
void appendAt(const Dir& dir, const std::string& name, const std::string& path,
              std::string_view text);

// --- Fault injection for tests -------------------------------------------------

enum class Call {
  opendir,
  readdir,
  lstat,
  stat,
  readlink,
  open,
  read,
  fstat,
  access,
  write,
  copyrange,
  close,
  mkdir,
  create,
  symlink,
  rename,
  utimens,
  chmod,
  chown,
  xattr,
  unlink,
  rmdir,
  seek,
  truncate,
  clone,
  cached,     // dataInMemory: a planned error makes the data not in memory
  readahead,  // startReadingAt: a planned error makes it begin nothing
  any,        // in a Fault: a call of every kind but the two above
};

// One planned failure: the `nth` call of kind `call` whose path ends with
// `path` (at a separator; empty matches every path) fails with `err`, just as
// if the system had refused it. nth 0 fails every such call; a negative nth
// fails none and only counts them. For a call that moves bytes (copyrange),
// err kMovesNothing makes it move none and succeed, as some file systems do.
// A `hook` runs when the fault is due, before the call: it changes the world
// at a chosen moment (a source rewritten in the middle of its copy); with err
// 0 the call then goes ahead as usual.
inline constexpr int kMovesNothing = -1;

struct Fault {
  Call call;
  std::string path;
  int nth = 1;
  int err = 5;  // EIO
  std::function<void()> hook = {};
};

// Arms a set of faults until destroyed. The comparison's read-ahead threads
// consult the plan too, one call at a time: a fault whose count runs over
// several paths may then fall on another call than in a walk on one thread,
// while a fault pinned to one path falls on the same call either way.
class FaultGuard {
 public:
  explicit FaultGuard(std::vector<Fault> faults);
  ~FaultGuard();
  FaultGuard(const FaultGuard&) = delete;
  FaultGuard& operator=(const FaultGuard&) = delete;
  // How many calls failed because of this guard.
  int hits() const;
  // How many calls have matched the `index`-th fault so far.
  int seen(size_t index) const;
};

}  // namespace support::fs
