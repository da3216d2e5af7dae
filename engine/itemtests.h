// Tests of same-named files and symlinks found by the walk. They use the
// statuses the walk read, plus link texts or a few bytes at each end of a
// file; they never read a whole file and stop at the first difference.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/records.h"
#include "engine/runstate.h"
#include "support/fs.h"

namespace engine {

inline constexpr int kPeekMax = 10;

// The part of an item's status the walk keeps and the item tests use; a
// status read converts to it as it is.
struct ItemStatus {
  ItemStatus() = default;
  ItemStatus(const support::fs::Status& st)
      : kind(st.kind),
        mountRoot(st.mountRoot),
        sparse(st.allocated < st.size),
        size(st.size),
        modified(st.modified),
        changed(st.changed),
        id(st.id) {}
  support::fs::Kind kind = support::fs::Kind::other;
  bool mountRoot = false;
  bool sparse = false;  // fewer blocks than its size needs: it may have holes
  int64_t size = 0;
  support::fs::Time modified;
  support::fs::Time changed;  // kept for the stamp of a file that differs
  support::fs::FileId id;     // a sub-folder's identity; a file's for its stamp

  // What a resolution checks again before it keeps a copy of this item.
  support::fs::Stamp stamp() const {
    support::fs::Status st;
    st.size = size;
    st.allocated = sparse ? 0 : size;
    st.modified = modified;
    st.changed = changed;
    st.id = id;
    return support::fs::stampOf(st);
  }
};

// True when the modification times, each truncated toward zero to whole
// seconds, are at most `allowance` seconds apart. The window serves drives
// that keep times to 2 seconds and is applied on every file system alike.
bool modtimematch(const ItemStatus& statfrom, const ItemStatus& statto, int allowance = 2);

// Tests two regular files by time, size and, with `dopeek`, their first and
// last bytes, and counts the pair in state.countcompare. Gives the why-code
// of a pair that differs, or nothing. A file that cannot be opened or read for
// peeking, or that is no regular file any more when it is opened (a pipe put
// in its place is never waited on), fails that pair only: an "**Error" line
// and its detail line, state.anyErrorsReported, and no difference, so that
// the pair is left as it is.
std::string_view comparefiles(std::string_view namefrom, std::string_view nameto,
                              const support::fs::Dir& dirfrom, const support::fs::Dir& dirto,
                              const ItemStatus& statfrom, const ItemStatus& statto, RunState& state,
                              bool dopeek = false, int peekmax = kPeekMax);

// Tests two symlinks by time (not on Windows) and by their texts in NFC form;
// the why-code of a pair that differs, or nothing. An unreadable link text is
// reported and skipped; the walk goes on.
std::string_view comparelinks(std::string_view namefrom, std::string_view nameto,
                              const support::fs::Dir& dirfrom, const support::fs::Dir& dirto,
                              const ItemStatus& statfrom, const ItemStatus& statto,
                              RunState& state);

}  // namespace engine
