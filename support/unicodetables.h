// Character classes and lower-casing from tables that the build generates
// from ICU's data (support/unicodegen), for the builds that have no ICU:
// Windows. Each routine answers exactly as its ICU-based counterpart on Linux,
// which the tests check for every code point.
#pragma once

#include <string>
#include <string_view>

namespace support {

// The answer of support::isPrintable (textform.h) for `cp`.
bool printableFromTables(char32_t cp);

// `text` lower-cased as support::foldWildcardName lower-cases it with ICU:
// the root locale's full mappings (U+0130 becomes two characters), a capital
// sigma as a final sigma after a cased letter and before none, and the bytes
// of an ill-formed sequence copied unchanged. The result goes into `out`,
// whose storage a caller can reuse.
void lowerFromTables(std::string_view text, std::string& out);

// The Unicode version of the tables, as "15.0".
const char* unicodeTablesVersion();

}  // namespace support
