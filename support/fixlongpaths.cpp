#include "support/fixlongpaths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "support/platform.h"
#include "support/textform.h"

namespace support {
namespace {

// Set only by WindowsCurrentFolderOverride; nested overrides each restore the value they found.
std::optional<std::string> folderOverride;

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool hasDrive(std::string_view p) {
  return p.size() >= 2 && isLetter(p[0]) && p[1] == ':';
}

bool isDriveAbsolute(std::string_view p) {
  return hasDrive(p) && p.size() >= 3 && isSeparator(p[2]);
}

bool isNetwork(std::string_view p) {
  return p.size() >= 2 && isSeparator(p[0]) && isSeparator(p[1]);
}

// \\?\ and \\.\ open the device namespace, where no relative syntax applies.
bool isDevicePath(std::string_view p) {
  return isNetwork(p) && p.size() >= 4 && (p[2] == '?' || p[2] == '.') && isSeparator(p[3]);
}

bool sameDrive(char a, char b) {
  // Setting bit 0x20 lower-cases an ASCII letter, so 'c' and 'C' compare equal.
  return (a | 0x20) == (b | 0x20);
}

std::string withBackslashes(std::string_view p) {
  std::string out(p);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// The non-empty components of `p`, split at backslashes.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos < p.size()) {
    // find gives npos past the last backslash, which min clamps to the size; pos then passes the
    // end and stops the loop. Runs of backslashes give empty stretches, which are skipped.
    const size_t end = std::min(p.find('\\', pos), p.size());
    if (end > pos) parts.push_back(p.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

struct Rooted {
  std::string root;       // "C:" or "\\server\share"
  std::string_view tail;  // what follows the root
};

// Splits an absolute path (backslashes only) at the end of its root.
Rooted splitRoot(std::string_view full) {
  // A drive root keeps only "C:", and the tail keeps its leading backslash: "C:\a" splits into
  // "C:" and "\a".
  if (hasDrive(full)) return {std::string(full.substr(0, 2)), full.substr(2)};
  std::string root = "\\\\";
  size_t pos = 2;
  for (int k = 0; k < 2; ++k) {  // the server name, then the share name
    while (pos < full.size() && full[pos] == '\\') ++pos;
    const size_t end = std::min(full.find('\\', pos), full.size());
    // A missing server or share ends the root early: "\\server" alone gives root "\\server" and an
    // empty tail.
    if (end == pos) break;
    if (k > 0) root += '\\';
    root.append(full.substr(pos, end - pos));
    pos = end;
  }
  return {std::move(root), full.substr(pos)};
}

// Windows drops trailing periods and blanks of the last component, so a
// prefixed long path reaches the same item as the short path would.
void trimLast(std::vector<std::string_view>& kept) {
  std::string_view& last = kept.back();
  const size_t end = last.find_last_not_of(". ");
  // A last component of only periods and blanks vanishes: "C:\a\..." keeps "a" and "...", then
  // drops "..." to give "C:\a".
  if (end == std::string_view::npos) {
    kept.pop_back();
  } else {
    last = last.substr(0, end + 1);
  }
}

// Folds separators, "." and ".." of an absolute path (backslashes only).
std::string normalise(std::string_view full) {
  const Rooted r = splitRoot(full);
  std::vector<std::string_view> kept;
  for (std::string_view c : components(r.tail)) {
    if (c == "..") {
      // A ".." at the root is dropped, so "C:\..\x" becomes "C:\x".
      if (!kept.empty()) kept.pop_back();
    } else if (c != ".") {
      kept.push_back(c);
    }
  }
  const bool trailing = !r.tail.empty() && r.tail.back() == '\\';
  if (!trailing && !kept.empty()) trimLast(kept);
  std::string out = r.root;
  for (std::string_view c : kept) {
    out += '\\';
    out.append(c);
  }
  // A bare drive keeps its backslash, so "C:\.." folds to "C:\" and stays absolute.
  if (trailing || (kept.empty() && hasDrive(out))) out += '\\';
  return out;
}

}  // namespace

std::string windowsAbsolutePath(std::string_view pathname, std::string_view currentFolder) {
  const std::string p = withBackslashes(pathname);
  if (isNetwork(p) || isDriveAbsolute(p)) return normalise(p);
  const std::string folder = withBackslashes(currentFolder);
  if (hasDrive(p)) {
    // With current folder "D:\work", "D:x" resolves to "D:\work\x", while "C:x" builds "C:\\x",
    // which normalise folds to "C:\x".
    const bool onFolderDrive = hasDrive(folder) && sameDrive(folder[0], p[0]);
    const std::string base = onFolderDrive ? folder : p.substr(0, 2) + "\\";
    const std::string rest = p.substr(2);
    return normalise(rest.empty() ? base : base + "\\" + rest);
  }
  // A rooted path takes only the root of the current folder: "\x" under "\\srv\sh\a" becomes
  // "\\srv\sh\x".
  if (!p.empty() && p[0] == '\\') return normalise(splitRoot(folder).root + p);
  return normalise(folder + "\\" + p);
}

size_t windowsDriveLength(std::string_view path) {
  if (hasDrive(path)) return 2;
  // For "\\server\share\x" the first scan stops at the backslash before "share", the step passes
  // it, and the second scan stops before "\x", giving 14.
  if (path.size() > 2 && isNetwork(path) && !isSeparator(path[2])) {
    size_t end = 2;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    if (end < path.size()) ++end;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    return end;
  }
  return 0;
}

std::string windowsCurrentFolder() {
  if (folderOverride) return *folderOverride;
  std::error_code ec;
  const std::u8string own = std::filesystem::current_path(ec).u8string();
  std::string folder(own.begin(), own.end());
  if (!ec && (isDriveAbsolute(folder) || isNetwork(folder))) return folder;
  return "C:\\";
}

std::string fixLongWindowsPath(const std::string& pathname, bool force, int limit) {
  if (!RunningOnWindows) return pathname;
  if (pathname.empty() || isDevicePath(pathname)) return pathname;
  const std::string absolute = windowsAbsolutePath(pathname, windowsCurrentFolder());
  // The length tested is that of the absolute form, so a short relative name under a deep current
  // folder still gets the prefix; a path under the limit is returned as given.
  if (!force && static_cast<long long>(charCount(absolute)) <= limit) return pathname;
  // substr(1) drops one of the two leading backslashes: "\\srv\sh\x" becomes "\\?\UNC\srv\sh\x".
  if (isNetwork(absolute)) return "\\\\?\\UNC" + absolute.substr(1);
  return "\\\\?\\" + absolute;
}

WindowsCurrentFolderOverride::WindowsCurrentFolderOverride(std::string folder)
    : saved_(std::move(folderOverride)) {
  folderOverride = std::move(folder);
}

WindowsCurrentFolderOverride::~WindowsCurrentFolderOverride() {
  folderOverride = std::move(saved_);
}

}  // namespace support
