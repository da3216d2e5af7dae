/*
 * Cuts path text by isSeparator, which reads the runtime flag RunningOnWindows, so a
 * PlatformOverride changes whether a backslash parts names. splitLast, components and below work
 * on the text alone, and namesFrom joins below and components to give the names leading from a
 * root down to a path.
 */
#include "support/paths.h"

#include "support/platform.h"

namespace support::paths {

bool isSeparator(char c) {
  return c == '/' || (RunningOnWindows && c == '\\');
}

ParentAndName splitLast(std::string_view path) {
  size_t cut = path.size();
  while (cut > 0 && !isSeparator(path[cut - 1])) --cut;
  // With no separator at all, the whole path is the name and the parent is empty.
  if (cut == 0) return {"", std::string(path)};
  const std::string_view name = path.substr(cut);
  size_t end = cut - 1;  // the separator before the name
  // A root keeps its separator: "/" and "C:\".
  const bool root = end == 0 || (RunningOnWindows && end == 2 && path[1] == ':');
  if (root) ++end;
  return {std::string(path.substr(0, end)), std::string(name)};
}

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  // pos runs one past the end so that the last part is taken too; "a//./b" gives "a" and "b".
  for (size_t pos = 0; pos <= path.size(); ++pos) {
    if (pos < path.size() && !isSeparator(path[pos])) continue;
    const std::string_view part = path.substr(start, pos - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = pos + 1;
  }
  return parts;
}

std::optional<std::string_view> below(std::string_view path, std::string_view root) {
  if (root.empty() || !path.starts_with(root)) return std::nullopt;
  // A root such as "/" ends with its separator already.
  if (isSeparator(root.back())) {
    if (path.size() == root.size()) return std::nullopt;
    return path.substr(root.size());
  }
  // Root "a" gives "b" for "a/b", but nothing for "ab" or "a/".
  if (path.size() <= root.size() + 1 || !isSeparator(path[root.size()])) return std::nullopt;
  return path.substr(root.size() + 1);
}

std::optional<std::vector<std::string>> namesFrom(std::string_view path, std::string_view root) {
  // The root itself is handled first, because below refuses it.
  if (path == root) return std::vector<std::string>{};
  const std::optional<std::string_view> rest = below(path, root);
  if (!rest) return std::nullopt;
  return components(*rest);
}

}  // namespace support::paths
