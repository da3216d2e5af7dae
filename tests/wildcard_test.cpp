/*
 * Tests a glob-style matcher for file names. Each table row is compiled with compileWildcard under
 * one case rule and checked with wildcardMatch against a whole name. The rows cover `*`, `?`,
 * bracket sets with ranges and `!` negation, and unclosed brackets read as text. A character is
 * one UTF-8 code point, or one byte where the bytes are not valid UTF-8. Other tests check which
 * rule hostWildcardCase picks for each platform, and how foldWildcardName lower-cases a name (and,
 * under the windows rule, turns `/` into `\`) into a caller's buffer.
 */
#include "support/wildcard.h"

#include <gtest/gtest.h>

#include <string>

#include "support/platform.h"

namespace support {
namespace {

// One table row: `what` names the row in a failure's trace, and `matches` is the answer
// wildcardMatch must give.
struct MatchRow {
  const char* what;
  std::string pattern;
  std::string name;
  bool matches;
};

// Compiles each row's pattern on its own under `letterCase`, so no compiled state is shared
// between rows; SCOPED_TRACE tags any failure with the row's label.
void expectRows(const std::vector<MatchRow>& rows, WildcardCase letterCase) {
  for (const MatchRow& row : rows) {
    SCOPED_TRACE(row.what);
    const Wildcard w = compileWildcard(row.pattern, letterCase);
    EXPECT_EQ(wildcardMatch(w, row.name), row.matches)
        << "pattern '" << row.pattern << "' name '" << row.name << "'";
  }
}

// Backslash escapes nothing, and an unclosed `[` is a literal with the rest of the pattern still
// active. In "[]-a]" the first `]` starts a range from 0x5D to 0x61, which holds '^' (0x5E). A
// reversed range such as "[z-a]" holds nothing, not even its ends.
TEST(WildcardTest, CaseExactRules) {
  expectRows(
      {
          // Plain characters and whole-name matching.
          {"literal", "abc", "abc", true},
          {"literal is not a prefix", "abc", "abcd", false},
          {"literal is not a suffix", "bc", "abc", false},
          {"case counts", "a", "A", false},
          {"empty pattern, empty name", "", "", true},
          {"empty pattern, some name", "", "a", false},
          {"control character", "Icon\r", "Icon\r", true},
          {"control character missing", "Icon\r", "Icon", false},
          {"backslash is ordinary", "a\\*", "a\\bc", true},
          {"backslash escapes nothing", "a\\*", "a*", false},
          {"bang outside a set", "!a", "!a", true},
          {"dash outside a set", "a-c", "a-c", true},
          // Star.
          {"star alone, empty name", "*", "", true},
          {"star alone", "*", "abc", true},
          {"star matches the empty run", "a*", "a", true},
          {"star inside", "a*c", "abbbc", true},
          {"star inside, wrong end", "a*c", "abcd", false},
          {"star suffix", "*.txt", "x.y.txt", true},
          {"star suffix, wrong end", "*.txt", "x.txt.bak", false},
          {"star needs to give back", "*ab", "aaab", true},
          {"later star retries", "*a*b*c*", "xaxbxcx", true},
          {"stars in the wrong order", "*c*b*", "abc", false},
          {"stars together", "a**b", "ab", true},
          {"star then one", "*a?", "aab", true},
          {"star then too many", "*a??", "ab", false},
          // Question mark.
          {"one on empty", "?", "", false},
          {"one", "?", "a", true},
          {"one is not two", "?", "ab", false},
          {"two on one", "??", "a", false},
          {"one inside", "a?c", "abc", true},
          // Leading dot.
          {"star matches a dot name", "*", ".DS_Store", true},
          {"star prefix with a dot", "*Store", ".DS_Store", true},
          {"one matches a leading dot", "?DS_Store", ".DS_Store", true},
          {"dot pattern", "._*", "._foo", true},
          {"dot pattern, no dot", "._*", "_foo", false},
          // Sets.
          {"set member", "[abc]", "b", true},
          {"set non-member", "[abc]", "d", false},
          {"set is one character", "[abc]", "ab", false},
          {"set on empty", "[abc]", "", false},
          {"range", "[a-c]x", "bx", true},
          {"range ends are inclusive", "[a-c]", "c", true},
          {"outside the range", "[a-c]", "d", false},
          {"two ranges", "[a-cx-z]", "y", true},
          {"reversed range holds nothing", "[z-a]", "m", false},
          {"reversed range, its ends", "[z-a]", "z", false},
          {"dash first is a member", "[-a]", "-", true},
          {"dash last is a member", "[a-]", "-", true},
          {"dash last, not a range", "[a-]", "b", false},
          {"dash after a range", "[a-c-e]", "-", true},
          {"dash after a range, not a range", "[a-c-e]", "d", false},
          {"negated non-member", "[!abc]", "d", true},
          {"negated member", "[!abc]", "a", false},
          {"negated range", "[!a-c]", "b", false},
          {"negated on empty", "[!a]", "", false},
          {"set in a name", "[dD]esktop.ini", "Desktop.ini", true},
          {"set in a name, other case", "[dD]esktop.ini", "DESKTOP.ini", false},
          {"bracket first is a member", "[]]", "]", true},
          {"bracket first, then more", "[]a]", "a", true},
          {"bracket first, non-member", "[]a]", "b", false},
          {"bracket first starts a range", "[]-a]", "^", true},
          {"negated bracket first", "[!]]", "]", false},
          {"negated bracket first, non-member", "[!]]", "x", true},
          {"caret is ordinary", "[^a]", "^", true},
          {"caret set member", "[^a]", "a", true},
          {"caret does not negate", "[^a]", "b", false},
          {"bang later in a set is a member", "[a!]", "!", true},
          // Unclosed sets.
          {"lone bracket", "[", "[", true},
          {"unclosed bracket", "a[b", "a[b", true},
          {"unclosed is not a set", "[abc", "a", false},
          {"unclosed negation", "[!", "[!", true},
          {"empty brackets are text", "[]", "[]", true},
          {"negated empty brackets are text", "[!]", "[!]", true},
          {"unclosed, then a star", "[*", "[xyz", true},
          {"bracket as a set member", "[[a]", "a", true},
          {"bracket as a set member is one character", "[[a]", "[a", false},
          // Wildcard characters taken literally.
          {"literal star", "[*]", "*", true},
          {"literal star only", "[*]", "a", false},
          {"literal question mark", "[?]", "?", true},
          {"literal question mark only", "[?]", "a", false},
          {"literal bracket", "[[]", "[", true},
          {"literal bracket in a name", "a[[]b]", "a[b]", true},
      },
      WildcardCase::exact);
}

// `?` takes one whole UTF-8 sequence, whether of two bytes (é) or four (😀). "[à-ÿ]" spans U+00E0
// to U+00FF, so é (U+00E9) is inside and Ā (U+0100) is not. No normalisation happens: e plus
// U+0301 stays two characters.
TEST(WildcardTest, CharactersAreCodePoints) {
  expectRows(
      {
          {"one matches a two-byte character", "?", "é", true},
          {"two do not match one two-byte character", "??", "é", false},
          {"one matches a four-byte character", "?", "😀", true},
          {"non-ASCII literal", "été.txt", "été.txt", true},
          {"non-ASCII case counts", "été.txt", "ÉTÉ.txt", false},
          {"one inside non-ASCII", "caf?", "café", true},
          {"range of code points", "[à-ÿ]", "é", true},
          {"outside a range of code points", "[à-ÿ]", "Ā", false},
          {"non-ASCII set member", "[éè]", "è", true},
          {"non-ASCII negated member", "[!é]", "é", false},
          {"negated set passes a whole character", "[!a]", "é", true},
          {"star before non-ASCII", "*é", "été", true},
          {"decomposed form is two characters", "?", "e\u0301", false},
      },
      WildcardCase::exact);
}

// Bytes outside a valid sequence count one by one. "\xc3(" is two characters, and an encoded
// surrogate is three. A stray \xe9 is not é, even though its byte value equals é's code point, so
// it falls outside a code point range.
TEST(WildcardTest, BytesThatAreNotUtf8AreCharactersOfTheirOwn) {
  expectRows(
      {
          {"one stray byte", "?", "\xff", true},
          {"cut-short sequence is one character per byte", "??", "\xc3(", true},
          {"cut-short sequence is not one character", "?", "\xc3(", false},
          {"encoded surrogate is three bytes", "???", "\xed\xb2\x80", true},
          {"encoded surrogate is not one character", "?", "\xed\xb2\x80", false},
          {"stray byte in a name", "a?b",
           "a\xff"
           "b",
           true},
          {"stars around stray bytes", "*.txt", "\xff\xfe.txt", true},
          {"stray byte in the pattern", "\xff*",
           "\xff"
           "abc",
           true},
          {"stray byte does not match a character", "\xff", "ÿ", false},
          {"stray bytes in a set", "[\xfe\xff]", "\xff", true},
          {"stray byte outside an ASCII range", "[!a-z]", "\xff", true},
          {"stray byte outside a code point range", "[\u00e0-\u00ff]", "\xe9", false},
      },
      WildcardCase::exact);
}

// Under the lowered rule the pattern and the name are both folded, so "[A-C]" acts as "[a-c]". A
// final capital sigma folds to ς by context and matches the pattern's ς. `/` and `\` still differ
// under this rule.
TEST(WildcardTest, LoweredRuleIgnoresCase) {
  expectRows(
      {
          {"upper-case name", "desktop.ini", "Desktop.INI", true},
          {"upper-case pattern", "Thumbs.db", "thumbs.DB", true},
          {"range folded with the pattern", "[A-C]x", "bX", true},
          {"non-ASCII name", "été.txt", "ÉTÉ.TXT", true},
          {"non-ASCII pattern", "ÉTÉ.txt", "été.txt", true},
          {"non-ASCII set", "[É]", "é", true},
          {"final sigma in the name", "οδος", "ΟΔΟΣ", true},
          {"stray byte kept beside lower-casing",
           "\xff"
           "é*",
           "\xff"
           "ÉTÉ",
           true},
          {"slashes stay apart", "a/b", "a\\b", false},
          {"different letters still differ", "abc", "ABD", false},
      },
      WildcardCase::lowered);
}

// The windows rule folds case and also treats `/` and `\` as one character, inside sets too.
TEST(WildcardTest, WindowsRuleIgnoresCaseAndSlashDirection) {
  expectRows(
      {
          {"upper-case name", "desktop.ini", "DESKTOP.ini", true},
          {"slash in the pattern", "a/b", "A\\B", true},
          {"backslash in the pattern", "a\\b", "a/b", true},
          {"slash in a set", "[/]", "\\", true},
          {"non-ASCII", "ÉTÉ*", "étés", true},
          {"run-folder pattern", "date*-time*", "DATE240101-TIME120000", true},
      },
      WildcardCase::windows);
}

// Each PlatformOverride lives in its own scope, so one override ends before the next begins; only
// "win32" gives the windows rule.
TEST(WildcardTest, HostRuleFollowsThePlatform) {
  {
    PlatformOverride windows("win32");
    EXPECT_EQ(hostWildcardCase(), WildcardCase::windows);
  }
  for (const char* platform : {"linux", "darwin"}) {
    SCOPED_TRACE(platform);
    PlatformOverride other(platform);
    EXPECT_EQ(hostWildcardCase(), WildcardCase::exact);
  }
}

// Full lower-casing can change the byte length. İ becomes i plus U+0307. Each Ⱥ (2 bytes) becomes
// ⱥ (3 bytes), so 40 bytes fold to 60. A trailing cut-short \xc3 is copied unchanged.
TEST(WildcardTest, FoldingUsesFullLowerCasing) {
  struct Row {
    const char* what;
    std::string name;
    WildcardCase letterCase;
    std::string folded;
  };
  const Row rows[] = {
      {"exact keeps the name", "ABC/é", WildcardCase::exact, "ABC/é"},
      {"ASCII", "ReadMe.TXT", WildcardCase::lowered, "readme.txt"},
      {"non-ASCII", "ÉTÉ Ÿ", WildcardCase::lowered, "été ÿ"},
      {"final sigma by context", "ΟΔΟΣ ΣΑ", WildcardCase::lowered, "οδος σα"},
      {"dotted capital I grows", "\u0130x", WildcardCase::lowered, "i\u0307x"},
      {"longer by half", "ȺȺȺȺȺȺȺȺȺȺȺȺȺȺȺȺȺȺȺȺ", WildcardCase::lowered, "ⱥⱥⱥⱥⱥⱥⱥⱥⱥⱥⱥⱥⱥⱥⱥⱥⱥⱥⱥⱥ"},
      {"stray bytes kept", "A\xffÉ\xc3", WildcardCase::lowered, "a\xff\xc3\xa9\xc3"},
      {"slash kept apart", "A/B", WildcardCase::lowered, "a/b"},
      {"slash as backslash", "A/B", WildcardCase::windows, "a\\b"},
      {"non-ASCII slash as backslash", "É/", WildcardCase::windows, "é\\"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh buffer for each row, so no row sees another's output.
    std::string buffer;
    EXPECT_EQ(foldWildcardName(row.name, row.letterCase, buffer), row.folded);
  }
}

// The calls go from a longer result to shorter ones, so stale bytes left in the reused buffer must
// not show. When nothing needs folding, the result points at the name's own storage rather than
// the buffer, as the data() comparison checks.
TEST(WildcardTest, FoldingReusesTheBuffer) {
  std::string buffer;
  EXPECT_EQ(foldWildcardName("LONGER NAME É", WildcardCase::lowered, buffer), "longer name é");
  EXPECT_EQ(foldWildcardName("ÀB", WildcardCase::lowered, buffer), "àb");
  EXPECT_EQ(foldWildcardName("AB", WildcardCase::lowered, buffer), "ab");
  // Nothing to fold: the name itself comes back.
  const std::string lower = "already lower";
  EXPECT_EQ(foldWildcardName(lower, WildcardCase::lowered, buffer).data(), lower.data());
}

// A name of 20000 'a' with no 'b' gives every star every split point. The check needs a later
// star's failure not to make the matcher retry all the splits of the earlier stars.
// compileWildcard is called here with its default case rule.
TEST(WildcardTest, ManyStarsStayFast) {
  const std::string as(20000, 'a');
  const Wildcard w = compileWildcard("*a*a*a*a*a*a*a*b");
  EXPECT_FALSE(wildcardMatch(w, as));
  EXPECT_TRUE(wildcardMatch(w, as + "b"));

  std::string many;
  // Builds 200 "*a" pieces; the "*b?" after them needs a 'b' and then exactly one more character,
  // which "bc" supplies.
  for (int k = 0; k < 200; ++k) many += "*a";
  const Wildcard longer = compileWildcard(many + "*b?");
  EXPECT_FALSE(wildcardMatch(longer, as));
  EXPECT_TRUE(wildcardMatch(longer, as + "bc"));
}

}  // namespace
}  // namespace support
