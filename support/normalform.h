// The Unicode normal forms (NFC, NFD) of valid UTF-8 text, one body per
// platform: ICU where it is (fixunicodedups_icu.cpp), Windows' own
// NormalizeString (fixunicodedups_windows.cpp).
#pragma once

#include <string>
#include <string_view>

namespace support::normalform {

// True when the valid UTF-8 `valid` is in NFC (`compose`) or NFD already.
bool isNormalized(std::string_view valid, bool compose);

// Appends the NFC (`compose`) or NFD form of `valid` to `out`; text that
// cannot be normalised (a lone surrogate on Windows) is appended unchanged.
void append(std::string& out, std::string_view valid, bool compose);

}  // namespace support::normalform
