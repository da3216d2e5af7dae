#include "support/fixunicodedups.h"

#include "support/console.h"

namespace support {

void consoleTracer(std::initializer_list<std::string_view> items) { _print(items); }

void silentTracer(std::initializer_list<std::string_view>) {}

std::string normalizeUnicode(std::string_view name) { return std::string(name); }

void normalizeUnicodeFilenames(std::vector<std::string>& names, std::string_view namesdir,
                               Tracer trace, OnDiskNames& ondisk) {
  (void)names;
  (void)namesdir;
  (void)trace;
  (void)ondisk;
}

}  // namespace support
