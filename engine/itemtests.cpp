/*
 * Runs the per-pair tests that the comparison uses for same-named items, and gives a why-code
 * constant or an empty view. comparefiles counts the pair, then tests the truncated times within
 * the allowance, then the sizes, and only with dopeek opens both files through their open folders
 * and compares a few bytes at the head and at the tail. A failure while peeking becomes an error
 * line and no difference. comparelinks counts the pair, tests the time except on Windows, then
 * compares both link texts after Unicode normalisation.
 */
#include "engine/itemtests.h"

#include <algorithm>
#include <cstring>

#include "engine/trace.h"
#include "support/failure.h"
#include "support/fixunicodedups.h"
#include "support/platform.h"
#include "support/textform.h"

namespace engine {
namespace fs = support::fs;

namespace {

// Whole seconds truncated toward zero; a status keeps a negative time as a
// floor plus a positive fraction.
long long truncatedSeconds(const ItemStatus& st) {
  long long sec = st.modified.sec;
  // For example, -1.5 s is kept as sec -2 and nsec 500000000; adding one gives -1, which is the
  // time truncated toward zero.
  if (sec < 0 && st.modified.nsec > 0) ++sec;
  return sec;
}

// Reads up to `size` bytes at `offset`; a file that shrank since its status
// was read gives fewer.
std::string readSome(const fs::Fd& fd, size_t size, int64_t offset, const std::string& path) {
  std::string buf(size, '\0');
  const size_t got = fs::preadSome(fd, buf.data(), size, offset, path);
  // Dropping the unread zero fill makes a file that shrank give a shorter string, which then
  // compares unequal.
  buf.resize(got);
  return buf;
}

// The why-code of the peeked bytes of two files of equal size, or "".
std::string_view peek(const std::string& namefrom, const std::string& nameto,
                      const fs::Dir& dirfrom, const fs::Dir& dirto, int64_t size, int peekmax) {
  // The count is at most half the size, so the head and tail windows never overlap. With size 15
  // and peekmax 10 the count is 7 and the tail starts at 8; with size 1 the count is 0, and the
  // empty reads match.
  const size_t count = static_cast<size_t>(std::min<int64_t>(peekmax, size / 2));
  const std::string pathfrom = fs::joinPath(dirfrom.path(), namefrom);
  const std::string pathto = fs::joinPath(dirto.path(), nameto);
  const fs::Fd filefrom = fs::openFileAt(dirfrom, namefrom);
  const fs::Fd fileto = fs::openFileAt(dirto, nameto);
  if (readSome(filefrom, count, 0, pathfrom) != readSome(fileto, count, 0, pathto)) {
    return kStartbytes;
  }
  const int64_t tail = size - static_cast<int64_t>(count);
  if (readSome(filefrom, count, tail, pathfrom) != readSome(fileto, count, tail, pathto)) {
    return kStopbytes;
  }
  return {};
}

}  // namespace

bool modtimematch(const ItemStatus& statfrom, const ItemStatus& statto, int allowance) {
  const long long t1 = truncatedSeconds(statfrom);
  const long long t2 = truncatedSeconds(statto);
  // For example, with t1 = 100 and allowance 2, any t2 from 98 to 102 matches.
  return t1 - allowance <= t2 && t2 <= t1 + allowance;
}

std::string_view comparefiles(std::string_view namefrom, std::string_view nameto,
                              const fs::Dir& dirfrom, const fs::Dir& dirto,
                              const ItemStatus& statfrom, const ItemStatus& statto, RunState& state,
                              bool dopeek, int peekmax) {
  trace(2, "files:", namefrom, "in", dirfrom.path(), dirto.path());
  ++state.countcompare.files;
  // The time is tested before the size, so a pair that differs in both gives the modtime code.
  if (!modtimematch(statfrom, statto)) return kModtime;
  if (statfrom.size != statto.size) return kFilesize;
  if (!dopeek) return {};
  try {
    return peek(std::string(namefrom), std::string(nameto), dirfrom, dirto, statfrom.size, peekmax);
  } catch (const support::Failure& f) {
    state.anyErrorsReported = true;
    trace(1, "**Error peeking at file contents: skipped",
          support::shownPath(fs::joinPath(dirfrom.path(), namefrom)));
    trace(1, f);
    // The empty code leaves the pair unchanged.
    return {};
  }
}

std::string_view comparelinks(std::string_view namefrom, std::string_view nameto,
                              const fs::Dir& dirfrom, const fs::Dir& dirto,
                              const ItemStatus& statfrom, const ItemStatus& statto,
                              RunState& state) {
  trace(2, "links:", namefrom, "in", dirfrom.path(), dirto.path());
  ++state.countcompare.symlinks;
  // A link copied on Windows carries the time of the copy, so its time says
  // nothing there.
  if (!support::RunningOnWindows && !modtimematch(statfrom, statto)) return kModtime;
  std::string textfrom, textto;
  try {
    textfrom = fs::readLinkAt(dirfrom, std::string(namefrom));
    textto = fs::readLinkAt(dirto, std::string(nameto));
  } catch (const support::Failure&) {
    trace(1, "Unreadable link skipped:", support::shownPath(fs::joinPath(dirto.path(), nameto)));
    return {};
  }
  // Texts that differ only in Unicode composition count as the same link.
  if (support::normalizeUnicode(textfrom) == support::normalizeUnicode(textto)) return {};
  return kLinkpaths;
}

}  // namespace engine
