#include "support/unicodetables.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "support/textform.h"

namespace support {
namespace {

struct LowerRun {
  uint32_t first;
  uint32_t last;
  int32_t delta;
  uint32_t stride;  // 1: every code point of the run maps; 2: every other one
};

struct LowerSpecial {
  uint32_t cp;
  const char* utf8;
};

#include "unicodetables.inc"

enum CaseClass : unsigned { kOther = 0, kCased = 1, kIgnorable = 2 };

constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kCapitalSigma = 0x3A3;

// The value of the run that holds `cp` in a table of runs, each entry
// (first code point << 8) | value.
template <size_t N>
unsigned runValue(const uint32_t (&runs)[N], char32_t cp) {
  if (cp > kLastCodePoint) return 0;
  const uint32_t key = (static_cast<uint32_t>(cp) << 8) | 0xFF;
  const auto after = std::upper_bound(std::begin(runs), std::end(runs), key);
  return after == std::begin(runs) ? 0 : after[-1] & 0xFF;
}

// Text decoding gives an ill-formed byte as a lone surrogate.
bool isIllFormed(const Decoded& d) {
  return d.cp >= 0xD800 && d.cp <= 0xDFFF;
}

unsigned caseClassAt(const Decoded& d) {
  return isIllFormed(d) ? kOther : runValue(kCaseClassRuns, d.cp);
}

// The character that ends just before `end` (> 0): a valid sequence, or the
// single ill-formed byte there. Valid sequences never overlap and never hold
// a lead byte past their first, so this is how decoding from the start of
// the text would split it.
Decoded decodeBefore(std::string_view text, size_t end) {
  for (size_t len = 2; len <= 4 && len <= end; ++len) {
    const Decoded d = decodeAt(text, end - len);
    if (d.bytes == len && !isIllFormed(d)) return d;
  }
  return decodeAt(text, end - 1);
}

// True when the nearest character on one side of [begin, end) that is not
// case-ignorable is a cased letter: the context of a final sigma. An
// ill-formed byte ends the search as an uncased character does.
bool casedBefore(std::string_view text, size_t begin) {
  while (begin > 0) {
    const Decoded d = decodeBefore(text, begin);
    const unsigned cls = caseClassAt(d);
    if (cls != kIgnorable) return cls == kCased;
    begin -= d.bytes;
  }
  return false;
}

bool casedAfter(std::string_view text, size_t end) {
  while (end < text.size()) {
    const Decoded d = decodeAt(text, end);
    const unsigned cls = caseClassAt(d);
    if (cls != kIgnorable) return cls == kCased;
    end += d.bytes;
  }
  return false;
}

void appendLower(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp);
    return;
  }
  const auto run = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), cp,
                                    [](char32_t c, const LowerRun& r) { return c < r.first; });
  if (run != std::begin(kLowerRuns)) {
    const LowerRun& r = run[-1];
    if (cp <= r.last && (cp - r.first) % r.stride == 0) {
      appendUtf8(out, static_cast<char32_t>(static_cast<int32_t>(cp) + r.delta));
      return;
    }
  }
  for (const LowerSpecial& s : kLowerSpecials) {
    if (s.cp == cp) {
      out += s.utf8;
      return;
    }
  }
  appendUtf8(out, cp);
}

}  // namespace

bool printableFromTables(char32_t cp) {
  return runValue(kPrintableRuns, cp) != 0;
}

void lowerFromTables(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const Decoded d = decodeAt(text, pos);
    if (isIllFormed(d)) {
      out += text[pos];
    } else if (d.cp == kCapitalSigma) {
      const bool final = casedBefore(text, pos) && !casedAfter(text, pos + d.bytes);
      appendUtf8(out, final ? 0x3C2 : 0x3C3);
    } else {
      appendLower(out, d.cp);
    }
    pos += d.bytes;
  }
}

const char* unicodeTablesVersion() {
  return kUnicodeVersion;
}

}  // namespace support
