// The wildcard matcher against a plain reference matcher written here from
// the rules: * any run, ? one character, [set] and [!set] with a-z ranges,
// a ] first in a set belongs to it, and a [ that no ] closes is ordinary.
// Input: a mode byte, then the pattern and the name parted by a NUL.
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "support/textform.h"
#include "support/wildcard.h"

namespace {

// One step of a pattern as the reference reads it.
struct Step {
  // Only a literal uses cp, and only a set uses negated and ranges; a single character of a set is
  // stored as the range (c, c).
  enum Kind { literal, one, run, set } kind = literal;
  char32_t cp = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
};

// Decodes with support::decodeAt and advances by the bytes each decoding took, so the reference
// compares code points rather than bytes.
std::vector<char32_t> characters(std::string_view text) {
  std::vector<char32_t> out;
  for (size_t at = 0; at < text.size();) {
    const support::Decoded d = support::decodeAt(text, at);
    out.push_back(d.cp);
    at += d.bytes;
  }
  return out;
}

std::vector<Step> readPattern(const std::vector<char32_t>& p) {
  std::vector<Step> steps;
  for (size_t k = 0; k < p.size(); ++k) {
    // A '[' with an optional '!' and then a leading ']' opens a set that reaches the next ']';
    // with no closing ']', the '[' falls through and becomes a literal step. For example, "[]a]"
    // gives first = 1, the scan starts at 2 and stops at 3, and the set holds ']' and 'a'.
    if (p[k] == '[') {
      size_t first = k + 1;
      const bool negated = first < p.size() && p[first] == '!';
      if (negated) ++first;
      size_t close = first < p.size() && p[first] == ']' ? first + 1 : first;
      while (close < p.size() && p[close] != ']') ++close;
      if (close < p.size()) {
        Step s{Step::set, 0, negated, {}};
        for (size_t m = first; m < close; ++m) {
          // A range needs a character on both sides of the '-' before the closing bracket, so in
          // "[a-]" the '-' is a member of its own.
          if (m + 2 < close && p[m + 1] == '-') {
            s.ranges.emplace_back(p[m], p[m + 2]);
            m += 2;
          } else {
            s.ranges.emplace_back(p[m], p[m]);
          }
        }
        steps.push_back(std::move(s));
        k = close;
        continue;
      }
    }
    if (p[k] == '*') {
      steps.push_back({Step::run, 0, false, {}});
    } else if (p[k] == '?') {
      steps.push_back({Step::one, 0, false, {}});
    } else {
      steps.push_back({Step::literal, p[k], false, {}});
    }
  }
  return steps;
}

bool takes(const Step& s, char32_t c) {
  switch (s.kind) {
    case Step::literal:
      return s.cp == c;
    case Step::one:
      return true;
    case Step::set: {
      bool in = false;
      for (const auto& [low, high] : s.ranges) in = in || (low <= c && c <= high);
      return in != s.negated;
    }
    // A run takes no single character here; referenceMatch handles it.
    case Step::run:
      break;
  }
  return false;
}

// matches[i][j]: the steps from i match the characters from j.
bool referenceMatch(const std::vector<Step>& steps, const std::vector<char32_t>& name) {
  const size_t n = name.size();
  std::vector<std::vector<char>> m(steps.size() + 1, std::vector<char>(n + 1, 0));
  m[steps.size()][n] = 1;
  // Fills the table from the last step and the last character back. A run either matches nothing
  // and moves to the next step, or eats one character and stays on the same step. For example, "*"
  // against "ab" gives m[0][2] = m[1][2] = 1, then m[0][1] = 1, then m[0][0] = 1.
  for (size_t i = steps.size(); i-- > 0;) {
    for (size_t j = n + 1; j-- > 0;) {
      if (steps[i].kind == Step::run) {
        m[i][j] = m[i + 1][j] || (j < n && m[i][j + 1]);
      } else {
        m[i][j] = j < n && takes(steps[i], name[j]) && m[i + 1][j + 1];
      }
    }
  }
  return m[0][0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const support::WildcardCase modes[] = {
      support::WildcardCase::exact, support::WildcardCase::lowered, support::WildcardCase::windows};
  const support::WildcardCase mode = modes[data[0] % 3];
  std::string_view input = fuzz::text(data + 1, size - 1);
  const size_t nul = input.find('\0');
  // With no NUL, nul is npos, so the pattern is at most the first 200 bytes and the name is empty;
  // the caps bound the table at (steps + 1) × (n + 1).
  const std::string_view pattern = input.substr(0, std::min<size_t>(nul, 200));
  const std::string_view name =
      nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1, 400);

  const support::Wildcard compiled = support::compileWildcard(pattern, mode);
  const bool got = support::wildcardMatch(compiled, name);
  std::string foldedPattern, foldedName;
  // The reference reads the pattern and the name after the same mode's folding, so only the
  // matching itself is compared.
  const std::vector<Step> steps =
      readPattern(characters(support::foldWildcardName(pattern, mode, foldedPattern)));
  const bool want =
      referenceMatch(steps, characters(support::foldWildcardName(name, mode, foldedName)));
  if (got != want) {
    fuzz::fail(want ? "the matcher missed a match" : "the matcher matched wrongly",
               std::string(pattern) + " | " + std::string(name));
  }
  return 0;
}
