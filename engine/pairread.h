// Reading one folder pair of the comparison: everything the walk needs to
// know of the pair before it compares it (both listings in compared form, the
// names only one side has, and the statuses of the common names), read
// without printing or changing anything, so that any thread may do it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/itemtests.h"
#include "support/failure.h"
#include "support/fixunicodedups.h"
#include "support/fs.h"

namespace engine {

// One side of a read folder pair.
struct SideListing {
  std::shared_ptr<const support::fs::Dir> dir;  // open; the walk may close it
  support::fs::FileId id;
  support::fs::Time modified;  // the folder's own, where it was read with it (the roots)
  support::NameListing list;  // compared form, listing order
  // The statuses the listing gave with the names, by on-disk name, where the
  // system lists them together (fs::listingHasStatuses); else empty, and
  // each common name's status is read by itself.
  std::unordered_map<std::string_view, ItemStatus> listed;
  bool hasListed = false;
};

// What the walk reads of one folder pair, and the first failure in walk order
// met while reading it.
struct PairListing {
  PairListing() = default;
  // A pair whose listings go into `kept`, or into a new store when it is null.
  explicit PairListing(std::unique_ptr<support::NameStore> kept);
  // Holds both listings and the arrays of the common names: one block for a
  // small pair. The store goes with the pair.
  std::unique_ptr<support::NameStore> store;
  SideListing from, to;
  std::vector<std::string> excluded;                  // paths of the skip names left out, in order
  std::vector<std::string> uniquefrom;                // on-disk names only FROM has, FROM order
  std::vector<std::string> uniqueto;                  // on-disk names only TO has, TO order
  std::vector<std::string> leftovers;                 // TO's copy temporaries, left out
  support::StoreVector<size_t> common;                // indexes into from.list.names, FROM order
  support::StoreVector<ItemStatus> statfrom, statto;  // of each common name, up to `failedAt`
  // The failure, and where the walk meets it: kEntered when the pair could not
  // be opened or listed (met on entering it), else the index into `common` of
  // the item whose status could not be read (met when the walk reaches it).
  std::optional<support::Failure> failure;
  static constexpr size_t kEntered = static_cast<size_t>(-1);
  size_t failedAt = kEntered;
};

struct PairReadOptions {
  bool skipcruft = false;
  const std::vector<std::string>* skips = nullptr;  // the roots' skip names, else none
};

// Opens the sub-folder pair `namefrom`/`nameto` of the open folders `from` and
// `to` and reads it; `idfrom` and `idto` are the identities their statuses in
// the parents gave, kept to check a later reopening by. Never throws a
// support::Failure: a failure is kept in the result at the place where the
// walk meets it. The listings go into `store` (a new one when it is null).
PairListing readSubPair(const support::fs::Dir& from, const support::fs::Dir& to,
                        const std::string& namefrom, const std::string& nameto,
                        std::string pathfrom, std::string pathto, support::fs::FileId idfrom,
                        support::fs::FileId idto, const PairReadOptions& options,
                        std::unique_ptr<support::NameStore> store = nullptr);

// Reads the pair of the two roots, opened through any symlink that names them.
PairListing readRootPair(const std::string& dirfrom, const std::string& dirto,
                         const PairReadOptions& options);

}  // namespace engine
