// Normal forms through Windows' own NormalizeString. A text it refuses (a
// lone surrogate) is kept as it is, as a name that no form changes.
#include <windows.h>

#include "support/fs_windows.h"
#include "support/normalform.h"

namespace support::normalform {
namespace {

NORM_FORM formOf(bool compose) {
  return compose ? NormalizationC : NormalizationD;
}

}  // namespace

bool isNormalized(std::string_view valid, bool compose) {
  std::wstring wide;
  if (!windows::toWide(valid, wide)) return true;
  return IsNormalizedString(formOf(compose), wide.data(), static_cast<int>(wide.size())) != 0;
}

void append(std::string& out, std::string_view valid, bool compose) {
  std::wstring wide;
  if (!windows::toWide(valid, wide) || wide.empty()) {
    out += valid;
    return;
  }
  // The estimate NormalizeString gives may be short: it is asked again with
  // the room it then says it needs.
  int room =
      NormalizeString(formOf(compose), wide.data(), static_cast<int>(wide.size()), nullptr, 0);
  for (int attempt = 0; room > 0 && attempt < 4; ++attempt) {
    std::wstring form(static_cast<size_t>(room), L'\0');
    const int n = NormalizeString(formOf(compose), wide.data(), static_cast<int>(wide.size()),
                                  form.data(), room);
    if (n > 0) {
      form.resize(static_cast<size_t>(n));
      windows::appendUtf8(out, form);
      return;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    room = -n;
  }
  out += valid;
}

}  // namespace support::normalform
