// The cruft filter: platform metadata names left out under -skipcruft.
#pragma once

#include <string>
#include <vector>

#include "support/settings.h"

namespace support {

// Takes the cruft settings in use for the rest of the run.
void useCruftSettings(const CruftSettings& settings);

// Removes the cruft names from `names` in place, keeping the order of the rest.
void filterCruftNames(std::vector<std::string>& names);

}  // namespace support
