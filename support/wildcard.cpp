#include "support/wildcard.h"

#include <algorithm>

#include "support/platform.h"
#include "support/textform.h"

namespace support {
namespace {

using Kind = WildcardItem::Kind;

// The character at `pos`, with ASCII decoded inline: names are mostly ASCII.
Decoded charAt(std::string_view text, size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  return byte < 0x80 ? Decoded{byte, 1} : decodeAt(text, pos);
}

// Adds the set whose '[' is at `open` and returns the position after its ']',
// or 0 when no ']' closes it (the '[' is then an ordinary character).
size_t addSet(std::string_view text, size_t open, Wildcard& w) {
  size_t first = open + 1;
  const bool negated = first < text.size() && text[first] == '!';
  if (negated) ++first;
  // A ']' in first place is a member, not the end.
  const size_t searchFrom = first < text.size() && text[first] == ']' ? first + 1 : first;
  const size_t close = text.find(']', searchFrom);
  if (close == std::string_view::npos) return 0;
  WildcardItem item{negated ? Kind::notInSet : Kind::inSet, 0,
                    static_cast<unsigned>(w.ranges.size()), 0};
  for (size_t pos = first; pos < close;) {
    const Decoded low = charAt(text, pos);
    pos += low.bytes;
    char32_t high = low.cp;
    // A '-' between two members makes a range; first or last it is a member.
    if (pos + 1 < close && text[pos] == '-') {
      const Decoded end = charAt(text, pos + 1);
      high = end.cp;
      pos += 1 + end.bytes;
    }
    w.ranges.push_back({low.cp, high});
  }
  item.rangeEnd = static_cast<unsigned>(w.ranges.size());
  w.items.push_back(item);
  return close + 1;
}

bool inRanges(const Wildcard& w, const WildcardItem& item, char32_t cp) {
  for (unsigned k = item.rangeBegin; k < item.rangeEnd; ++k) {
    if (w.ranges[k].low <= cp && cp <= w.ranges[k].high) return true;
  }
  return false;
}

// True when one character matches an item other than `*`.
bool matchesOne(const Wildcard& w, const WildcardItem& item, char32_t cp) {
  switch (item.kind) {
    case Kind::literal:
      return cp == item.cp;
    case Kind::anyChar:
      return true;
    case Kind::inSet:
      return inRanges(w, item, cp);
    case Kind::notInSet:
      return !inRanges(w, item, cp);
    case Kind::anyRun:
      break;
  }
  return false;
}

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool isAsciiText(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// True when folding an ASCII text would change it.
bool asciiFoldChanges(std::string_view text, bool slashesAlike) {
  return std::any_of(text.begin(), text.end(), [slashesAlike](char c) {
    return (c >= 'A' && c <= 'Z') || (slashesAlike && c == '/');
  });
}

}  // namespace

WildcardCase hostWildcardCase() {
  return RunningOnWindows ? WildcardCase::windows : WildcardCase::exact;
}

Wildcard compileWildcard(std::string_view pattern, WildcardCase letterCase) {
  std::string buffer;
  const std::string_view text = foldWildcardName(pattern, letterCase, buffer);
  Wildcard w;
  w.letterCase = letterCase;
  for (size_t pos = 0; pos < text.size();) {
    const Decoded d = charAt(text, pos);
    if (d.cp == '[') {
      if (const size_t after = addSet(text, pos, w)) {
        pos = after;
        continue;
      }
    }
    if (d.cp == '*') {
      // A run of stars matches what one star matches.
      if (w.items.empty() || w.items.back().kind != Kind::anyRun) w.items.push_back({Kind::anyRun});
    } else if (d.cp == '?') {
      w.items.push_back({Kind::anyChar});
    } else {
      w.items.push_back({Kind::literal, d.cp});
    }
    pos += d.bytes;
  }
  return w;
}

std::string_view foldWildcardName(std::string_view name, WildcardCase letterCase,
                                  std::string& buffer) {
  if (letterCase == WildcardCase::exact) return name;
  const bool slashesAlike = letterCase == WildcardCase::windows;
  if (isAsciiText(name)) {
    if (!asciiFoldChanges(name, slashesAlike)) return name;
    buffer.assign(name);
    for (char& c : buffer) c = lowerAscii(c);
  } else {
    lowerNonAscii(buffer, name);
  }
  if (slashesAlike) std::replace(buffer.begin(), buffer.end(), '/', '\\');
  return buffer;
}

bool wildcardMatch(const Wildcard& pattern, std::string_view name) {
  std::string buffer;
  return wildcardMatchFolded(pattern, foldWildcardName(name, pattern.letterCase, buffer));
}

// Left to right; on a mismatch only the most recent star takes one more
// character and matching resumes after it. Earlier stars never need to
// give back what they took, so the cost stays within name length times
// pattern length.
bool wildcardMatchFolded(const Wildcard& pattern, std::string_view folded) {
  const auto& items = pattern.items;
  size_t p = 0;  // next item
  size_t n = 0;  // next byte of the name
  size_t starItem = std::string_view::npos;
  size_t starEnd = 0;  // where the text taken by that star ends
  while (n < folded.size()) {
    if (p < items.size() && items[p].kind == Kind::anyRun) {
      starItem = ++p;
      starEnd = n;
      continue;
    }
    if (p < items.size()) {
      const Decoded d = charAt(folded, n);
      if (matchesOne(pattern, items[p], d.cp)) {
        ++p;
        n += d.bytes;
        continue;
      }
    }
    if (starItem == std::string_view::npos) return false;
    starEnd += charAt(folded, starEnd).bytes;
    n = starEnd;
    p = starItem;
  }
  while (p < items.size() && items[p].kind == Kind::anyRun) ++p;
  return p == items.size();
}

}  // namespace support
