#include "engine/compare.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include "engine/itemtests.h"
#include "engine/trace.h"
#include "support/fixunicodedups.h"
#include "support/fs.h"
#include "support/skipcruft.h"

namespace engine {
namespace fs = support::fs;

namespace {

// One side of a folder pair: its listing in normalised form and the map back
// to the on-disk names.
struct Side {
  std::vector<std::string> names;
  support::OnDiskNames ondisk;
};

// Listings this short are searched directly; a hash set pays off above it.
constexpr size_t kLinearLimit = 12;

// Membership test of a name in one listing.
class NameSet {
 public:
  explicit NameSet(const std::vector<std::string>& names) : names_(names) {
    if (names.size() > kLinearLimit) {
      set_.reserve(names.size());
      for (const std::string& n : names) set_.insert(n);
    }
  }
  bool contains(std::string_view name) const {
    if (names_.size() > kLinearLimit) return set_.contains(name);
    for (const std::string& n : names_) {
      if (n == name) return true;
    }
    return false;
  }

 private:
  const std::vector<std::string>& names_;
  std::unordered_set<std::string_view> set_;
};

std::vector<const std::string*> select(const std::vector<std::string>& seq1,
                                       const std::vector<std::string>& seq2, bool wanted) {
  std::vector<const std::string*> out;
  out.reserve(seq1.size());
  if (seq1 == seq2) {  // the usual case of an unchanged folder listed alike
    if (wanted) {
      for (const std::string& n : seq1) out.push_back(&n);
    }
    return out;
  }
  const NameSet inseq2(seq2);
  for (const std::string& n : seq1) {
    if (inseq2.contains(n) == wanted) out.push_back(&n);
  }
  return out;
}

void readSide(fs::Dir& dir, Side& side, const CompareOptions& options) {
  fs::listNames(dir, side.names);
  support::normalizeUnicodeFilenames(side.names, dir.path(),
                                     options.quiet ? support::silentTracer : support::consoleTracer,
                                     side.ondisk);
}

// Removes the first occurrence of `skip` from one side's listing, saying so.
void excludeskip(const fs::Dir& dir, Side& side, const std::string& skip) {
  auto it = std::find(side.names.begin(), side.names.end(), skip);
  if (it == side.names.end()) return;
  trace(1, "excluding", fs::joinPath(dir.path(), support::onDiskName(side.ondisk, *it)));
  side.names.erase(it);
}

// Takes the skip names out of both listings: each name from FROM, then TO.
void excludeskips(const fs::Dir& from, const fs::Dir& to, Side& sfrom, Side& sto,
                  const std::vector<std::string>& skips) {
  for (const std::string& skip : skips) {
    excludeskip(from, sfrom, skip);
    excludeskip(to, sto, skip);
  }
}

std::vector<std::string> onDiskNames(const std::vector<const std::string*>& names,
                                     const support::OnDiskNames& ondisk) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string* n : names) out.push_back(support::onDiskName(ondisk, *n));
  return out;
}

// Counts the folder pair, records its unique names, and gives its common
// names in FROM listing order; one pass over FROM's listing sorts each name
// into common or unique.
std::vector<const std::string*> comparedirs(const fs::Dir& from, const fs::Dir& to,
                                            const Side& sfrom, const Side& sto, Uniques& uniques) {
  countcompare.raise("folders");
  std::vector<const std::string*> common;
  common.reserve(sfrom.names.size());
  if (sfrom.names == sto.names) {  // the usual case: an unchanged folder listed alike
    for (const std::string& n : sfrom.names) common.push_back(&n);
    return common;
  }
  const NameSet into(sto.names);
  std::vector<const std::string*> uniquefroms;
  for (const std::string& n : sfrom.names) (into.contains(n) ? common : uniquefroms).push_back(&n);
  const std::vector<const std::string*> uniquetos = difference(sto.names, sfrom.names);
  if (!uniquefroms.empty()) {
    uniques.from.push_back({onDiskNames(uniquefroms, sfrom.ondisk), from.path(), to.path()});
  }
  if (!uniquetos.empty()) {
    uniques.to.push_back({onDiskNames(uniquetos, sto.ondisk), from.path(), to.path()});
  }
  return common;
}

void comparePair(const fs::Dir& from, const fs::Dir& to, Side& sfrom, Side& sto,
                 TreeDifferences& diffs, const CompareOptions& options,
                 const std::vector<std::string>& skips);

void printProgress(const std::string& dirfrom, const std::string& dirto) {
  trace(2, "--------------------");
  trace(1, "comparing [" + dirfrom + "] [" + dirto + "]");
}

// Walks the common sub-folder pair `namefrom`/`nameto` of `from` and `to`.
void compareSubfolders(const fs::Dir& from, const fs::Dir& to, const std::string& namefrom,
                       const std::string& nameto, TreeDifferences& diffs,
                       const CompareOptions& options) {
  std::string pathfrom = fs::joinPath(from.path(), namefrom);
  std::string pathto = fs::joinPath(to.path(), nameto);
  printProgress(pathfrom, pathto);
  fs::Dir subfrom = fs::openDirAt(from, namefrom, std::move(pathfrom));
  Side sfrom;
  readSide(subfrom, sfrom, options);
  fs::Dir subto = fs::openDirAt(to, nameto, std::move(pathto));
  Side sto;
  readSide(subto, sto, options);
  comparePair(subfrom, subto, sfrom, sto, diffs, options, {});
}

void compareCommon(const fs::Dir& from, const fs::Dir& to, const Side& sfrom, const Side& sto,
                   const std::vector<const std::string*>& common, TreeDifferences& diffs,
                   const CompareOptions& options) {
  for (const std::string* name : common) {
    const std::string& namefrom = support::onDiskName(sfrom.ondisk, *name);
    const std::string& nameto = support::onDiskName(sto.ondisk, *name);
    const struct stat statfrom = fs::lstatAt(from, namefrom);
    const struct stat statto = fs::lstatAt(to, nameto);
    const mode_t kindfrom = statfrom.st_mode & S_IFMT;
    const mode_t kindto = statto.st_mode & S_IFMT;
    if (kindfrom == S_IFLNK && kindto == S_IFLNK) {
      comparelinks(namefrom, nameto, from, to, statfrom, statto, diffs.diffs);
    } else if (kindfrom == S_IFREG && kindto == S_IFREG) {
      comparefiles(namefrom, nameto, from, to, statfrom, statto, diffs.diffs, options.dopeek);
    } else if (kindfrom == S_IFDIR && kindto == S_IFDIR) {
      compareSubfolders(from, to, namefrom, nameto, diffs, options);
    } else {
      diffs.mixes.push_back({namefrom, nameto, from.path(), to.path()});
    }
  }
}

// Compares one folder pair whose listings have been read.
void comparePair(const fs::Dir& from, const fs::Dir& to, Side& sfrom, Side& sto,
                 TreeDifferences& diffs, const CompareOptions& options,
                 const std::vector<std::string>& skips) {
  excludeskips(from, to, sfrom, sto, skips);
  if (options.skipcruft) {
    support::filterCruftNames(sfrom.names);
    support::filterCruftNames(sto.names);
  }
  const std::vector<const std::string*> common = comparedirs(from, to, sfrom, sto, diffs.uniques);
  trace(2, "comparing common names");
  compareCommon(from, to, sfrom, sto, common, diffs, options);
}

}  // namespace

std::vector<const std::string*> intersect(const std::vector<std::string>& seq1,
                                          const std::vector<std::string>& seq2) {
  return select(seq1, seq2, true);
}

std::vector<const std::string*> difference(const std::vector<std::string>& seq1,
                                           const std::vector<std::string>& seq2) {
  return select(seq1, seq2, false);
}

void comparetrees(const std::string& dirfrom, const std::string& dirto, TreeDifferences& diffs,
                  const CompareOptions& options, const std::vector<std::string>& skips) {
  printProgress(dirfrom, dirto);
  fs::Dir from = fs::openDir(dirfrom);
  Side sfrom;
  readSide(from, sfrom, options);
  fs::Dir to = fs::openDir(dirto);
  Side sto;
  readSide(to, sto, options);
  comparePair(from, to, sfrom, sto, diffs, options, skips);
}

}  // namespace engine
