// Names between UTF-16 (Windows inside) and UTF-8 (the program's text):
// WTF-8, the UTF-8 form that also carries an unpaired surrogate, so that
// every Windows name survives the round trip, and a name that Windows holds
// but no valid UTF-16 spells still reaches its own item.
#pragma once

#include <string>
#include <string_view>

namespace support {

// Appends the WTF-8 form of `text` to `out`.
void appendWtf8(std::string& out, std::u16string_view text);

// The UTF-16 form of the WTF-8 text `text` into `out`; false when `text` is
// not WTF-8 (a byte that begins no character, a character cut short, an
// overlong form, or a surrogate pair written as two surrogates).
bool fromWtf8(std::string_view text, std::u16string& out);

}  // namespace support
