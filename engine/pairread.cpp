#include "engine/pairread.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "engine/compare.h"
#include "support/skipcruft.h"
#include "support/wildcard.h"

namespace engine {
namespace fs = support::fs;

namespace {

// Lists one side and puts its names into compared form.
void listSide(SideListing& side, fs::Dir dir, const fs::FileId& id) {
  auto open = std::make_shared<fs::Dir>(std::move(dir));
  side.id = id;
  bool ascii = false;
  if (fs::listingHasStatuses()) {
    thread_local std::vector<fs::Status> statuses;
    statuses.clear();
    ascii = fs::listWithStatuses(*open, side.list.names, *side.list.store, statuses);
    side.listed.reserve(statuses.size());
    for (size_t k = 0; k < statuses.size(); ++k)
      side.listed.emplace(side.list.names[k], statuses[k]);
    side.hasListed = true;
  } else {
    ascii = fs::listNames(*open, side.list.names, *side.list.store);
  }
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
    const std::string_view name = support::onDiskName(side.list, fromnames[common[k]]);
    if (side.hasListed) {
      if (const auto it = side.listed.find(name); it != side.listed.end()) {
        out.push_back(it->second);
        continue;
      }
    }
    try {
      out.emplace_back(fs::lstatAt(*side.dir, name));
    } catch (const support::Failure& f) {
      pair.failure = f;
      pair.failedAt = k;
      return k;
    }
  }
  return end;
}

// The names of one side in `names` that the other side's `other` lacks, by
// index, in listing order.
std::vector<size_t> missingFrom(const support::NameViews& names, const support::NameViews& other) {
  const std::unordered_set<std::string_view> in(other.begin(), other.end());
  std::vector<size_t> missing;
  for (size_t k = 0; k < names.size(); ++k) {
    if (!in.contains(names[k])) missing.push_back(k);
  }
  return missing;
}

// True when the names `a` and `b` of `dir` reach one item. Anything that
// cannot be told (a status that cannot be read) counts as two items: the
// names then stay apart, as on a folder that tells case apart.
bool sameItem(const fs::Dir& dir, const std::string& a, const std::string& b) {
  try {
    const std::optional<fs::Status> first = fs::lstatAtIfAny(dir, a, fs::joinPath(dir.path(), a));
    if (!first) return false;
    const std::optional<fs::Status> second = fs::lstatAtIfAny(dir, b, fs::joinPath(dir.path(), b));
    return second && first->id == second->id;
  } catch (const support::Failure&) {
    return false;
  }
}

// Names that differ from FROM's only in letter case, in a TO folder that
// ignores case (NTFS, FAT and exFAT drives, case-insensitive APFS): TO's item
// is FROM's item under TO's spelling, so the pair is compared as one name and
// a change replaces it under TO's spelling, never deleting it and copying it
// again. Which folder ignores case is the file system's own answer: FROM's
// name, looked up in the TO folder, must reach the very item that TO lists
// under the other spelling (the same identity), so that a folder that tells
// case apart pairs nothing. A paired TO name takes FROM's compared form, and
// its on-disk spelling goes into TO's map, as normalisation does. True when
// a pair was made.
bool pairCaseVariants(PairListing& pair) {
  support::NameViews& fromnames = pair.from.list.names;
  support::NameViews& tonames = pair.to.list.names;
  const std::vector<size_t> onlyfrom = missingFrom(fromnames, tonames);
  const std::vector<size_t> onlyto = missingFrom(tonames, fromnames);
  bool paired = false;
  std::string buffer;
  std::unordered_map<std::string, size_t> folded;  // TO's lowered names, to their index
  for (const size_t k : onlyto) {
    folded.emplace(support::foldWildcardName(tonames[k], support::WildcardCase::lowered, buffer),
                   k);
  }
  support::NameListing& to = pair.to.list;
  for (const size_t k : onlyfrom) {
    const std::string_view name = fromnames[k];
    const auto it = folded.find(
        std::string(support::foldWildcardName(name, support::WildcardCase::lowered, buffer)));
    if (it == folded.end()) continue;
    const std::string_view spelling = support::onDiskName(to, tonames[it->second]);
    const std::string tospelling(spelling), asFrom(name);
    if (!sameItem(*pair.to.dir, asFrom, tospelling)) continue;
    // TO's name becomes FROM's form; its spelling stays what TO holds.
    const std::string_view form = to.store->add(name);
    std::erase_if(to.ondisk, [&](const support::Spelling& sp) { return sp.ondisk == spelling; });
    const auto at = std::lower_bound(
        to.ondisk.begin(), to.ondisk.end(), form,
        [](const support::Spelling& sp, std::string_view f) { return sp.form < f; });
    to.ondisk.insert(at, {form, spelling});
    to.formLengths |= uint64_t{1} << (form.size() % 64);
    tonames[it->second] = form;
    folded.erase(it);
    paired = true;
  }
  return paired;
}

// The names both sides have (as indexes into FROM's listing) and those that
// each has alone, in listing order.
void splitNames(PairListing& pair) {
  const support::NameViews& fromnames = pair.from.list.names;
  const support::NameViews& tonames = pair.to.list.names;
  pair.common.reserve(fromnames.size());
  if (fromnames == tonames) {  // the usual case: an unchanged folder listed alike
    for (size_t k = 0; k < fromnames.size(); ++k) pair.common.push_back(k);
    return;
  }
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
  splitNames(pair);
  // Only a pair with names on both sides alone can hold case variants.
  if (!pair.uniquefrom.empty() && !pair.uniqueto.empty() && pairCaseVariants(pair)) {
    pair.common.clear();
    pair.uniquefrom.clear();
    pair.uniqueto.clear();
    splitNames(pair);
  }
  const support::NameViews& fromnames = pair.from.list.names;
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
    const fs::Status stfrom = fs::statOf(from);
    listSide(pair.from, std::move(from), stfrom.id);
    pair.from.modified = stfrom.modified;
    fs::Dir to = fs::openDir(dirto);
    const fs::FileId idto = fs::idOf(to);
    listSide(pair.to, std::move(to), idto);
    comparePair(pair, options);
  });
}

}  // namespace engine
