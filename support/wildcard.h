// Shell-style wildcards matched against whole names (one path component).
//
//   *      any run of characters, the empty run included
//   ?      exactly one character
//   [...]  one character of the set, with a-z giving a range; [!...] one
//          character not in it. A ] right after [ or [! belongs to the set, a
//          leading ^ is an ordinary character, and a [ with no closing ] is an
//          ordinary character.
// There is no escape character: [*], [?] and [[] match those characters. A
// leading dot is ordinary, so * also matches ".DS_Store".
//
// Characters are the code points of UTF-8 text. A byte that does not start a
// valid sequence is one character of its own (U+DC80 plus the byte, as
// support::decodeAt gives it), so names that are not UTF-8 still match byte by
// byte. A pattern is compiled once and then matched against many names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace support {

// How letter case counts when a name is matched.
enum class WildcardCase {
  exact,    // case counts (the host rule of Linux and macOS)
  lowered,  // name and pattern both lower-cased (Unicode default lower-casing)
  windows,  // lowered, and / and \ alike (the host rule of Windows)
};

// The host's own rule: `windows` when running on Windows, else `exact`.
WildcardCase hostWildcardCase();

// One step of a compiled pattern.
struct WildcardItem {
  enum class Kind : unsigned char { literal, anyChar, anyRun, inSet, notInSet };
  Kind kind = Kind::literal;
  char32_t cp = 0;          // the character of a literal
  unsigned rangeBegin = 0;  // the set's ranges: Wildcard::ranges[rangeBegin, rangeEnd)
  unsigned rangeEnd = 0;
};

struct WildcardRange {
  char32_t low;
  char32_t high;  // inclusive; a range with high < low holds nothing
};

// A compiled pattern. Its text is already folded by `letterCase`.
struct Wildcard {
  std::vector<WildcardItem> items;
  std::vector<WildcardRange> ranges;
  WildcardCase letterCase = WildcardCase::exact;
};

Wildcard compileWildcard(std::string_view pattern, WildcardCase letterCase = WildcardCase::exact);

// The name as `letterCase` compares it. Returns `name` itself when folding
// changes nothing; otherwise the folded text is built in `buffer`, whose
// storage a caller can reuse from name to name.
std::string_view foldWildcardName(std::string_view name, WildcardCase letterCase,
                                  std::string& buffer);

// Lower-cases `text`, which holds a byte of 128 or more, into `out` by the
// Unicode default rules of the root locale: through ICU, or on Windows through
// the tables generated from it (wildcard_icu.cpp, wildcard_windows.cpp).
void lowerNonAscii(std::string& out, std::string_view text);

// True when the whole name matches; folds the name by the pattern's rule.
bool wildcardMatch(const Wildcard& pattern, std::string_view name);

// True when the whole name, already folded by the pattern's rule, matches.
// For testing one name against many patterns, fold it once.
bool wildcardMatchFolded(const Wildcard& pattern, std::string_view folded);

}  // namespace support
