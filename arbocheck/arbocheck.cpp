#include "arbocheck/arbocheck.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "engine/compare.h"
#include "support/console.h"
#include "support/deepwalk.h"
#include "support/failure.h"
#include "support/fixunicodedups.h"
#include "support/fs.h"
#include "support/platform.h"
#include "support/textform.h"

namespace arbocheck {
namespace fs = support::fs;

namespace {

// Names left out at the top of both trees, as tarvex leaves them out: the
// backup store and the additions log of a tree that has served as TO.
const std::vector<std::string> kTopSkips = {"__bkp__", "__added__.txt"};

// Contents are read in blocks this large. From 64 KiB to 4 MiB the size made
// no difference on trees in the page cache; 1 MiB with the read-ahead hint
// below was the quickest on trees read from the disk.
constexpr size_t kBlock = size_t{1} << 20;

// Files larger than one block are announced to the kernel as read in order,
// so that it reads further ahead; smaller ones are read in one call anyway.
constexpr int64_t kAdviseFrom = static_cast<int64_t>(kBlock);

// The state of one check: the counts and the two read buffers, made on the
// first file pair that is read.
struct Walk {
  Counts counts;
  std::unique_ptr<char[]> buffers;

  char* buffer() {
    if (!buffers) buffers = std::make_unique_for_overwrite<char[]>(2 * kBlock);
    return buffers.get();
  }
};

// A same-named pair: each side's on-disk spelling of the name, which differ
// only in Unicode normal form, and its path relative to the roots (FROM's
// spelling).
struct Pair {
  const fs::Dir& from;
  const fs::Dir& to;
  const std::string& namefrom;
  const std::string& nameto;
  std::string relative;
};

void finding(std::string_view what, std::string_view relative) {
  support::_print({what, ": ", shownPath(relative)}, "");
}

void failure(Walk& walk, const support::Failure& f) {
  ++walk.counts.errors;
  support::_print({"**Error", support::detail(f)}, " ", "\n", support::Stream::err);
}

std::string relativeJoin(const std::string& relative, const std::string& name) {
  return relative.empty() ? name : fs::joinPath(relative, name);
}

// The offset of the first byte in which the first `size` bytes of two open
// files differ, or nothing when they are alike. A file that has shrunk since
// its status was read differs where the shorter one ends.
std::optional<int64_t> firstDifference(Walk& walk, const fs::Fd& from, const fs::Fd& to,
                                       int64_t size, const std::string& pathfrom,
                                       const std::string& pathto) {
  if (size > kAdviseFrom) {
    fs::adviseSequential(from, pathfrom);
    fs::adviseSequential(to, pathto);
  }
  char* const bufrom = walk.buffer();
  char* const bufto = bufrom + kBlock;
  for (int64_t at = 0; at < size;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(size - at, kBlock));
    const size_t gotfrom = fs::preadSome(from, bufrom, want, at, pathfrom);
    const size_t gotto = fs::preadSome(to, bufto, want, at, pathto);
    const size_t got = std::min(gotfrom, gotto);
    if (std::memcmp(bufrom, bufto, got) != 0) {
      return at + (std::mismatch(bufrom, bufrom + got, bufto).first - bufrom);
    }
    if (gotfrom != gotto) return at + static_cast<int64_t>(got);
    if (got < want) return std::nullopt;  // both shrank alike
    at += static_cast<int64_t>(got);
  }
  return std::nullopt;
}

void comparefiles(Walk& walk, const Pair& pair, const fs::Status& statfrom,
                  const fs::Status& statto) {
  ++walk.counts.files;
  if (statfrom.size != statto.size) {
    ++walk.counts.filesdiffer;
    finding("files differ (sizes " + std::to_string(statfrom.size) + ", " +
                std::to_string(statto.size) + ")",
            pair.relative);
    return;
  }
  if (statfrom.size == 0) return;  // nothing to read
  const fs::Fd fdfrom = fs::openFileAt(pair.from, pair.namefrom);
  const fs::Fd fdto = fs::openFileAt(pair.to, pair.nameto);
  const std::optional<int64_t> at = firstDifference(walk, fdfrom, fdto, statfrom.size,
                                                    fs::joinPath(pair.from.path(), pair.namefrom),
                                                    fs::joinPath(pair.to.path(), pair.nameto));
  if (!at) return;
  ++walk.counts.filesdiffer;
  finding("files differ (at byte " + std::to_string(*at + 1) + ")", pair.relative);
}

void comparelinks(Walk& walk, const Pair& pair) {
  ++walk.counts.symlinks;
  const std::string textfrom = fs::readLinkAt(pair.from, pair.namefrom);
  const std::string textto = fs::readLinkAt(pair.to, pair.nameto);
  if (support::normalizeUnicode(textfrom) == support::normalizeUnicode(textto)) return;
  ++walk.counts.linksdiffer;
  finding("symlinks differ (" + support::quotedForm(textfrom) + ", " + support::quotedForm(textto) +
              ")",
          pair.relative);
}

// Reports the item `name` that only one side's folder holds; `side` is
// "FROM" or "TO".
void reportOnly(Walk& walk, const fs::Dir& dir, const std::string& name,
                const std::string& relative, const char* side, int64_t& count) {
  ++count;
  std::string kind = "unknown";
  try {
    kind = fs::kindName(fs::lstatAt(dir, name));
  } catch (const support::Failure& f) {
    failure(walk, f);
  }
  finding(std::string("only in ") + side + " (" + kind + ")", relative);
}

// Lists `dir` into `names` in NFC form, with `ondisk` leading back to the
// spellings on disk, less the names in `skips`; false, after the failure is
// reported, when it cannot be listed. Names are paired like tarvex pairs them,
// so a copy it made under TO's spelling of a name checks as the same item.
bool listFolder(Walk& walk, fs::Dir& dir, const std::vector<std::string>& skips,
                std::vector<std::string>& names, support::OnDiskNames& ondisk) {
  try {
    fs::listNames(dir, names);
  } catch (const support::Failure& f) {
    failure(walk, f);
    return false;
  }
  support::normalizeUnicodeFilenames(names, dir.path(), support::silentTracer, ondisk);
  std::erase_if(names, [&](const std::string& n) {
    return std::find(skips.begin(), skips.end(), n) != skips.end();
  });
  return true;
}

// One folder pair of the check: the same-named items still to compare, each
// by its on-disk spelling on both sides.
struct Level {
  fs::LevelFolders<2> folders;
  std::vector<std::pair<std::string, std::string>> common;
  size_t next = 0;
  std::string relative;  // the pair's path relative to the roots
};

constexpr size_t kFrom = 0, kTo = 1;

// The check's walk of both trees in step, with its own stack of folder pairs:
// any depth with a bounded number of folders open, and a folder that is the
// root of a mount of FROM or TO never entered (a tree mounted into itself
// would never end).
class Check {
 public:
  explicit Check(Walk& walk) : walk_(walk) {}

  void run(fs::Dir from, fs::Dir to) {
    Level root;
    const std::array<std::string, 2> paths = {from.path(), to.path()};
    if (!listPair(from, to, root, kTopSkips)) return;
    root.folders.dir = {std::make_shared<const fs::Dir>(std::move(from)),
                        std::make_shared<const fs::Dir>(std::move(to))};
    deep_.start(std::move(root), paths);
    while (!deep_.empty()) {
      Level& level = deep_.top();
      if (level.next == level.common.size()) {
        deep_.leave();
        continue;
      }
      const auto& [namefrom, nameto] = level.common[level.next++];
      try {
        deep_.ensureOpen(kNothingMore);
        compareItem({deep_.dir(kFrom), deep_.dir(kTo), namefrom, nameto,
                     relativeJoin(level.relative, namefrom)});
      } catch (const support::Failure& f) {
        failure(walk_, f);
      }
    }
  }

 private:
  // Lists both folders of a pair into `level` and reports the names only one
  // side has; false when either could not be listed.
  bool listPair(fs::Dir& from, fs::Dir& to, Level& level, const std::vector<std::string>& skips) {
    std::vector<std::string> namesfrom, namesto;
    support::OnDiskNames ondiskfrom, ondiskto;
    const bool listedfrom = listFolder(walk_, from, skips, namesfrom, ondiskfrom);
    const bool listedto = listFolder(walk_, to, skips, namesto, ondiskto);
    if (!listedfrom || !listedto) return false;
    ++walk_.counts.folders;
    for (const std::string* name : engine::difference(namesfrom, namesto)) {
      const std::string& disk = support::onDiskName(ondiskfrom, *name);
      reportOnly(walk_, from, disk, relativeJoin(level.relative, disk), "FROM",
                 walk_.counts.onlyfrom);
    }
    for (const std::string* name : engine::difference(namesto, namesfrom)) {
      const std::string& disk = support::onDiskName(ondiskto, *name);
      reportOnly(walk_, to, disk, relativeJoin(level.relative, disk), "TO", walk_.counts.onlyto);
    }
    for (const std::string* name : engine::intersect(namesfrom, namesto)) {
      level.common.emplace_back(support::onDiskName(ondiskfrom, *name),
                                support::onDiskName(ondiskto, *name));
    }
    return true;
  }

  // Compares the item that both folders of `pair` hold; a folder pair is
  // entered, to be compared before the next item.
  void compareItem(const Pair& pair) {
    const fs::Status statfrom = fs::lstatAt(pair.from, pair.namefrom);
    const fs::Status statto = fs::lstatAt(pair.to, pair.nameto);
    const std::string_view kindfrom = fs::kindName(statfrom);
    const std::string_view kindto = fs::kindName(statto);
    if (kindfrom != kindto) {
      ++walk_.counts.kindsdiffer;
      finding("kinds differ (" + std::string(kindfrom) + ", " + std::string(kindto) + ")",
              pair.relative);
    } else if (statfrom.kind == fs::Kind::file) {
      comparefiles(walk_, pair, statfrom, statto);
    } else if (statfrom.kind == fs::Kind::folder) {
      enter(pair, statfrom.id, statto.id);
    } else if (statfrom.kind == fs::Kind::link) {
      comparelinks(walk_, pair);
    } else {
      ++walk_.counts.notcompared;
      finding("not compared (" + std::string(kindfrom) + ")", pair.relative);
    }
  }

  void enter(const Pair& pair, const fs::FileId& idfrom, const fs::FileId& idto) {
    fs::Dir from =
        fs::enterDirAt(pair.from, pair.namefrom, fs::joinPath(pair.from.path(), pair.namefrom));
    fs::Dir to = fs::enterDirAt(pair.to, pair.nameto, fs::joinPath(pair.to.path(), pair.nameto));
    Level level;
    level.relative = pair.relative;
    if (!listPair(from, to, level, {})) return;
    level.folders.dir = {std::make_shared<const fs::Dir>(std::move(from)),
                         std::make_shared<const fs::Dir>(std::move(to))};
    level.folders.name = {pair.namefrom, pair.nameto};
    level.folders.id = {idfrom, idto};
    deep_.enter(std::move(level), kNothingMore);
  }

  static constexpr auto kNothingMore = [](size_t) {};

  Walk& walk_;
  fs::DeepWalk<Level, 2> deep_{"checked"};
};

std::optional<fs::Dir> openRoot(Walk& walk, const std::string& path) {
  try {
    // Without trailing separators, so that messages join cleanly; a root of
    // separators only stays as it is.
    const std::string bare = fs::withoutTrailingSeparators(path);
    return fs::openDir(bare.empty() ? path : bare);
  } catch (const support::Failure& f) {
    failure(walk, f);
    return std::nullopt;
  }
}

// True when `text` shows plainly: printable characters of valid UTF-8 only.
bool printable(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const support::Decoded d = support::decodeAt(text, at);
    if (!support::isPrintable(d.cp)) return false;  // undecodable bytes included
    at += d.bytes;
  }
  return true;
}

}  // namespace

Counts checktrees(const std::string& dirfrom, const std::string& dirto) {
  Walk walk;
  std::optional<fs::Dir> from = openRoot(walk, dirfrom);
  std::optional<fs::Dir> to = openRoot(walk, dirto);
  if (from && to) {
    const fs::TreeGuard guard({{&*from, "dirfrom"}, {&*to, "dirto"}});
    Check(walk).run(std::move(*from), std::move(*to));
  }
  return walk.counts;
}

int exitStatus(const Counts& c) {
  if (c.errors > 0) return kTrouble;
  const int64_t found = c.filesdiffer + c.linksdiffer + c.kindsdiffer + c.onlyfrom + c.onlyto;
  return found > 0 ? kDifferent : kSame;
}

std::string summaryLine(const Counts& c) {
  static const char* const verdicts[] = {"same", "different", "errors"};
  auto n = [](int64_t v) { return std::to_string(v); };
  return std::string("arbocheck: ") + verdicts[exitStatus(c)] + "; compared files: " + n(c.files) +
         ", folders: " + n(c.folders) + ", symlinks: " + n(c.symlinks) +
         ", not compared: " + n(c.notcompared) + "; differing files: " + n(c.filesdiffer) +
         ", symlinks: " + n(c.linksdiffer) + ", kinds: " + n(c.kindsdiffer) +
         "; only in FROM: " + n(c.onlyfrom) + ", only in TO: " + n(c.onlyto) +
         "; errors: " + n(c.errors);
}

std::string shownPath(std::string_view relative) {
  const bool plain = !relative.empty() && relative.front() != '\'' && relative.front() != '"' &&
                     relative.front() != ' ' && relative.back() != ' ' && printable(relative);
  return plain ? std::string(relative) : support::quotedForm(relative);
}

}  // namespace arbocheck
