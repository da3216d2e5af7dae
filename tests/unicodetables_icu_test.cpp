// The generated Unicode tables against ICU itself, for every code point: the
// tables give the Windows build the answers that ICU gives the Linux build,
// and any difference shows here first.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/textform.h"
#include "support/unicodetables.h"
#include "support/wildcard.h"

namespace support {
namespace {

constexpr char32_t kLastCodePoint = 0x10FFFF;

bool isSurrogate(char32_t cp) {
  return cp >= 0xD800 && cp <= 0xDFFF;
}

// The Linux build's lower-casing (ICU), next to the tables'. Records the
// first few texts on which they differ.
class LowerCheck {
 public:
  void check(std::string_view text) {
    const std::string_view icu = foldWildcardName(text, WildcardCase::lowered, icuRoom_);
    lowerFromTables(text, tableRoom_);
    if (icu == tableRoom_ || ++differences_ > 10) return;
    ADD_FAILURE() << quotedForm(text, true) << ": ICU " << quotedForm(icu, true) << ", tables "
                  << quotedForm(tableRoom_, true);
  }
  int differences() const { return differences_; }

 private:
  std::string icuRoom_;
  std::string tableRoom_;
  int differences_ = 0;
};

TEST(UnicodeTablesIcuTest, PrintableAsIcuForEveryCodePoint) {
  int differences = 0;
  for (char32_t cp = 0; cp <= kLastCodePoint + 1; ++cp) {
    if (isPrintable(cp) != printableFromTables(cp) && ++differences <= 10)
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp);
  }
  EXPECT_EQ(differences, 0);
}

TEST(UnicodeTablesIcuTest, LowerAsIcuForEveryCodePoint) {
  // Each character c in "Α" c "Σ ΑΣ" c: the first sigma is final when c is
  // cased or case-ignorable, the second when c is not cased (the blank ends
  // both contexts), so the text shows c's case class as ICU sees it, beside
  // its lower-case form.
  LowerCheck lower;
  std::string text;
  for (char32_t cp = 0; cp <= kLastCodePoint; ++cp) {
    if (isSurrogate(cp)) continue;
    text = "Α";
    appendUtf8(text, cp);
    text += "Σ ΑΣ";
    appendUtf8(text, cp);
    lower.check(text);
  }
  EXPECT_EQ(lower.differences(), 0);
}

TEST(UnicodeTablesIcuTest, LowerAsIcuOnMixedTexts) {
  // Texts made of pieces that steer a sigma's context (cased, uncased and
  // case-ignorable characters, characters both cased and ignorable) and of
  // ill-formed bytes, in the orders that a fixed random sequence gives.
  const std::vector<std::string> pieces = {
      // Cased letters, the capital sigma twice as often as the others.
      "Σ", "Σ", "σ", "Α", "a", "Ω", "İ", "ǅ", "\u1F88",
      // Uncased, case-ignorable, and both cased and case-ignorable.
      "1", " ", "'", ".", "\u00AD", "\u0307", "\u02B0", "\u0345",
      // Ill-formed bytes, and the two bytes of a sigma apart.
      "\xff", "\x80", "\xc3", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf0\x9f\x98",
      "\xce", "\xa3"};
  std::mt19937 random(20240519);
  std::uniform_int_distribution<size_t> pieceOf(0, pieces.size() - 1);
  std::uniform_int_distribution<int> lengthOf(1, 8);
  LowerCheck lower;
  std::string text;
  for (int round = 0; round < 200000; ++round) {
    text.clear();
    for (int n = lengthOf(random); n > 0; --n) text += pieces[pieceOf(random)];
    lower.check(text);
  }
  EXPECT_EQ(lower.differences(), 0);
}

}  // namespace
}  // namespace support
