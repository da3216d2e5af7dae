// Normal forms through ICU (Linux, macOS).
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include "support/failure.h"
#include "support/normalform.h"

namespace support::normalform {
namespace {

// NFC when compose is true, NFD otherwise. ICU keeps the instance, so a reference is handed out
// and nothing is freed here. Missing normalisation data throws rather than returning.
const icu::Normalizer2& normalizer(bool compose) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n =
      compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || n == nullptr) throwError("Unicode normalisation data unavailable");
  return *n;
}

}  // namespace

// An ICU error makes the answer false, which sends append down its normalizing path.
bool isNormalized(std::string_view valid, bool compose) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::StringPiece piece(valid.data(), static_cast<int32_t>(valid.size()));
  return normalizer(compose).isNormalizedUTF8(piece, status) && U_SUCCESS(status);
}

void append(std::string& out, std::string_view valid, bool compose) {
  if (isNormalized(valid, compose)) {
    out += valid;
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::StringPiece piece(valid.data(), static_cast<int32_t>(valid.size()));
  // The sink appends after whatever out already holds, so earlier text is kept.
  icu::StringByteSink<std::string> sink(&out);
  normalizer(compose).normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) out += valid;  // cannot happen on valid input; keep the name
}

}  // namespace support::normalform
