#include "engine/pairread.h"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "engine/compare.h"
#include "support/skipcruft.h"

namespace engine {
namespace fs = support::fs;

namespace {

// Lists one side and puts its names into compared form.
void listSide(SideListing& side, fs::Dir dir, const fs::FileId& id) {
  auto open = std::make_shared<fs::Dir>(std::move(dir));
  side.id = id;
  const bool ascii = fs::listNames(*open, side.list.names, *side.list.store);
  side.dir = std::move(open);
  if (!ascii) support::normalizeListing(side.list);
}

// Leaves out the first occurrence of `skip`, noting the path it had.
void excludeSkip(SideListing& side, const std::string& skip, std::vector<std::string>& excluded) {
  support::NameViews& names = side.list.names;
  auto it = std::find(names.begin(), names.end(), skip);
  if (it == names.end()) return;
  excluded.push_back(fs::joinPath(side.dir->path(), support::onDiskName(side.list, *it)));
  names.erase(it);
}

// Takes the copier's temporaries out of one side's listing; gives their
// on-disk names. Such a name is pure ASCII, the same in every normal form.
std::vector<std::string> takeTemporaries(SideListing& side) {
  std::vector<std::string> taken;
  std::erase_if(side.list.names, [&](std::string_view n) {
    if (n.empty() || n[0] != '.' || !fs::isTempName(n)) return false;
    taken.emplace_back(support::onDiskName(side.list, n));
    return true;
  });
  return taken;
}

// Reads the statuses of the first `end` common names on one side, stopping
// at a failure: it is kept in `pair` (replacing one kept already, which comes
// later in walk order) and its item is given; `end` when there is none.
size_t statSide(const SideListing& side, const support::NameViews& fromnames,
                const support::StoreVector<size_t>& common, size_t end,
                support::StoreVector<ItemStatus>& out, PairListing& pair) {
  out.reserve(end);
  for (size_t k = 0; k < end; ++k) {
    try {
      out.emplace_back(
          fs::lstatAt(*side.dir, support::onDiskName(side.list, fromnames[common[k]])));
    } catch (const support::Failure& f) {
      pair.failure = f;
      pair.failedAt = k;
      return k;
    }
  }
  return end;
}

// Everything after both listings are read: twins, skips, cruft, the names
// each side has alone, and the statuses of the common names.
void comparePair(PairListing& pair, const PairReadOptions& options) {
  support::separateUnicodeTwins(pair.from.list, pair.to.list);
  if (options.skips) {
    for (const std::string& skip : *options.skips) {
      excludeSkip(pair.from, skip, pair.excluded);
      excludeSkip(pair.to, skip, pair.excluded);
    }
  }
  takeTemporaries(pair.from);
  pair.leftovers = takeTemporaries(pair.to);
  if (options.skipcruft) {
    support::filterCruftNames(pair.from.list.names);
    support::filterCruftNames(pair.to.list.names);
  }
  const support::NameViews& fromnames = pair.from.list.names;
  const support::NameViews& tonames = pair.to.list.names;
  pair.common.reserve(fromnames.size());
  if (fromnames == tonames) {  // the usual case: an unchanged folder listed alike
    for (size_t k = 0; k < fromnames.size(); ++k) pair.common.push_back(k);
  } else {
    const std::unordered_set<std::string_view> into(tonames.begin(), tonames.end());
    for (size_t k = 0; k < fromnames.size(); ++k) {
      if (into.contains(fromnames[k])) {
        pair.common.push_back(k);
      } else {
        pair.uniquefrom.emplace_back(support::onDiskName(pair.from.list, fromnames[k]));
      }
    }
    for (const std::string_view* n : difference(tonames, fromnames)) {
      pair.uniqueto.emplace_back(support::onDiskName(pair.to.list, *n));
    }
  }
  // One side at a time, as each folder's entries lie together. The failure
  // kept is the one the walk meets first: the earliest item, and at one item
  // FROM's before TO's; both sides' statuses end there.
  const size_t end =
      statSide(pair.from, fromnames, pair.common, pair.common.size(), pair.statfrom, pair);
  const size_t endto = statSide(pair.to, fromnames, pair.common, end, pair.statto, pair);
  pair.statfrom.resize(endto);
}

// Runs the reading steps, keeping the first failure instead of throwing it.
template <typename Steps>
PairListing readPair(std::unique_ptr<support::NameStore> store, Steps steps) {
  PairListing pair(std::move(store));
  try {
    steps(pair);
  } catch (const support::Failure& f) {
    pair.failure = f;
  } catch (const std::exception& e) {
    pair.failure = support::Failure("Error", e.what(), "", "", 0);
  }
  return pair;
}

}  // namespace

PairListing::PairListing(std::unique_ptr<support::NameStore> kept)
    : store(kept ? std::move(kept) : std::make_unique<support::NameStore>()),
      common(support::StoreAllocator<size_t>(store.get())),
      statfrom(support::StoreAllocator<ItemStatus>(store.get())),
      statto(support::StoreAllocator<ItemStatus>(store.get())) {
  from.list = support::NameListing(store.get());
  to.list = support::NameListing(store.get());
}

PairListing readSubPair(const fs::Dir& from, const fs::Dir& to, const std::string& namefrom,
                        const std::string& nameto, std::string pathfrom, std::string pathto,
                        fs::FileId idfrom, fs::FileId idto, const PairReadOptions& options,
                        std::unique_ptr<support::NameStore> store) {
  return readPair(std::move(store), [&](PairListing& pair) {
    listSide(pair.from, fs::openDirAt(from, namefrom, std::move(pathfrom)), idfrom);
    listSide(pair.to, fs::openDirAt(to, nameto, std::move(pathto)), idto);
    comparePair(pair, options);
  });
}

PairListing readRootPair(const std::string& dirfrom, const std::string& dirto,
                         const PairReadOptions& options) {
  return readPair(nullptr, [&](PairListing& pair) {
    fs::Dir from = fs::openDir(dirfrom);
    const fs::FileId idfrom = fs::idOf(from);
    listSide(pair.from, std::move(from), idfrom);
    fs::Dir to = fs::openDir(dirto);
    const fs::FileId idto = fs::idOf(to);
    listSide(pair.to, std::move(to), idto);
    comparePair(pair, options);
  });
}

}  // namespace engine
