// The comparison walk: FROM and TO are walked in step, one folder pair at a
// time, depth first in FROM listing order, filling the difference lists. It
// reads listings and statuses only (plus a few bytes with -peek), changes
// nothing, and lets every failure end the comparison.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/records.h"

namespace engine {

struct CompareOptions {
  bool dopeek = false;     // -peek
  bool skipcruft = false;  // -skipcruft
  bool quiet = false;      // -quiet
};

// Compares the folder pair and every common sub-folder pair below it. `skips`
// are names left out at this level only (the roots' "__bkp__" and
// "__added__.txt"). Throws a support::Failure at the first failure.
void comparetrees(const std::string& dirfrom, const std::string& dirto, TreeDifferences& diffs,
                  const CompareOptions& options, const std::vector<std::string>& skips);

// The items of seq1 that occur in seq2 (intersect) or do not (difference), in
// the order of seq1, each occurrence judged by itself; given as pointers into
// seq1. Membership is exact text equality, tested by hashing.
std::vector<const std::string*> intersect(const std::vector<std::string>& seq1,
                                          const std::vector<std::string>& seq2);
std::vector<const std::string*> difference(const std::vector<std::string>& seq1,
                                           const std::vector<std::string>& seq2);

}  // namespace engine
