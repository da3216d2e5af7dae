// The tree copier: file, symlink and metadata copies, and whole folders.
//
// A symlink is always copied as a symlink holding the same target text, never
// followed: a tree with links inside it does not grow copies of the linked
// data, and a link whose target is missing is copied too. A copy carries its
// source's metadata, above all its modification time, so that the next
// comparison finds the copy the same as its source.
//
// A copy never leaves a damaged item at its destination. The new file or
// link is made under a temporary name in the destination's folder (a hidden
// ".tarvex-copy-XXXXXX", created exclusively, mode 0600), its content and
// metadata are put in place there, and only then is it renamed over the
// destination in one step. When anything fails the temporary item is removed
// and the destination stays exactly as it was. It follows that:
//  - a symlink at the destination of a file copy is replaced by the file,
//    never written through;
//  - a file is replaced whatever its own permission bits, as a removal and a
//    new file would be: what guards it is its folder, which must be writable,
//    as for any new item; a folder is never replaced by a file, and a
//    symlink copy replaces any item but a folder;
//  - the copy is a new file: hard links to the old one keep the old content;
//    in a sticky folder (/tmp) a file of another owner cannot be replaced.
//
// A file copied where nothing stands (a new FROM file, everything inside a
// folder the copy has just made) needs neither: where the file system has
// unnamed files (Linux: O_TMPFILE on ext4, XFS, btrfs, tmpfs), the copy is
// written as one, given its content and metadata through its descriptor,
// and then its name in one step that replaces nothing (an item that took the
// name meanwhile makes the copy fail and stays). Until then no name shows it,
// and a run killed at any moment leaves nothing: the system frees it. Where
// there are none (FAT, exFAT, Windows), the temporary is used as above.
//    When the old file belonged to another owner or group, the copy gets
//    them back where the running user may give them (as root).
//
// One exception: when the folder refuses the temporary file (EACCES, EPERM)
// and a regular file stands at the destination, the copy is written into
// that file in place (it is opened for writing, which its permission bits
// must allow, cut to nothing, written, and given the source's metadata; its
// times only by its owner or root). The file keeps its inode, owner and hard
// links; a failure half-way through its content leaves it empty and dated at
// the epoch, so that the next comparison finds it differs.
//
// A source is read through one descriptor, opened without waiting (a pipe
// put in a file's place is refused, never read) and checked to be a regular
// file. When its size, modification time or change time differ after the
// copy from what they were at the open, it was written to meanwhile: the
// copy is discarded ("FROM file changed while it was copied") and the
// destination keeps its old item (a copy written in place is left empty and
// dated at the epoch, as above), and the next comparison copies it again.
//
// Holes stay holes: a source that takes fewer blocks than its size needs has
// only its data copied, each piece to its own offset, and the copy takes as
// little room as the source.
//
// A run killed half-way through a copy can leave a ".tarvex-copy-XXXXXX" item
// behind. Names of exactly that pattern are never copied out of a source
// folder, are left out of every comparison, and a resolving run removes the
// ones it meets in TO with the line "removed the leftover of an interrupted
// copy,".
//
// Callers pass paths without the long-path gate: the file-system layer puts
// every whole path through FWP, and items inside a folder are reached by
// name relative to the open folder. Messages show the paths as the caller
// gave them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "support/fs.h"

namespace copier {

// Whether a copy carries its source's metadata (times, attributes,
// permission bits), or the destination keeps what a new or replaced file has.
enum class Metadata { copy, leave };

// What the items of a metadata copy are: files, or both symlinks (acted on
// as the links themselves).
enum class ItemsAre { files, links };

// What a failure inside a tree copy does: skip that item and go on (the
// resolution wants as much of a folder as it can get), or stop the whole copy
// (a save must never be half made and then trusted).
enum class OnFailure { skipItem, stopCopy };

// Whether a tree copy leaves cruft names out.
enum class Cruft { copy, leaveOut };

// What the caller read of the two items of a copy before, so that the copy
// need not read their statuses again: the source's kind, and the item at the
// destination (one, none, or not known). With the source's stamp, a regular
// file is opened without a status read: the one read after its content is
// copied checks that it is still the file stamped, unchanged, and gives the
// metadata; the copy fails otherwise, leaving the destination as it was.
// That status is also put in `fromSeen`, when given, for a caller that acts
// on the source next.
struct CopyKnown {
  std::optional<support::fs::Kind> fromKind = std::nullopt;
  enum class To { unknown, absent, present } to = To::unknown;
  support::fs::Status toStatus = {};  // when present
  std::optional<support::fs::Stamp> fromStamp = std::nullopt;
  support::fs::Status* fromSeen = nullptr;
};

// A file of at most this many bytes is read whole and written in one piece,
// when the kernel cannot copy it itself.
inline constexpr size_t maxfileload = 1000000;
// The chunk size for larger files.
inline constexpr size_t blksize = 512000;

// What a tree copy copied. The folder given as the source is not counted;
// each sub-folder counts once, after all of its content was copied; a link
// counts as a symlink whatever it points to.
struct CopyTallies {
  int files = 0;
  int folders = 0;
  int symlinks = 0;

  CopyTallies& operator+=(const CopyTallies& other) {
    files += other.files;
    folders += other.folders;
    symlinks += other.symlinks;
    return *this;
  }
  bool operator==(const CopyTallies&) const = default;
};

// Copies the regular file or symlink `pathFrom` to `pathTo`, which may or may
// not exist; a symlink goes to copylink. Returns true when a symlink was
// copied. The content is copied by the kernel where it can (sharing blocks on
// file systems that have reflinks), else read and written: a file of at most
// `loadmax` bytes in one read and one write (one per piece of data of a file
// with holes), a larger one in chunks of blksize bytes. With Metadata::copy
// the copy then gets the source's metadata (copyinfo); with Metadata::leave,
// the permission bits of the file it replaces, or those of a new file.
// Failures go to the caller.
bool copyfile(const std::string& pathFrom, const std::string& pathTo, size_t loadmax = maxfileload,
              Metadata metadata = Metadata::copy);

// The same for item `fromName` of the open folder `fromDir` and item `toName`
// of `toDir`, reached by name and never through a symlink; the paths name them
// in messages. The resolution and the backup store copy this way, telling
// what they read of the two items already in `known`. What is known is not
// trusted beyond what it saves: a source opened is checked to be a regular
// file, and a source that changed since is refused.
bool copyfile(const support::fs::Dir& fromDir, const std::string& fromName,
              const std::string& pathFrom, const support::fs::Dir& toDir, const std::string& toName,
              const std::string& pathTo, const CopyKnown& known = {});

// Recreates the symlink `pathFrom` at `pathTo` with exactly its target text,
// relative or absolute, neither tested nor resolved, replacing whatever item
// but a folder is there (a folder makes the copy fail and stays). Prints
// "propagating symlink" and `pathFrom` first, always. Fails when `pathFrom`
// is not a symlink (it changed since the caller looked).
void copylink(const std::string& pathFrom, const std::string& pathTo,
              Metadata metadata = Metadata::copy);

// Copies the metadata of `pathFrom` onto `pathTo`, acting on the links
// themselves when both are symlinks (ItemsAre::links), in this order: the
// access and modification times to the nanosecond (never for a link on
// Windows, which keeps the time it was made); the extended attributes, leaving
// out those that the destination cannot hold or the user may not set; the
// permission bits (not for links: Linux links have none). Linux has no file
// flags that a copy carries. On macOS a link's metadata is copied twice:
// exFAT drives often take a link's time only at the second attempt. A
// failure with EINVAL is ignored and the remaining steps skipped (a Mac file
// system's attributes copied to FAT); any other failure goes to the caller.
void copyinfo(const std::string& pathFrom, const std::string& pathTo,
              ItemsAre items = ItemsAre::files);

// Copies the content of folder `dirFrom`, and everything below it, into the
// existing folder `dirTo`, in listing order; with Cruft::leaveOut, cruft
// names are left out silently. Files and links go through copyfile, sub-folders are
// created (failing if they exist) and filled depth-first. Every folder filled
// gets its source's times after its content: "Could not propagate
// source-folder times: ignored" when that fails, which is no error.
//
// A failing file or link prints "**Error copying <from> to <to> --skipped",
// a failing sub-folder (its creation, its listing or anything inside it with
// OnFailure::stopCopy) "**Error creating <to> --skipped", each followed by
// the failure's detail line, and sets `errorsReported` (never cleared: the
// run summary reads it). With OnFailure::skipItem the copy goes on with the
// next name; with OnFailure::stopCopy the failure is passed on, so each
// enclosing level reports its own sub-folder before the failure reaches the
// caller. An item of another kind (pipe, socket, device,
// or one that vanished after the listing) prints "**Unsupported file type not copied: <from>" and
// is skipped in either mode. A top folder that cannot be listed fails to the
// caller with no report.
//
// Workers beside the calling thread (one a core, at most four) copy the
// files of 256 KiB or more of the folder in hand (then of the folders above
// it) ahead of the walk, at most 16 items ahead (copyahead.h); smaller items
// cost less than handing them to another thread and back, and the calling
// thread copies them itself. It names or renames each copy into place,
// counts it and prints its lines in listing order, so that the output, the
// failures and the changes come in the order of a copy on one thread.
//
// Where the sources are not in memory (a cold drive: the walk looks at one
// small file in sixteen), one more thread asks the system to begin reading
// the small files ahead of the walk in its folder, at most 64 names ahead,
// so that the drive serves them together rather than one read after the
// other (sourceread.h); it reads and changes nothing itself, and stops
// after 1024 small files found in memory.
CopyTallies copytree(const std::string& dirFrom, const std::string& dirTo, bool& errorsReported,
                     OnFailure onFailure = OnFailure::skipItem, Cruft cruft = Cruft::copy);

// The same for the folder `fromName` of the open folder `fromHolder`, copied
// into the new folder `toName` of `toHolder`, made here first (nothing of
// that name may be there); the paths name both in messages.
CopyTallies copytreeAt(const support::fs::Dir& fromHolder, const std::string& fromName,
                       const std::string& fromPath, const support::fs::Dir& toHolder,
                       const std::string& toName, const std::string& toPath, bool& errorsReported,
                       OnFailure onFailure, Cruft cruft);

// The size of each read of a file of `size` bytes copied by reading and
// writing: the whole file when it has at most `loadmax` bytes, else blksize.
size_t chunkSize(int64_t size, size_t loadmax = maxfileload);

}  // namespace copier
