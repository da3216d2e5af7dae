#include "engine/compare.h"

#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "engine/itemtests.h"
#include "engine/pairread.h"
#include "engine/readahead.h"
#include "engine/trace.h"
#include "support/console.h"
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
  struct rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur < 256) return 0;
  return kDefaultWorkers;
}

// One folder pair on the walk's stack.
struct Frame {
  PairListing pair;
  std::string namefrom, nameto;           // on-disk names in the parent pair; empty for the roots
  size_t lenfrom = 0, lento = 0;          // length of the pair's paths in the walk's path texts
  bool plainfrom = true, plainto = true;  // the pair's paths hold no control character
  size_t next = 0;                        // the next common item to compare
  WalkOrder order;                        // the pair's place in the walk
  Spawned children;                       // sub-folder pairs handed to the read-ahead threads
};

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
    pathfrom_ = dirfrom;
    pathto_ = dirto;
    plainfrom_ = !support::hasControlChar(dirfrom);
    plainto_ = !support::hasControlChar(dirto);
    printProgress();
    enter(readRootPair(dirfrom, dirto, {options_.skipcruft, &skips}), {}, {}, {}, {});
    while (!stack_.empty()) {
      support::checkOutput();  // nobody learns what a walk finds once its output fails
      step();
    }
  }

 private:
  // The line for each folder pair entered, built in a buffer kept for it. A
  // path is checked for control characters one name at a time, as the walk
  // goes down, not whole for every line.
  void printProgress() {
    trace(2, "--------------------");
    line_ = "comparing [";
    appendPath(pathfrom_, plainfrom_);
    line_ += "] [";
    appendPath(pathto_, plainto_);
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
    const size_t top = stack_.size() - 1;
    Frame& f = stack_[top];
    if (f.next == f.pair.common.size()) {
      leave();
      return;
    }
    const size_t k = f.next++;
    if (f.pair.failure && f.pair.failedAt == k) throw *f.pair.failure;
    const std::string_view name = f.pair.from.list.names[f.pair.common[k]];
    const std::string_view namefrom = support::onDiskName(f.pair.from.list, name);
    const std::string_view nameto = support::onDiskName(f.pair.to.list, name);
    const fs::Kind kindfrom = f.pair.statfrom[k].kind;
    const fs::Kind kindto = f.pair.statto[k].kind;
    if (kindfrom == fs::Kind::link && kindto == fs::Kind::link) {
      ensureOpen(top);
      comparelinks(namefrom, nameto, *f.pair.from.dir, *f.pair.to.dir, f.pair.statfrom[k],
                   f.pair.statto[k], diffs_.diffs, state_);
    } else if (kindfrom == fs::Kind::file && kindto == fs::Kind::file) {
      ensureOpen(top);
      comparefiles(namefrom, nameto, *f.pair.from.dir, *f.pair.to.dir, f.pair.statfrom[k],
                   f.pair.statto[k], diffs_.diffs, state_, options_.dopeek);
    } else if (kindfrom == fs::Kind::folder && kindto == fs::Kind::folder) {
      descend(top, k, std::string(namefrom), std::string(nameto));
    } else {
      diffs_.mixes.push_back({std::string(namefrom), std::string(nameto), pathfrom_, pathto_});
    }
  }

  // Walks into the common sub-folder pair of item `k` of the pair at `level`.
  void descend(size_t level, size_t k, std::string namefrom, std::string nameto) {
    Frame& f = stack_[level];
    pathfrom_ += support::hostSeparator();
    pathfrom_ += namefrom;
    pathto_ += support::hostSeparator();
    pathto_ += nameto;
    plainfrom_ = plainfrom_ && !support::hasControlChar(namefrom);
    plainto_ = plainto_ && !support::hasControlChar(nameto);
    printProgress();
    std::shared_ptr<PairJob> job;
    if (!f.children.jobs.empty() && f.children.jobs.front().item == k) {
      job = std::move(f.children.jobs.front().job);
      f.children.jobs.erase(f.children.jobs.begin());
    } else {
      ensureOpen(level);
    }
    PairListing pair =
        job ? pool_.take(*job)
            : readSubPair(*f.pair.from.dir, *f.pair.to.dir, namefrom, nameto, pathfrom_, pathto_,
                          f.pair.statfrom[k].id, f.pair.statto[k].id, {options_.skipcruft, nullptr},
                          pool_.spare());
    pool_.topUp(f.pair, f.order, f.children);
    WalkOrder order;
    Spawned children;
    if (job) {
      order = std::move(job->order);
      children = std::move(job->children);
    } else {
      order.reserve(f.order.size() + 1);
      order = f.order;
      order.push_back(static_cast<uint32_t>(k));
    }
    enter(std::move(pair), std::move(namefrom), std::move(nameto), std::move(order),
          std::move(children));
  }

  // Puts a read pair on the stack and reports what its listings hold.
  void enter(PairListing&& pair, std::string namefrom, std::string nameto, WalkOrder order,
             Spawned children) {
    if (pair.failure && pair.failedAt == PairListing::kEntered) throw *pair.failure;
    Frame& f = stack_.emplace_back(std::move(pair), std::move(namefrom), std::move(nameto));
    f.order = std::move(order);
    f.children = std::move(children);
    f.plainfrom = plainfrom_;
    f.plainto = plainto_;
    f.lenfrom = pathfrom_.size();
    f.lento = pathto_.size();
    const size_t level = stack_.size() - 1;
    closeFarLevels(level);
    openLevels_.push_back(level);
    pool_.topUp(f.pair, f.order, f.children);
    // Normalisation lines come after both listings are read: a pair whose TO
    // listing fails prints none.
    if (!options_.quiet) {
      for (const support::ChangedName& c : f.pair.from.list.normalized)
        printNormalized(c, pathfrom_);
      for (const support::ChangedName& c : f.pair.to.list.normalized) printNormalized(c, pathto_);
    }
    for (const std::string& path : f.pair.excluded) trace(1, "excluding", support::shownPath(path));
    state_.countcompare.raise("folders");
    if (!f.pair.uniquefrom.empty()) {
      diffs_.uniques.from.push_back({std::move(f.pair.uniquefrom), pathfrom_, pathto_});
    }
    if (!f.pair.uniqueto.empty()) {
      diffs_.uniques.to.push_back({std::move(f.pair.uniqueto), pathfrom_, pathto_});
    }
    if (!f.pair.leftovers.empty()) {
      diffs_.leftovers.push_back({std::move(f.pair.leftovers), pathfrom_, pathto_});
    }
    trace(2, "comparing common names");
  }

  void printNormalized(const support::ChangedName& c, const std::string& dir) {
    support::_print({"--Unicode normalized for name:", support::shownView(c.ondisk, nameRoom_),
                     "in:", support::shownView(dir, dirRoom_)});
  }

  // Leaves the deepest pair; its store goes back for a later pair.
  void leave() {
    const size_t level = stack_.size() - 1;
    if (!openLevels_.empty() && openLevels_.back() == level) openLevels_.pop_back();
    std::unique_ptr<support::NameStore> store = std::move(stack_.back().pair.store);
    stack_.pop_back();
    pool_.recycle(std::move(store));
    if (stack_.empty()) return;
    pathfrom_.resize(stack_.back().lenfrom);
    pathto_.resize(stack_.back().lento);
    plainfrom_ = stack_.back().plainfrom;
    plainto_ = stack_.back().plainto;
  }

  // --- Open folders ---------------------------------------------------------

  // Closes a level's folders; the sub-folder pairs no worker has begun let go
  // of them too, and are read by the walk when it gets there.
  void close(Frame& f) {
    pool_.withdraw(f.children);
    f.pair.from.dir.reset();
    f.pair.to.dir.reset();
  }

  // Closes the folders of the levels that need not stay open below `top`.
  void closeFarLevels(size_t top) {
    std::erase_if(openLevels_, [&](size_t level) {
      if (fs::keepFolderOpen(level, top)) return false;
      close(stack_[level]);
      return true;
    });
  }

  // Makes sure the folders of the deepest pair `top` are open: a closed one is
  // reopened from the nearest open level, one component at a time, each
  // checked to be the folder the walk left.
  void ensureOpen(size_t top) {
    if (!stack_[top].pair.from.dir) reopen(top);
  }

  void reopen(size_t top) {
    for (size_t level = openLevels_.back() + 1; level <= top; ++level) {
      const Frame& parent = stack_[level - 1];
      Frame& f = stack_[level];
      f.pair.from.dir = std::make_shared<const fs::Dir>(
          fs::reopenDirAt(*parent.pair.from.dir, f.namefrom, pathfrom_.substr(0, f.lenfrom),
                          f.pair.from.id, "compared"));
      f.pair.to.dir = std::make_shared<const fs::Dir>(fs::reopenDirAt(
          *parent.pair.to.dir, f.nameto, pathto_.substr(0, f.lento), f.pair.to.id, "compared"));
      if (!fs::keepFolderOpen(level - 1, top)) {
        close(stack_[level - 1]);
        openLevels_.pop_back();
      }
      openLevels_.push_back(level);
    }
  }

  RunState& state_;
  TreeDifferences& diffs_;
  const CompareOptions& options_;
  std::vector<Frame> stack_;                // grows to the deepest level, then stays
  std::string pathfrom_, pathto_;           // the paths of the deepest pair
  bool plainfrom_ = true, plainto_ = true;  // the paths hold no control character
  std::string line_;                        // the progress line being printed
  std::string nameRoom_, dirRoom_;          // quoted forms of a name and a path being printed
  std::vector<size_t> openLevels_;          // levels whose folders are open, ascending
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
