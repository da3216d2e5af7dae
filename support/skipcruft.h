// The cruft filter: platform metadata names left out under -skipcruft.
//
// A name is kept when it matches a CRUFT_KEEP pattern, or when it matches no
// CRUFT_SKIP pattern. With CRUFTCASENEUTRAL both the name and the patterns are
// lower-cased before matching, on every platform; without it the host's own
// rule decides (case-exact on Linux and macOS, case-insensitive on Windows).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/namestore.h"
#include "support/settings.h"

namespace support {

// Takes the cruft settings in use for the rest of the run: compiles every
// pattern once, under the case rule of the platform in force at this call.
// Until the first call no name is cruft.
void useCruftSettings(const CruftSettings& settings);

// True when `name`, one path component, is cruft under the settings in use.
bool isCruftName(std::string_view name);

// Removes the cruft names from `names` in place, keeping the order of the rest.
void filterCruftNames(std::vector<std::string>& names);
void filterCruftNames(NameViews& names);

}  // namespace support
