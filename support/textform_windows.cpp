// isPrintable on Windows, which has no ICU: from the tables generated from
// ICU's data at build time, which answer as textform_icu.cpp does.
#include "support/textform.h"
#include "support/unicodetables.h"

namespace support {

bool isPrintable(char32_t cp) {
  return printableFromTables(cp);
}

}  // namespace support
