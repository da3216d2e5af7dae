// The settings loader on any text: it gives settings or a Failure, never
// crashes; MAXBACKUPS always has a value; and a MAXBACKUPS line of any kind
// added at the top never keeps usable cruft settings from loading, nor
// changes them.
#include <string>

#include "fuzz/fuzz_util.h"
#include "support/failure.h"
#include "support/settings.h"
#include "support/skipcruft.h"

namespace {

const char* const kMaxBackupsValues[] = {
    "3",
    "99999999999999999999",
    "-99999999999999999999",
    "= 3",
    "x",
    "\"unclosed",
    "1e999",
    "[1, 2]",
    "",
};

bool same(const support::CruftSettings& a, const support::CruftSettings& b) {
  return a.CRUFTCASENEUTRAL == b.CRUFTCASENEUTRAL && a.CRUFT_SKIP == b.CRUFT_SKIP &&
         a.CRUFT_KEEP == b.CRUFT_KEEP;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::text(data, size);
  (void)support::maxBackupsFromText(text);  // never throws
  support::CruftSettings settings;
  try {
    settings = support::cruftSettingsFromText(text, "fuzz");
  } catch (const support::Failure&) {
    return 0;
  }
  // The patterns compile and match whatever they hold.
  support::useCruftSettings(settings);
  for (const char* name : {".DS_Store", "x", "", "\xff\xfe", "Icon\r", "caf\xc3\xa9"}) {
    (void)support::isCruftName(name);
  }
  const std::string value = kMaxBackupsValues[size % std::size(kMaxBackupsValues)];
  const std::string more = "MAXBACKUPS = " + value + "\n" + std::string(text);
  try {
    fuzz::check(same(support::cruftSettingsFromText(more, "fuzz"), settings),
                "a MAXBACKUPS line changed the cruft settings", value);
  } catch (const support::Failure& f) {
    fuzz::fail("a MAXBACKUPS line stopped the settings from loading", f.what());
  }
  return 0;
}
