// The long-path gate: every path of a compared, copied, saved or removed item
// passes through FWP on its way to the file system.
//
// Ordinary Windows file calls refuse a path longer than 259 characters (247
// when a folder is created); a path behind the extended-length prefix (\\?\)
// may be about 32,000 characters long on every Windows version. Callers build
// and print paths in their ordinary form and hand the file system what FWP
// returns. Linux and macOS limits are large enough to ignore there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace support {

inline constexpr int FileLimit = 259;            // longest path ordinary calls accept
inline constexpr int DirLimit = FileLimit - 12;  // longest path for creating a folder

// Outside Windows, returns `pathname` unchanged whatever its length and
// `force`: the only cost is one platform test.
//
// On Windows, computes the absolute form of `pathname` (windowsAbsolutePath).
// When that has at most `limit` characters (code points, not bytes) and
// `force` is false, returns `pathname` itself: a short relative path stays
// relative, its slashes as they were. Otherwise returns \\?\ followed by the
// absolute form, or, for a network path \\server\share\..., \\?\UNC followed
// by the absolute form less its first backslash. `force` is for recursive
// deletions, whose deeper paths are not seen before they start.
//
// A path already in the device namespace (\\?\... or \\.\...) is returned
// unchanged: it is absolute by definition and the prefix must not be doubled.
// An empty path is returned unchanged, to fail in the file call.
std::string fixLongWindowsPath(const std::string& pathname, bool force = false,
                               int limit = DirLimit);

// The gate under the short name every caller uses; the limit is DirLimit.
inline std::string FWP(const std::string& pathname, bool force = false) {
  return fixLongWindowsPath(pathname, force);
}

// The absolute form of a Windows path by the full-path-name rules: forward
// slashes become backslashes; runs of separators fold into one; "." and ".."
// components fold away (".." never climbs above "C:\" or "\\server\share");
// trailing periods and blanks of the last component go unless the path ends
// with a separator. A path is resolved by its form: "C:\x" and
// "\\server\share\x" are absolute; "\x" is rooted on the drive (or share) of
// `currentFolder`; "C:x" is relative to `currentFolder` when that is on drive
// C, else to "C:\" (the per-drive folders of a command shell are not
// consulted); any other path is relative to `currentFolder`. `pathname` must
// not be empty or in the device namespace.
std::string windowsAbsolutePath(std::string_view pathname, std::string_view currentFolder);

// The length of the drive part of a Windows path: a drive letter with its
// colon ("C:"), or, for a path that begins with two separators (slash or
// backslash) and a third character that is not one, everything up to the
// separator after the second name ("\\server\share", "\\?\C:"); 0 when
// it has none.
size_t windowsDriveLength(std::string_view path);

// The Windows current folder relative paths are resolved against: the test
// override when one is active; else the process's own when it has the form of
// a Windows folder (on a Windows host); else C:\.
std::string windowsCurrentFolder();

// Makes windowsCurrentFolder return `folder` (an absolute drive or network
// path) until destroyed; for tests of the Windows branch on any host.
class WindowsCurrentFolderOverride {
 public:
  explicit WindowsCurrentFolderOverride(std::string folder);
  ~WindowsCurrentFolderOverride();
  WindowsCurrentFolderOverride(const WindowsCurrentFolderOverride&) = delete;
  WindowsCurrentFolderOverride& operator=(const WindowsCurrentFolderOverride&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace support
