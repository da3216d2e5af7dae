// The long-path gate: every path of a compared, copied, saved or removed item
// passes through FWP on its way to the file system.
#pragma once

#include <string>

namespace support {

inline constexpr int FileLimit = 259;           // longest path ordinary calls accept
inline constexpr int DirLimit = FileLimit - 12;  // longest path for creating a folder

// Returns `pathname` unchanged outside Windows. On Windows, a path whose
// absolute form is longer than `limit` characters, or any path when `force`
// is set, comes back in its absolute extended-length form.
std::string fixLongWindowsPath(const std::string& pathname, bool force = false,
                               int limit = DirLimit);

inline std::string FWP(const std::string& pathname, bool force = false) {
  return fixLongWindowsPath(pathname, force);
}

}  // namespace support
