// The version of tarvex, shown by both programs: the run banner of tarvex
// and the launcher's window title.
#pragma once

namespace support {

inline constexpr double VERSION = 3.3;

}  // namespace support
