#include "support/fixunicodedups.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <cctype>
#include <cstdlib>
#include <unordered_set>
#include <utility>

#include "support/console.h"
#include "support/failure.h"
#include "support/fixlongpaths.h"
#include "support/fs.h"
#include "support/platform.h"
#include "support/textform.h"

namespace support {
namespace {

const icu::Normalizer2& normalizer(bool compose) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n =
      compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || n == nullptr) throwError("Unicode normalisation data unavailable");
  return *n;
}

bool isNormalizedStretch(std::string_view valid, bool compose) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::StringPiece piece(valid.data(), static_cast<int32_t>(valid.size()));
  return normalizer(compose).isNormalizedUTF8(piece, status) && U_SUCCESS(status);
}

// Normalises one stretch of valid UTF-8.
void appendNormalized(std::string& out, std::string_view valid, bool compose) {
  if (isNormalizedStretch(valid, compose)) {
    out += valid;
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::StringPiece piece(valid.data(), static_cast<int32_t>(valid.size()));
  icu::StringByteSink<std::string> sink(&out);
  normalizer(compose).normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) out += valid;  // cannot happen on valid input; keep the name
}

// Normalises each valid stretch of `name`, keeping undecodable bytes as they are.
std::string normalizeForm(std::string_view name, bool compose) {
  if (isascii(name)) return std::string(name);
  std::string out;
  size_t start = 0, pos = 0;
  while (pos < name.size()) {
    const Decoded d = decodeAt(name, pos);
    const bool undecodable = d.bytes == 1 && d.cp >= 0xDC80 && d.cp <= 0xDCFF;
    if (undecodable) {
      appendNormalized(out, name.substr(start, pos - start), compose);
      out += name[pos];
      start = pos + 1;
    }
    pos += d.bytes;
  }
  appendNormalized(out, name.substr(start), compose);
  return out;
}

// True when `name` is already in NFC: the usual case, checked without copying.
bool isComposed(std::string_view name) {
  if (isascii(name)) return true;
  return isValidUtf8(name) ? isNormalizedStretch(name, true) : normalizeForm(name, true) == name;
}

bool isSeparator(char c) {
  return c == hostSeparator() || (RunningOnWindows && c == '/');
}

std::vector<std::string> splitAtSeparators(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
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
    std::string disk = std::exchange(name, std::move(nfc));
    ondisk.insert_or_assign(name, std::move(disk));
  }
}

void normalizeListing(NameListing& listing) {
  for (size_t k = 0; k < listing.names.size(); ++k) {
    const std::string_view name = listing.names[k];
    if (isComposed(name)) continue;
    const std::string nfc = normalizeUnicode(name);
    if (isascii(nfc)) listing.asciiForms = true;
    listing.ondisk.insert_or_assign(nfc, std::string(name));
    listing.normalized.push_back({k, std::string(name)});
    listing.names[k] = listing.store->add(nfc);
  }
}

namespace {

// Adds to `twins` every form that occurs more than once in `listing`. Only a
// changed name can share its form with another, since on-disk names differ.
void findTwins(const NameListing& listing, std::unordered_set<std::string>& twins) {
  if (listing.normalized.empty()) return;
  std::unordered_set<std::string_view> forms;
  for (const ChangedName& c : listing.normalized) forms.insert(listing.names[c.index]);
  std::unordered_set<std::string_view> seen;
  for (std::string_view name : listing.names) {
    if (forms.contains(name) && !seen.insert(name).second) twins.emplace(name);
  }
}

// Puts every name of a twin form back to its on-disk spelling.
void spellTwinsAsOnDisk(const std::unordered_set<std::string>& twins, NameListing& listing) {
  for (const std::string& form : twins) listing.ondisk.erase(form);
  for (const ChangedName& c : listing.normalized) {
    if (twins.contains(std::string(listing.names[c.index]))) {
      listing.names[c.index] = listing.store->add(c.ondisk);
    }
  }
  // A name put back is its own spelling now: it has no changed-name entry.
  std::erase_if(listing.normalized,
                [&](const ChangedName& c) { return listing.names[c.index] == c.ondisk; });
}

}  // namespace

std::vector<std::string> separateUnicodeTwins(NameListing& a, NameListing& b) {
  std::unordered_set<std::string> twins;
  findTwins(a, twins);
  findTwins(b, twins);
  if (twins.empty()) return {};
  spellTwinsAsOnDisk(twins, a);
  spellTwinsAsOnDisk(twins, b);
  return {twins.begin(), twins.end()};
}

SplitPath splitPathForMatch(const std::string& path) {
  SplitPath split;
  const size_t drive = RunningOnWindows ? windowsDriveLength(path) : 0;
  const std::string_view rest = std::string_view(path).substr(drive);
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
    const std::string alternative = nfc == component ? decomposeUnicode(component) : nfc;
    sofar = joinForMatch(sofar, alternative);
    if (!fs::exists(sofar)) {
      _print({"--Unicode morph failed for name:", component, "in:", sofar});
      return delpath;
    }
    trace({"--Unicode morphed for name:", component, "in:", sofar});
  }
  return sofar;
}

}  // namespace support
