// The version of tarvex, shown by both programs: the run banner of tarvex
// and the launcher's window title. A text, shown as it is written: a version
// such as 3.10 is never read as a number.
#pragma once

#include <string_view>

namespace support {

inline constexpr std::string_view VERSION = "3.3";

}  // namespace support
