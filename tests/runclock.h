// The fixed run time of the backup tests: 14:05:09 on 3 March 2024, local
// time, which names the run folder date240303-time140509.
#pragma once

#include <ctime>

namespace testutil {

inline std::time_t fixedClock() {
  std::tm t{};
  t.tm_year = 124;
  t.tm_mon = 2;
  t.tm_mday = 3;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 9;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

inline constexpr const char* kRunName = "date240303-time140509";

}  // namespace testutil
