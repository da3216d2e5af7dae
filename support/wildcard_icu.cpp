// Lower-casing of names where ICU is (Linux, macOS).
#include <unicode/ucasemap.h>

#include <memory>

#include "support/failure.h"
#include "support/wildcard.h"

namespace support {
namespace {

// Root-locale case mapping, opened once and shared; its use is read-only.
const UCaseMap* rootCaseMap() {
  static const std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map = [] {
    UErrorCode err = U_ZERO_ERROR;
    UCaseMap* opened = ucasemap_open("", U_FOLD_CASE_DEFAULT, &err);
    if (U_FAILURE(err))
      throwError(std::string("ICU case mapping unavailable: ") + u_errorName(err));
    return std::unique_ptr<UCaseMap, void (*)(UCaseMap*)>(opened, ucasemap_close);
  }();
  return map.get();
}

}  // namespace

// ICU takes the whole text, since lower-casing can depend on the neighbouring
// letters (a final sigma) and can change the length (U+0130); it copies the
// bytes of an ill-formed sequence unchanged.
void lowerNonAscii(std::string& out, std::string_view text) {
  auto room = static_cast<int32_t>(text.size() + text.size() / 2 + 8);
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(static_cast<size_t>(room));
    UErrorCode err = U_ZERO_ERROR;
    const int32_t length = ucasemap_utf8ToLower(rootCaseMap(), out.data(), room, text.data(),
                                                static_cast<int32_t>(text.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      room = length;
      continue;
    }
    if (U_SUCCESS(err)) {
      out.resize(static_cast<size_t>(length));
      return;
    }
    break;
  }
  // Case mapping has no failure of its own; should ICU refuse, the text stays.
  out.assign(text);
}

}  // namespace support
