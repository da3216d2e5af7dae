// Unicode name normalisation: names are compared in their composed form (NFC)
// while every item is reached under its own on-disk spelling.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// Replaces each name of one folder listing by its NFC form, in place and in
// order; records each changed name in `ondisk` and calls `trace` with
// "--Unicode normalized for name:", the on-disk name, "in:" and `namesdir`.
void normalizeUnicodeFilenames(std::vector<std::string>& names, std::string_view namesdir,
                               Tracer trace, OnDiskNames& ondisk);

}  // namespace support
