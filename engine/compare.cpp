#include "engine/compare.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "engine/itemtests.h"
#include "engine/pairread.h"
#include "engine/readahead.h"
#include "engine/trace.h"
#include "support/console.h"
#include "support/deepwalk.h"
#include "support/fixunicodedups.h"
#include "support/fs.h"
#include "support/platform.h"
#include "support/textform.h"

namespace engine {
namespace fs = support::fs;

namespace {

// Listings this short are searched directly; a hash set pays off above it.
constexpr size_t kLinearLimit = 12;

// Membership test of a name in one listing.
template <typename Names>
class NameSet {
 public:
  explicit NameSet(const Names& names) : names_(names) {
    if (names.size() > kLinearLimit) {
      set_.reserve(names.size());
      for (const auto& n : names) set_.insert(n);
    }
  }
  bool contains(std::string_view name) const {
    if (names_.size() > kLinearLimit) return set_.contains(name);
    for (const auto& n : names_) {
      if (n == name) return true;
    }
    return false;
  }

 private:
  const Names& names_;
  std::unordered_set<std::string_view> set_;
};

template <typename Names>
std::vector<const typename Names::value_type*> select(const Names& seq1, const Names& seq2,
                                                      bool wanted) {
  std::vector<const typename Names::value_type*> out;
  out.reserve(seq1.size());
  if (seq1 == seq2) {  // the usual case of an unchanged folder listed alike
    if (wanted) {
      for (const auto& n : seq1) out.push_back(&n);
    }
    return out;
  }
  const NameSet<Names> inseq2(seq2);
  for (const auto& n : seq1) {
    if (inseq2.contains(n) == wanted) out.push_back(&n);
  }
  return out;
}

// Read-ahead threads for a walk: none when descriptors are scarce (each
// folder pair read ahead holds four open while it waits).
int workerCount() {
  return fs::openFilesLimit() < 256 ? 0 : kDefaultWorkers;
}

// One folder pair on the walk's stack.
struct Frame {
  fs::LevelFolders<2> folders = {};  // FROM's and TO's, while open
  FolderIndex folder = kNoFolder;    // in the folder table, once a difference needs it
  PairListing pair = {};
  bool plainfrom = true, plainto = true;  // the pair's paths hold no control character
  size_t next = 0;                        // the next common item to compare
  fs::Time modifiedfrom = {};             // FROM's folder's, as read in its parent (or the root)
  WalkOrder order = {};                   // the pair's place in the walk
  Spawned children = {};                  // sub-folder pairs handed to the read-ahead threads
};

constexpr size_t kFrom = 0, kTo = 1;

// The walk: its own stack of folder pairs, depth first in FROM listing order.
// Only this thread prints and records; read-ahead threads fill in listings.
class Walk {
 public:
  Walk(RunState& state, TreeDifferences& diffs, const CompareOptions& options, int workers)
      : state_(state),
        diffs_(diffs),
        options_(options),
        pool_(workers, {options.skipcruft, nullptr}) {}

  void run(const std::string& dirfrom, const std::string& dirto,
           const std::vector<std::string>& skips) {
    plainfrom_ = !support::hasControlChar(dirfrom);
    plainto_ = !support::hasControlChar(dirto);
    printProgress(dirfrom, dirto);
    Frame root = frameOf(readRootPair(dirfrom, dirto, {options_.skipcruft, &skips}), {}, {});
    report(walk_.start(std::move(root), {dirfrom, dirto}));
    while (!walk_.empty()) {
      support::checkOutput();  // nobody learns what a walk finds once its output fails
      step();
    }
  }

 private:
  // The line for each folder pair entered, built in a buffer kept for it. A
  // path is checked for control characters one name at a time, as the walk
  // goes down, not whole for every line.
  void printProgress(const std::string& pathfrom, const std::string& pathto) {
    trace(2, "--------------------");
    line_ = "comparing [";
    appendPath(pathfrom, plainfrom_);
    line_ += "] [";
    appendPath(pathto, plainto_);
    line_ += ']';
    trace(1, line_);
  }

  void appendPath(const std::string& path, bool plain) {
    if (plain) {
      line_ += path;
    } else {
      line_ += support::shownView(path, dirRoom_);
    }
  }

  // Compares the next common item of the deepest pair, or leaves the pair.
  void step() {
    Frame& f = walk_.top();
    if (f.next == f.pair.common.size()) {
      leave();
      return;
    }
    const size_t k = f.next++;
    if (f.pair.failure && f.pair.failedAt == k) throw *f.pair.failure;
    const std::string_view name = f.pair.from.list.names[f.pair.common[k]];
    const std::string_view namefrom = support::onDiskName(f.pair.from.list, name);
    const std::string_view nameto = support::onDiskName(f.pair.to.list, name);
    const ItemStatus& statfrom = f.pair.statfrom[k];
    const ItemStatus& statto = f.pair.statto[k];
    std::string_view why;
    if (statfrom.kind == fs::Kind::link && statto.kind == fs::Kind::link) {
      ensureOpen();
      why = comparelinks(namefrom, nameto, walk_.dir(kFrom), walk_.dir(kTo), statfrom, statto,
                         state_);
    } else if (statfrom.kind == fs::Kind::file && statto.kind == fs::Kind::file) {
      ensureOpen();
      why = comparefiles(namefrom, nameto, walk_.dir(kFrom), walk_.dir(kTo), statfrom, statto,
                         state_, options_.dopeek);
    } else if (statfrom.kind == fs::Kind::folder && statto.kind == fs::Kind::folder) {
      descend(k, std::string(namefrom), std::string(nameto));
    } else {
      diffs_.mixes.push_back({folderOf(), std::string(namefrom), std::string(nameto)});
    }
    if (!why.empty()) {
      diffs_.diffs.push_back({folderOf(), std::string(namefrom),
                              nameto == namefrom ? std::string() : std::string(nameto), why,
                              statfrom.kind});
      if (options_.stamps == Stamps::keep)
        diffs_.stamps.push_back({statfrom.stamp(), statto.stamp()});
    }
  }

  // A folder that is the root of a mount is walked only when the tree mounted
  // there is neither FROM nor TO, nor in them, nor holds them: a tree walked
  // into itself would never end, and its changes would reach the other tree.
  void checkMounts(const ItemStatus& statfrom, const ItemStatus& statto,
                   const std::string& namefrom, const std::string& nameto) {
    if (!statfrom.mountRoot && !statto.mountRoot) return;
    ensureOpen();
    if (statfrom.mountRoot) {
      fs::checkMount(walk_.dir(kFrom), namefrom, fs::joinPath(walk_.path(kFrom), namefrom));
    }
    if (statto.mountRoot) {
      fs::checkMount(walk_.dir(kTo), nameto, fs::joinPath(walk_.path(kTo), nameto));
    }
  }

  // Walks into the common sub-folder pair of item `k` of the deepest pair.
  void descend(size_t k, std::string namefrom, std::string nameto) {
    Frame& f = walk_.top();
    checkMounts(f.pair.statfrom[k], f.pair.statto[k], namefrom, nameto);
    std::string pathfrom = fs::joinPath(walk_.path(kFrom), namefrom);
    std::string pathto = fs::joinPath(walk_.path(kTo), nameto);
    plainfrom_ = f.plainfrom && !support::hasControlChar(namefrom);
    plainto_ = f.plainto && !support::hasControlChar(nameto);
    printProgress(pathfrom, pathto);
    std::shared_ptr<PairJob> job;
    if (!f.children.jobs.empty() && f.children.jobs.front().item == k) {
      job = std::move(f.children.jobs.front().job);
      f.children.jobs.erase(f.children.jobs.begin());
    } else {
      ensureOpen();
    }
    PairListing pair =
        job ? pool_.take(*job)
            : readSubPair(walk_.dir(kFrom), walk_.dir(kTo), namefrom, nameto, std::move(pathfrom),
                          std::move(pathto), f.pair.statfrom[k].id, f.pair.statto[k].id,
                          {options_.skipcruft, nullptr}, pool_.spare());
    pool_.topUp(f.pair, f.folders.dir[kFrom], f.folders.dir[kTo], f.order, f.children);
    Frame sub = frameOf(std::move(pair), std::move(namefrom), std::move(nameto));
    sub.modifiedfrom = f.pair.statfrom[k].modified;
    if (job) {
      sub.order = std::move(job->order);
      sub.children = std::move(job->children);
    } else {
      sub.order.reserve(f.order.size() + 1);
      sub.order = f.order;
      sub.order.push_back(static_cast<uint32_t>(k));
    }
    report(walk_.enter(std::move(sub), [this](size_t level) { closed(level); }));
  }

  // A frame for a read pair, its folders taken from the reading; a pair that
  // could not be opened or listed ends the walk here.
  Frame frameOf(PairListing&& pair, std::string namefrom, std::string nameto) {
    if (pair.failure && pair.failedAt == PairListing::kEntered) throw *pair.failure;
    Frame f{.pair = std::move(pair)};
    f.folders.dir = {std::move(f.pair.from.dir), std::move(f.pair.to.dir)};
    f.folders.id = {f.pair.from.id, f.pair.to.id};
    f.folders.name = {std::move(namefrom), std::move(nameto)};
    f.modifiedfrom = f.pair.from.modified;
    f.plainfrom = plainfrom_;
    f.plainto = plainto_;
    return f;
  }

  // Reports what the listings of the pair just entered hold.
  void report(Frame& f) {
    pool_.topUp(f.pair, f.folders.dir[kFrom], f.folders.dir[kTo], f.order, f.children);
    const std::string& pathfrom = walk_.path(kFrom);
    const std::string& pathto = walk_.path(kTo);
    // Normalisation lines come after both listings are read: a pair whose TO
    // listing fails prints none.
    if (!options_.quiet) {
      for (const support::ChangedName& c : f.pair.from.list.normalized)
        printNormalized(c, pathfrom);
      for (const support::ChangedName& c : f.pair.to.list.normalized) printNormalized(c, pathto);
    }
    for (const std::string& path : f.pair.excluded) trace(1, "excluding", support::shownPath(path));
    ++state_.countcompare.folders;
    if (!f.pair.uniquefrom.empty()) {
      diffs_.uniques.from.push_back({folderOf(), std::move(f.pair.uniquefrom)});
    }
    if (!f.pair.uniqueto.empty()) {
      diffs_.uniques.to.push_back({folderOf(), std::move(f.pair.uniqueto)});
    }
    if (!f.pair.leftovers.empty()) {
      diffs_.leftovers.push_back({folderOf(), std::move(f.pair.leftovers)});
    }
    trace(2, "comparing common names");
  }

  void printNormalized(const support::ChangedName& c, const std::string& dir) {
    support::_print({"--Unicode normalized for name:", support::shownView(c.ondisk, nameRoom_),
                     "in:", support::shownView(dir, dirRoom_)});
  }

  // Leaves the deepest pair; its store goes back for a later pair.
  void leave() {
    std::unique_ptr<support::NameStore> store = std::move(walk_.top().pair.store);
    walk_.leave();
    pool_.recycle(std::move(store));
  }

  // The deepest pair's place in the folder table, where it and the pairs
  // above it are added the first time a difference needs them.
  FolderIndex folderOf() {
    size_t level = walk_.size() - 1;
    while (level > 0 && walk_[level].folder == kNoFolder) --level;
    if (walk_[level].folder == kNoFolder) {
      const fs::LevelFolders<2>& root = walk_[0].folders;
      walk_[0].folder = diffs_.folders.add({kNoFolder, walk_.pathOf(0, kFrom), walk_.pathOf(0, kTo),
                                            *root.id[kFrom], *root.id[kTo], walk_[0].modifiedfrom});
    }
    for (++level; level < walk_.size(); ++level) {
      const fs::LevelFolders<2>& f = walk_[level].folders;
      walk_[level].folder = diffs_.folders.add(
          {walk_[level - 1].folder, f.name[kFrom], f.name[kTo], *f.id[kFrom], *f.id[kTo],
           walk_[level].modifiedfrom});
    }
    return walk_.top().folder;
  }

  // A level whose folders were closed: the sub-folder pairs no worker has
  // begun let go of them too, and are read by the walk when it gets there.
  void closed(size_t level) { pool_.withdraw(walk_[level].children); }

  void ensureOpen() {
    walk_.ensureOpen([this](size_t level) { closed(level); });
  }

  RunState& state_;
  TreeDifferences& diffs_;
  const CompareOptions& options_;
  fs::DeepWalk<Frame, 2> walk_{"compared"};
  bool plainfrom_ = true, plainto_ = true;  // the paths being printed hold no control character
  std::string line_;                        // the progress line being printed
  std::string nameRoom_, dirRoom_;          // quoted forms of a name and a path being printed
  ReadAhead pool_;                          // last: its threads stop before the stack goes
};

}  // namespace

template <typename Names>
std::vector<const typename Names::value_type*> intersect(const Names& seq1, const Names& seq2) {
  return select(seq1, seq2, true);
}

template <typename Names>
std::vector<const typename Names::value_type*> difference(const Names& seq1, const Names& seq2) {
  return select(seq1, seq2, false);
}

template std::vector<const std::string*> intersect(const std::vector<std::string>&,
                                                   const std::vector<std::string>&);
template std::vector<const std::string*> difference(const std::vector<std::string>&,
                                                    const std::vector<std::string>&);
template std::vector<const std::string_view*> difference(const support::NameViews&,
                                                         const support::NameViews&);

void comparetrees(RunState& state, const std::string& dirfrom, const std::string& dirto,
                  TreeDifferences& diffs, const CompareOptions& options,
                  const std::vector<std::string>& skips) {
  comparetrees(state, dirfrom, dirto, diffs, options, skips, workerCount());
}

void comparetrees(RunState& state, const std::string& dirfrom, const std::string& dirto,
                  TreeDifferences& diffs, const CompareOptions& options,
                  const std::vector<std::string>& skips, int workers) {
  Walk(state, diffs, options, workers).run(dirfrom, dirto, skips);
}

}  // namespace engine
