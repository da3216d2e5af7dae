#include "support/skipcruft.h"

namespace support {

void useCruftSettings(const CruftSettings& settings) { (void)settings; }

void filterCruftNames(std::vector<std::string>& names) { (void)names; }

}  // namespace support
