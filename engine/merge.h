// The resolution phase: changes TO item by item until it mirrors FROM,
// automatically or on the console user's answers. FROM is never changed.
#pragma once

#include <string>

#include "engine/records.h"
#include "engine/runstate.h"

namespace engine {

struct MergeOptions {
  bool doauto = false;     // -auto: change without asking
  bool dobackup = false;   // -backup: save replaced and deleted TO items, log additions
  bool dorestore = false;  // -restore: roll back the run whose backup folder is FROM
  bool quiet = false;      // -quiet
  bool skipcruft = false;  // -skipcruft: for whole-folder copies
  std::string toroot;      // TO, trailing separators removed
  std::string fromroot;    // FROM, likewise
};

// Works through the differences in this order: the earlier run's additions
// (restore runs only), same-name differences, TO-only items (kept in restore
// runs), FROM-only items, mixed kinds. Each change is asked about unless
// -auto; a failed change is reported with an "**Error" line, sets
// state.anyErrorsReported, and the phase goes on with the next item.
//
// When console input ends while a question waits, that question and every
// later one is answered no, after one line saying so: nothing changes
// without a yes.
//
// The kind of each item is tested when it is resolved; an item that no
// longer exists counts as of another kind and is ignored. A status that
// cannot be read for another reason is no such item: it is reported as
// "**Error examining item: skipped <path>" with its detail line, sets
// state.anyErrorsReported, and the item is left alone.
void mergetrees(RunState& state, const TreeDifferences& diffs, const MergeOptions& options);

// Asks one question: an empty line, the prompt, then `query` without a line
// break, and reads one line. Yes exactly when the reply, lower-cased, is
// "yes", "y" or "1"; nothing is trimmed. On no prints
// "no action taken for [<filename>]". Once input has ended in the run
// (state.inputEnded), every answer is no without a read.
bool askuser(RunState& state, const std::string& prompt, const std::string& query,
             const std::string& filename);

}  // namespace engine
