// The generated Unicode tables on cases whose answers are known, on every
// platform: on Windows they are the only source of these answers.
#include "support/unicodetables.h"

#include <gtest/gtest.h>

#include <string>

#include "support/textform.h"

namespace support {
namespace {

// Each row is checked against the tables and against isPrintable, so both give these fixed answers
// on every build. Going by the rows, every blank other than the ASCII one, every control and
// format character, private use, noncharacters and unassigned points count as not printable.
TEST(UnicodeTablesTest, PrintableCharacters) {
  struct Row {
    const char* what;
    char32_t cp;
    bool printable;
  };
  const Row rows[] = {
      {"letter", 'A', true},
      {"blank", ' ', true},
      {"tab", '\t', false},
      {"delete", 0x7F, false},
      {"C1 control", 0x85, false},
      {"no-break space", 0xA0, false},
      {"soft hyphen (format)", 0xAD, false},
      {"e acute", 0xE9, true},
      {"combining acute", 0x301, true},
      {"unassigned in Greek", 0x378, false},
      {"zero-width space (format)", 0x200B, false},
      {"line separator", 0x2028, false},
      {"paragraph separator", 0x2029, false},
      {"ideographic space", 0x3000, false},
      {"CJK ideograph", 0x4E2D, true},
      {"undecodable byte (lone surrogate)", 0xDCFF, false},
      {"private use", 0xE000, false},
      {"byte order mark (format)", 0xFEFF, false},
      {"noncharacter", 0xFFFF, false},
      {"emoji above U+FFFF", 0x1F600, true},
      {"plane 15 private use", 0xF0000, false},
      {"last code point", 0x10FFFF, false},
      {"beyond Unicode", 0x110000, false},
      {"far beyond Unicode", 0xFFFFFFFF, false},
  };
  // Values past U+10FFFF, up to 0xFFFFFFFF, must give false from both functions.
  for (const Row& row : rows) {
    EXPECT_EQ(printableFromTables(row.cp), row.printable) << row.what;
    EXPECT_EQ(isPrintable(row.cp), row.printable) << row.what;
  }
}

TEST(UnicodeTablesTest, LowerCasing) {
  struct Row {
    const char* what;
    std::string text;
    std::string lowered;
  };
  // Lowering can change the byte length: "İ" (2 bytes) becomes i with a combining dot (3 bytes),
  // and the Kelvin sign (3 bytes) becomes "k" (1 byte).
  const Row rows[] = {
      {"empty", "", ""},
      {"ASCII", "ReadMe.TXT", "readme.txt"},
      {"Latin-1", "ÀÉÎÕÜ", "àéîõü"},
      {"alternating pairs", "ĀĂĄǄǅǆ", "āăąǆǆǆ"},
      {"dotted capital I grows", "İ", "i\xcc\x87"},
      {"dotless small i stays", "ı", "ı"},
      {"Kelvin sign", "\u212A", "k"},
      {"Ohm sign", "\u2126", "ω"},
      {"capital sharp s", "ẞ", "ß"},
      {"Roman numeral", "Ⅻ", "ⅻ"},
      {"above U+FFFF (Deseret)", "\U00010400", "\U00010428"},
      {"Cyrillic", "МОСКВА", "москва"},
      {"Georgian Mtavruli", "Ა", "ა"},
      // A capital sigma is final after a cased letter and before none;
      // case-ignorable characters between do not count.
      {"sigma alone", "Σ", "σ"},
      {"sigma at the end", "ΟΔΥΣΣΕΥΣ", "οδυσσευς"},
      {"sigma before a word's end", "ΑΣ ΒΑΣ", "ας βας"},
      {"sigma after an ignorable", "Α'Σ", "α'ς"},
      {"sigma before an ignorable", "ΑΣ'", "ας'"},
      {"sigma before ignorables and a letter", "ΑΣ'\u0345Α", "ασ'\u0345α"},
      {"sigma after a digit", "1Σ", "1σ"},
      {"sigma before a dot and a letter", "aΣ.txt", "aσ.txt"},
      {"sigma before a hyphen", "aΣ-b", "aς-b"},
      // Bytes that are no UTF-8 stay as they are and end a sigma's context.
      {"lone byte",
       "A\xff"
       "B",
       "a\xff"
       "b"},
      {"truncated sequence", "A\xc3", "a\xc3"},
      {"encoded surrogate", "\xed\xa0\x80Z", "\xed\xa0\x80z"},
      {"overlong slash", "\xc0\xaf", "\xc0\xaf"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\xf4\x90\x80\x80"},
      {"bad byte before a sigma", "Α\x80Σ", "α\x80σ"},
      {"bad byte after a sigma", "ΑΣ\x80Α", "ας\x80α"},
  };
  // out starts non-empty, so the first, empty row shows that lowerFromTables replaces its output
  // and does not append to it.
  std::string out = "reused storage";
  for (const Row& row : rows) {
    lowerFromTables(row.text, out);
    EXPECT_EQ(out, row.lowered) << row.what;
  }
}

TEST(UnicodeTablesTest, VersionIsNamed) {
  const std::string version = unicodeTablesVersion();
  EXPECT_FALSE(version.empty());
  // Only digits and dots may appear, so a letter, a blank or any other sign in the version fails
  // here.
  EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
}

}  // namespace
}  // namespace support
