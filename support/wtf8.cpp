/*
 * Converts between UTF-16 and WTF-8. appendWtf8 joins each high-low surrogate pair into one code
 * point and writes any unpaired surrogate as its own three-byte form. fromWtf8 decodes strictly,
 * then splits code points above U+FFFF back into a pair.
 */
#include "support/wtf8.h"

#include "support/textform.h"

namespace support {
namespace {

bool isHigh(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool isLow(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

void appendWtf8(std::string& out, std::u16string_view text) {
  for (size_t k = 0; k < text.size(); ++k) {
    const char32_t c = text[k];
    if (isHigh(c) && k + 1 < text.size() && isLow(text[k + 1])) {
      // A valid pair becomes one code point, e.g. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      appendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (text[k + 1] - 0xDC00));
      ++k;
    } else {
      appendUtf8(out, c);  // an unpaired surrogate too: WTF-8
    }
  }
}

bool fromWtf8(std::string_view text, std::u16string& out) {
  out.clear();
  // Each input byte yields at most one UTF-16 unit, since a four-byte sequence makes two.
  out.reserve(text.size());
  bool afterHigh = false;  // the last character was an unpaired high surrogate
  for (size_t k = 0; k < text.size();) {
    const auto b = static_cast<unsigned char>(text[k]);
    size_t length;
    char32_t cp;
    if (b < 0x80) {
      length = 1;
      cp = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (k + length > text.size()) return false;
    for (size_t j = 1; j < length; ++j) {
      const auto c = static_cast<unsigned char>(text[k + j]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects overlong forms by length, e.g. E0 80 80 decodes to 0, below the 0x800 a three-byte
    // form needs.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[length] || cp > 0x10FFFF) return false;
    // A pair written as two surrogates is CESU-8, not WTF-8.
    if (afterHigh && isLow(cp)) return false;
    afterHigh = isHigh(cp);
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    k += length;
  }
  return true;
}

}  // namespace support
