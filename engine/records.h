// Difference records and run counters: the one result of a comparison, read
// by the report, the resolution and the summary, and the run's tallies.
//
// A record holds its own names and the folder pair it lies in, an index into
// the comparison's folder table; the table holds each folder pair that holds
// a difference once, by its names in its parent pair and its identities. So a
// run with many differences in few folders keeps each folder's path once, and
// the resolution reaches each folder from its parent by name, as the walk
// did. Paths are built from the table only to be printed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/fs.h"

namespace engine {

// Why-codes of a DiffRecord: the first item test that found a difference.
inline constexpr std::string_view kModtime = "modtime";
inline constexpr std::string_view kFilesize = "filesize";
inline constexpr std::string_view kStartbytes = "startbytes";
inline constexpr std::string_view kStopbytes = "stopbytes";
inline constexpr std::string_view kLinkpaths = "linkpaths";

// The two trees.
enum class Side { from, to };

// An index into the folder table.
using FolderIndex = uint32_t;
inline constexpr FolderIndex kNoFolder = UINT32_MAX;

// A folder pair of the walk: the sub-folder pair named `namefrom`/`nameto` of
// the pair `parent`, or, without a parent, a pair of roots whose names are
// their whole paths. The identities are those the walk read, which a folder
// reached again must have.
struct FolderPair {
  FolderIndex parent = kNoFolder;
  std::string namefrom, nameto;
  support::fs::FileId idfrom, idto;
  // FROM's folder's modification time as compared, which TO's folder takes
  // after its entries change.
  support::fs::Time modifiedfrom = {};

  const std::string& name(Side side) const { return side == Side::from ? namefrom : nameto; }
  const support::fs::FileId& id(Side side) const { return side == Side::from ? idfrom : idto; }
};

// The folder pairs of one comparison, each a parent before its sub-folders.
class FolderTable {
 public:
  FolderIndex add(FolderPair pair);
  const FolderPair& operator[](FolderIndex index) const { return pairs_[index]; }
  size_t size() const { return pairs_.size(); }

  // The path of folder pair `index` on `side`: its root's path and the names
  // below it, joined by the host separator.
  std::string path(FolderIndex index, Side side) const;
  void appendPath(FolderIndex index, Side side, std::string& out) const;

  // The names from the pair's root down to it on `side`, the root's path
  // left out.
  std::vector<std::string> namesBelowRoot(FolderIndex index, Side side) const;

 private:
  std::vector<FolderPair> pairs_;
};

// A same-named pair of files, or of symlinks, that differ. Names are on-disk
// spellings; they differ only when the two sides spell the name in different
// Unicode normal forms (or, on a TO that ignores case, in letter case). TO's
// spelling is kept only when it differs: a million records hold a million
// names, not two.
struct DiffRecord {
  FolderIndex folder = kNoFolder;
  std::string namefrom;
  std::string spelledto;  // TO's name when spelled otherwise, else empty
  std::string_view why;
  support::fs::Kind kind = support::fs::Kind::file;  // of both: files or symlinks

  const std::string& nameto() const { return spelledto.empty() ? namefrom : spelledto; }
};

// What the walk read of the two files of a DiffRecord.
struct DiffStamps {
  support::fs::Stamp from, to;
};

// The names of one folder pair that only one side has, in that side's listing
// order and on-disk spelling; never empty.
struct UniqueGroup {
  FolderIndex folder = kNoFolder;
  std::vector<std::string> names;
};

// A same-named pair whose kinds differ, or that holds an item of another kind
// (pipe, socket, device).
struct MixRecord {
  FolderIndex folder = kNoFolder;
  std::string namefrom;
  std::string nameto;
};

struct Uniques {
  std::vector<UniqueGroup> from;  // names only FROM has
  std::vector<UniqueGroup> to;    // names only TO has
};

// The whole result of one comparison, in walk order; filled only by the
// comparison, read-only afterwards.
struct TreeDifferences {
  FolderTable folders;
  std::vector<DiffRecord> diffs;
  // For a resolving run, what the walk read of each record's two files (the
  // same index as in `diffs`), so that the resolution need not read them
  // again; empty otherwise.
  std::vector<DiffStamps> stamps;
  Uniques uniques;
  std::vector<MixRecord> mixes;
  // TO's temporaries of copies killed half-way, per folder pair: left out of
  // the comparison and of the report, removed by a resolving run. FROM's are
  // left out and never copied.
  std::vector<UniqueGroup> leftovers;

  // The paths of a record's folder pair.
  std::string dirfrom(FolderIndex folder) const { return folders.path(folder, Side::from); }
  std::string dirto(FolderIndex folder) const { return folders.path(folder, Side::to); }
};

// What a comparison compared: same-named file pairs, folder pairs (the roots
// included) and same-named symlink pairs.
struct CompareCounts {
  long long files = 0;
  long long folders = 0;
  long long symlinks = 0;
  // "files: N, folders: N, symlinks: N".
  std::string text() const;
};

// What the resolution changed in TO, by the kind of the item changed and
// the change.
enum class Changed { files, folders };
enum class Change { created, deleted, replaced };

class ResolveCounts {
 public:
  long long& operator()(Changed item, Change change) { return sums_[index(item)][index(change)]; }
  long long operator()(Changed item, Change change) const {
    return sums_[index(item)][index(change)];
  }
  // Two lines: "files   => created: N, deleted: N, replaced: N", then the
  // same for folders.
  std::string text() const;

 private:
  template <typename E>
  static size_t index(E e) {
    return static_cast<size_t>(e);
  }
  long long sums_[2][3] = {};
};

}  // namespace engine
