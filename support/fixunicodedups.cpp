/*
 * Brings folder names to one normal form for comparison while keeping the way back to each on-disk
 * spelling. appendForm normalises the valid UTF-8 stretches of a name and copies undecodable bytes
 * as they are. normalizeUnicodeFilenames and normalizeListing replace each changed name by its NFC
 * form and record its spelling; normalizeListing keeps these in a sorted table with one entry per
 * form. separateUnicodeTwins then gives every form that two names of a folder share back its
 * on-disk spellings. matchUnicodePathnames walks a recorded path component by component, trying
 * each as given and then in its other normal form.
 */
#include "support/fixunicodedups.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <unordered_set>
#include <utility>

#include "support/console.h"
#include "support/failure.h"
#include "support/fixlongpaths.h"
#include "support/fs.h"
#include "support/normalform.h"
#include "support/platform.h"
#include "support/textform.h"

namespace support {
namespace {

// Appends the form of `name` to `out`: each valid stretch normalised, every
// undecodable byte kept as it is.
void appendForm(std::string& out, std::string_view name, bool compose) {
  if (isascii(name)) {
    out += name;
    return;
  }
  size_t start = 0, pos = 0;
  while (pos < name.size()) {
    const Decoded d = decodeAt(name, pos);
    // A one-byte result in U+DC80..U+DCFF marks a byte that did not decode. The stretch before it
    // is normalised and the byte copied raw, so "a", an invalid byte and "b" give the form of "a",
    // that byte, then the form of "b".
    const bool undecodable = d.bytes == 1 && d.cp >= 0xDC80 && d.cp <= 0xDCFF;
    if (undecodable) {
      normalform::append(out, name.substr(start, pos - start), compose);
      out += name[pos];
      start = pos + 1;
    }
    pos += d.bytes;
  }
  normalform::append(out, name.substr(start), compose);
}

std::string normalizeForm(std::string_view name, bool compose) {
  std::string out;
  appendForm(out, name, compose);
  return out;
}

// True when `name` is already in NFC: the usual case, checked without copying.
bool isComposed(std::string_view name) {
  if (isascii(name)) return true;
  // Valid UTF-8 is checked in place; any other name is built in its form and compared, the slower
  // route.
  return isValidUtf8(name) ? normalform::isNormalized(name, true) : normalizeForm(name, true) == name;
}

bool isSeparator(char c) {
  return c == hostSeparator() || (RunningOnWindows && c == '/');
}

std::vector<std::string> splitAtSeparators(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  // pos runs one past the end so the last part is emitted; a leading separator yields an empty
  // first part, and "a//b" yields an empty middle part.
  for (size_t pos = 0; pos <= text.size(); ++pos) {
    if (pos == text.size() || isSeparator(text[pos])) {
      parts.emplace_back(text.substr(start, pos - start));
      start = pos + 1;
    }
  }
  return parts;
}

bool isBareDrive(const std::string& path) {
  return RunningOnWindows && path.size() == 2 && path[1] == ':';
}

std::string joinForMatch(const std::string& sofar, const std::string& component) {
  // No separator is added after a bare drive ("C:" and "x" give "C:x") or after one already there,
  // such as the prefix "/".
  if (sofar.empty() || isBareDrive(sofar) || isSeparator(sofar.back())) return sofar + component;
  return sofar + hostSeparator() + component;
}

}  // namespace

void consoleTracer(std::initializer_list<std::string_view> items) {
  _print(items);
}

void silentTracer(std::initializer_list<std::string_view>) {}

std::string normalizeUnicode(std::string_view name) {
  return normalizeForm(name, true);
}

std::string decomposeUnicode(std::string_view name) {
  return normalizeForm(name, false);
}

void normalizeUnicodeFilenames(std::vector<std::string>& names, std::string_view namesdir,
                               Tracer trace, OnDiskNames& ondisk) {
  for (std::string& name : names) {
    if (isComposed(name)) continue;
    std::string nfc = normalizeUnicode(name);
    trace({"--Unicode normalized for name:", name, "in:", namesdir});
    // exchange leaves the NFC form in the listing and hands the old spelling to the map under the
    // new form; a later name with that form overwrites the entry.
    std::string disk = std::exchange(name, std::move(nfc));
    ondisk.insert_or_assign(name, std::move(disk));
  }
}

// lower_bound needs the spellings sorted by form, as normalizeListing leaves them.
const Spelling* findSpelling(const StoreVector<Spelling>& ondisk, std::string_view form) {
  const auto at =
      std::lower_bound(ondisk.begin(), ondisk.end(), form,
                       [](const Spelling& s, std::string_view f) { return s.form < f; });
  return at != ondisk.end() && at->form == form ? &*at : nullptr;
}

void normalizeListing(NameListing& listing) {
  // One buffer per thread keeps its capacity across names and calls; the listing keeps only the
  // view that store->add returns, so the buffer can be cleared for the next name.
  thread_local std::string nfc;
  for (size_t k = 0; k < listing.names.size(); ++k) {
    const std::string_view name = listing.names[k];
    if (isComposed(name)) continue;
    nfc.clear();
    appendForm(nfc, name, true);
    const std::string_view form = listing.store->add(nfc);
    listing.ondisk.push_back({form, name});
    listing.normalized.push_back({k, name});
    // A 70-byte form sets bit 6; a name whose length modulo 64 has no bit set skips the search in
    // hasSpelling and onDiskName.
    listing.formLengths |= uint64_t{1} << (form.size() % 64);
    listing.names[k] = form;
  }
  // Sorted by form; of names with one form, the last listed gives its spelling.
  auto& ondisk = listing.ondisk;
  std::stable_sort(ondisk.begin(), ondisk.end(),
                   [](const Spelling& a, const Spelling& b) { return a.form < b.form; });
  // Run backwards, unique keeps the last listed entry of each form and packs the kept entries at
  // the back, from last.base() to the end; the front is erased. Entries x:a1, x:a2, y:b keep x:a2
  // and y:b.
  const auto last =
      std::unique(ondisk.rbegin(), ondisk.rend(),
                  [](const Spelling& a, const Spelling& b) { return a.form == b.form; });
  ondisk.erase(ondisk.begin(), last.base());
}

namespace {

// Adds to `twins` every form that occurs more than once in `listing`. Only a
// changed name can share its form with another, since on-disk names differ.
void findTwins(const NameListing& listing, std::vector<std::string_view>& twins) {
  // With no changed name no form can repeat, so the scan is skipped.
  if (listing.ondisk.empty()) return;
  thread_local std::vector<std::string_view> ofForms;
  ofForms.clear();
  for (std::string_view name : listing.names) {
    if (hasSpelling(listing, name)) ofForms.push_back(name);
  }
  std::sort(ofForms.begin(), ofForms.end());
  for (size_t k = 1; k < ofForms.size(); ++k) {
    // Sorting puts equal forms side by side; the back() test adds each repeated form once per
    // listing.
    if (ofForms[k] == ofForms[k - 1] && (twins.empty() || twins.back() != ofForms[k])) {
      twins.push_back(ofForms[k]);
    }
  }
}

// Puts every name of a twin form back to its on-disk spelling.
void spellTwinsAsOnDisk(const std::vector<std::string_view>& twins, NameListing& listing) {
  const auto isTwin = [&](std::string_view form) {
    // binary_search needs twins sorted and unique, which separateUnicodeTwins ensures before
    // calling.
    return std::binary_search(twins.begin(), twins.end(), form);
  };
  std::erase_if(listing.ondisk, [&](const Spelling& s) { return isTwin(s.form); });
  for (const ChangedName& c : listing.normalized) {
    if (isTwin(listing.names[c.index])) listing.names[c.index] = c.ondisk;
  }
  // A name put back is its own spelling now: it has no changed-name entry.
  std::erase_if(listing.normalized,
                [&](const ChangedName& c) { return listing.names[c.index] == c.ondisk; });
}

}  // namespace

std::vector<std::string> separateUnicodeTwins(NameListing& a, NameListing& b) {
  std::vector<std::string_view> twins;
  findTwins(a, twins);
  findTwins(b, twins);
  if (twins.empty()) return {};
  // A form can be a twin in both listings, and each listing appends its own, hence the sort and
  // unique.
  std::sort(twins.begin(), twins.end());
  twins.erase(std::unique(twins.begin(), twins.end()), twins.end());
  spellTwinsAsOnDisk(twins, a);
  spellTwinsAsOnDisk(twins, b);
  // The twin forms are views of the listings' stores; they are returned as strings of their own.
  return {twins.begin(), twins.end()};
}

SplitPath splitPathForMatch(const std::string& path) {
  SplitPath split;
  const size_t drive = RunningOnWindows ? windowsDriveLength(path) : 0;
  const std::string_view rest = std::string_view(path).substr(drive);
  // The drive becomes the prefix only when a separator follows: "C:\a\b" gives prefix "C:" and,
  // through the empty first component, "C:\" with a and b; "C:a" stays the single component "C:a".
  if (drive > 0 && !rest.empty() && isSeparator(rest[0])) {
    split.prefix = path.substr(0, drive);
    split.components = splitAtSeparators(rest);
  } else {
    split.components = splitAtSeparators(path);
  }
  if (!split.components.empty() && split.components.front().empty()) {
    split.prefix += hostSeparator();
    split.components.erase(split.components.begin());
  }
  return split;
}

std::string matchUnicodePathnames(const std::string& delpath, Tracer trace, bool verbose) {
  // A path that exists as recorded costs one check.
  if (fs::exists(delpath)) return delpath;
  SplitPath split = splitPathForMatch(delpath);
  std::string sofar = split.prefix;
  for (const std::string& component : split.components) {
    std::string joined = joinForMatch(sofar, component);
    if (fs::exists(joined)) {
      sofar = std::move(joined);
      if (verbose) trace({"--Path okay:", sofar});
      continue;
    }
    const std::string nfc = normalizeUnicode(component);
    // A component already in NFC is tried in NFD instead; one not in NFC is tried in NFC.
    const std::string alternative = nfc == component ? decomposeUnicode(component) : nfc;
    sofar = joinForMatch(sofar, alternative);
    if (!fs::exists(sofar)) {
      _print({"--Unicode morph failed for name:", component, "in:", sofar});
      // The recorded path is returned whole, not the part matched so far.
      return delpath;
    }
    trace({"--Unicode morphed for name:", component, "in:", sofar});
  }
  return sofar;
}

}  // namespace support
