// Lower-casing of names on Windows, which has no ICU: from the tables
// generated from ICU's data at build time, which lower-case as
// wildcard_icu.cpp does.
#include "support/unicodetables.h"
#include "support/wildcard.h"

namespace support {

void lowerNonAscii(std::string& out, std::string_view text) {
  lowerFromTables(text, out);
}

}  // namespace support
