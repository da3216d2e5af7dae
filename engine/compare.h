// The comparison walk: FROM and TO are walked in step, one folder pair at a
// time, depth first in FROM listing order, filling the difference lists. It
// reads listings and statuses only (plus a few bytes with -peek), changes
// nothing, and lets every failure end the comparison: the failure reported is
// the first in walk order, and nothing after it is printed.
//
// Any depth: the walk keeps its own stack of folder pairs, and a bounded
// number of folders open (the nearest levels, and a few farther ones); a
// closed level is reopened from the nearest open one without following links
// and must be the folder that was left. Both cores: threads read listings and
// statuses ahead in walk order (a bounded number of pairs), while the calling
// thread prints every line in walk order and reads the next pairs itself
// whenever it would otherwise wait.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/records.h"
#include "engine/runstate.h"

namespace engine {

// Whether the walk keeps the stamps of the files that differ (a resolving
// run, whose copies check them), or not (a report).
enum class Stamps { drop, keep };

struct CompareOptions {
  bool dopeek = false;     // -peek
  bool skipcruft = false;  // -skipcruft
  bool quiet = false;      // -quiet
  Stamps stamps = Stamps::drop;
};

// Threads that read listings and statuses ahead of the walk, unless the limit
// of open descriptors is low (then none). While reads come from the cache only
// as many read at once as there are cores; all of them while reads wait for
// the disk.
inline constexpr int kDefaultWorkers = 4;

// Compares the folder pair and every common sub-folder pair below it. `skips`
// are names left out at this level only (the roots' "__bkp__" and
// "__added__.txt"). Throws a support::Failure at the first failure.
void comparetrees(RunState& state, const std::string& dirfrom, const std::string& dirto,
                  TreeDifferences& diffs, const CompareOptions& options,
                  const std::vector<std::string>& skips);

// The same with `workers` read-ahead threads (0: the calling thread reads
// everything itself); the output and the records are the same whatever the
// number.
void comparetrees(RunState& state, const std::string& dirfrom, const std::string& dirto,
                  TreeDifferences& diffs, const CompareOptions& options,
                  const std::vector<std::string>& skips, int workers);

// The items of seq1 that occur in seq2 (intersect) or do not (difference), in
// the order of seq1, each occurrence judged by itself; given as pointers into
// seq1. Membership is exact text equality, tested by hashing. For names as
// strings and as views of a name store.
template <typename Names>
std::vector<const typename Names::value_type*> intersect(const Names& seq1, const Names& seq2);
template <typename Names>
std::vector<const typename Names::value_type*> difference(const Names& seq1, const Names& seq2);

}  // namespace engine
