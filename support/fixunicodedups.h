// Unicode name normalisation: names are compared in their composed form (NFC)
// while every item is reached under its own on-disk spelling, in FROM and in
// TO alike. Only canonical equivalence is used (NFC, NFD), never
// compatibility forms, so that runs stay deterministic.
//
// A Linux name need not be valid UTF-8. Such a name is normalised run by run:
// each stretch of valid UTF-8 is normalised on its own and every undecodable
// byte is kept as it is, so the name is still compared sensibly and, through
// the on-disk names map, still reached by its own bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/namestore.h"

namespace support {

// A message function handed in by the caller: it prints its items on one line,
// separated by blanks, or prints nothing (-quiet).
using Tracer = void (*)(std::initializer_list<std::string_view>);

// Prints through the console; the tracer of ordinary runs.
void consoleTracer(std::initializer_list<std::string_view> items);
// Prints nothing; the tracer under -quiet.
void silentTracer(std::initializer_list<std::string_view> items);

// From NFC form to on-disk name, for the names that normalisation changed.
using OnDiskNames = std::unordered_map<std::string, std::string>;

// The on-disk spelling of the normalised name `name`.
inline const std::string& onDiskName(const OnDiskNames& map, const std::string& name) {
  if (map.empty()) return name;
  auto it = map.find(name);
  return it == map.end() ? name : it->second;
}

// The NFC form of `name`.
std::string normalizeUnicode(std::string_view name);

// The NFD form of `name`.
std::string decomposeUnicode(std::string_view name);

// Replaces each name of one folder listing by its NFC form, in place and in
// order; records each changed name in `ondisk` (a later name with the same NFC
// form replaces an earlier entry) and calls `trace` with
// "--Unicode normalized for name:", the on-disk name, "in:" and `namesdir`.
// A listing of names that are already NFC costs one quick check per name.
void normalizeUnicodeFilenames(std::vector<std::string>& names, std::string_view namesdir,
                               Tracer trace, OnDiskNames& ondisk);

// One name of a listing that normalisation changed: its place in the listing
// and its on-disk spelling (a view of the listing's bytes).
struct ChangedName {
  size_t index;
  std::string_view ondisk;
};

// The on-disk spelling of a changed name's compared form.
struct Spelling {
  std::string_view form;
  std::string_view ondisk;
};

// One folder listing in compared form: its names as views, in listing order,
// of bytes kept in `store` (the listing's own, or bytes that outlive it), and
// the on-disk spelling of every name that normalisation changed.
struct NameListing {
  // A listing's views are of its store's bytes: it moves, it is not copied.
  NameListing() = default;
  NameListing(NameListing&&) = default;
  NameListing& operator=(NameListing&&) = default;
  NameListing(const NameListing&) = delete;
  NameListing& operator=(const NameListing&) = delete;
  explicit NameListing(NameStore* kept)
      : store(kept),
        names(StoreAllocator<std::string_view>(kept)),
        ondisk(StoreAllocator<Spelling>(kept)),
        normalized(StoreAllocator<ChangedName>(kept)) {}
  NameStore* store = nullptr;  // where names are kept; normalisation adds its forms there
  NameViews names;
  StoreVector<Spelling> ondisk;         // sorted by form, one entry a form
  StoreVector<ChangedName> normalized;  // in listing order
  uint64_t formLengths = 0;             // bit (length % 64) of every form in `ondisk`
};

// The entry of `form` in a listing's sorted spellings, or null.
const Spelling* findSpelling(const StoreVector<Spelling>& ondisk, std::string_view form);

// True when the compared name `name` of `listing` is the form of a changed
// name: a name of a length no form has is not, known without a search.
inline bool hasSpelling(const NameListing& listing, std::string_view name) {
  return ((listing.formLengths >> (name.size() % 64)) & 1) != 0 &&
         findSpelling(listing.ondisk, name) != nullptr;
}

// The on-disk spelling of the compared name `name` of `listing`.
inline std::string_view onDiskName(const NameListing& listing, std::string_view name) {
  if (((listing.formLengths >> (name.size() % 64)) & 1) == 0) return name;
  const Spelling* spelling = findSpelling(listing.ondisk, name);
  return spelling ? spelling->ondisk : name;
}

// normalizeUnicodeFilenames without messages: the changed names go to
// `listing.normalized` in listing order, for the caller to report when it
// chooses. The listing is one made with a store, which keeps the forms.
void normalizeListing(NameListing& listing);

// Unicode twins: names of one folder that differ only in normal form, which
// file systems that store names as given allow. Comparing them by one form
// would pair both with one item of the other side and reach only one of
// them, so each is compared and reached by its own bytes instead. For every
// form that occurs more than once in either listing (a twin form), every name
// of that form on both sides goes back to its on-disk spelling, its map entry
// and its changed-name entry are dropped, and the twin forms are returned.
// The other names keep their normal form. Each listing comes from one folder,
// as normalizeListing left it.
std::vector<std::string> separateUnicodeTwins(NameListing& a, NameListing& b);

// The path under which the item recorded as `delpath` is stored in TO, found
// component by component, each tried as recorded and then in its other normal
// form; `delpath` itself when it exists as recorded or cannot be found (then
// after a "--Unicode morph failed for name:" line that is never silenced).
std::string matchUnicodePathnames(const std::string& delpath, Tracer trace, bool verbose = true);

// How matchUnicodePathnames splits a path: a starting prefix (drive part and
// root separator) and the components after it.
struct SplitPath {
  std::string prefix;
  std::vector<std::string> components;
};
SplitPath splitPathForMatch(const std::string& path);

}  // namespace support
