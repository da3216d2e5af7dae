#include "support/wtf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using support::appendWtf8;
using support::fromWtf8;

std::string wtf8(std::u16string_view text) {
  std::string out;
  appendWtf8(out, text);
  return out;
}

TEST(Wtf8Test, EveryWindowsNameSurvivesTheRoundTrip) {
  const std::u16string names[] = {
      u"plain.txt", u"caf\u00e9", u"\u4e2d\u6587", u"\U0001F600 smile", u"\U0001D11E",
      // Unpaired surrogates, which Windows names may hold: high, low, and a
      // low before a high (no pair).
      std::u16string(1, char16_t(0xD800)) + u"x", u"x" + std::u16string(1, char16_t(0xDC00)),
      std::u16string{char16_t(0xDC00), char16_t(0xD800)}, u""};
  for (const std::u16string& name : names) {
    std::u16string back;
    ASSERT_TRUE(fromWtf8(wtf8(name), back));
    EXPECT_EQ(back, name);
  }
  EXPECT_EQ(wtf8(u"caf\u00e9"), "caf\xc3\xa9");
  EXPECT_EQ(wtf8(u"\U0001F600"), "\xf0\x9f\x98\x80");  // a pair is one character
  EXPECT_EQ(wtf8(std::u16string(1, char16_t(0xD800))), "\xed\xa0\x80");
}

TEST(Wtf8Test, TextThatIsNoWtf8IsRefused) {
  const std::string refused[] = {
      "\xff",                      // no character begins so
      "\xc3",                      // cut short
      "\xc0\xaf",                  // overlong
      "\xe0\x80\xaf",              // overlong
      "\xf4\x90\x80\x80",          // beyond U+10FFFF
      "\xed\xa0\x80\xed\xb0\x80",  // a pair written as two surrogates
  };
  for (const std::string& text : refused) {
    std::u16string out;
    EXPECT_FALSE(fromWtf8(text, out)) << testing::PrintToString(text);
  }
}

}  // namespace
