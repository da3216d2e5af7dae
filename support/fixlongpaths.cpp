#include "support/fixlongpaths.h"

#include "support/platform.h"

namespace support {

std::string fixLongWindowsPath(const std::string& pathname, bool force, int limit) {
  (void)force;
  (void)limit;
  if (!RunningOnWindows) return pathname;
  return pathname;
}

}  // namespace support
