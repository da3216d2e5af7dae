// Path text: separators, parent and name, components, and the inside test.
// Every other module takes these rules from here, so that a path is cut the
// same way wherever it is cut.
//
// These work on text only and never touch the file system: whether one folder
// lies inside another on disk is a question of identity (fs::FileId), not of
// spelling.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support::paths {

// True for a character that parts names: a slash, and on Windows a backslash.
bool isSeparator(char c);

// The folder part and the last name of a path: "a/b" gives "a" and "b", "b"
// gives "" and "b", "/b" gives "/" and "b" (a root keeps its separator, "C:\"
// too on Windows).
struct ParentAndName {
  std::string parent;
  std::string name;
};
ParentAndName splitLast(std::string_view path);

// The names of a path, in order, without empty and "." parts.
std::vector<std::string> components(std::string_view path);

// The part of `path` after `root` and a separator, when `path` lies strictly
// below `root` by its text; nothing otherwise (`root` itself included).
std::optional<std::string_view> below(std::string_view path, std::string_view root);

// The names that lead from `root` to `path` (none for `root` itself), or
// nothing when `path` is neither `root` nor below it.
std::optional<std::vector<std::string>> namesFrom(std::string_view path, std::string_view root);

}  // namespace support::paths
