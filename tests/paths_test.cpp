/*
 * Table tests of two path helpers. namesFrom gives the names leading from a root down to a path,
 * or nullopt when the path is not at or below the root. splitLast splits off a path's last name
 * under the separators of the platform chosen by PlatformOverride.
 */
#include "support/paths.h"

#include <gtest/gtest.h>

#include "support/platform.h"

namespace support::paths {
namespace {

using Names = std::vector<std::string>;

TEST(PathsTest, TheNamesFromARootToAPath) {
  const struct {
    const char* path;
    const char* root;
    std::optional<Names> names;
  } rows[] = {
      {"T/a/b", "T", Names{"a", "b"}},    {"T", "T", Names{}},         {"/a", "/", Names{"a"}},
      {"T/./a//b", "T", Names{"a", "b"}}, {"TO/a", "T", std::nullopt},  // a longer name is no
                                                                        // folder below
      {"T", "T/a", std::nullopt},         {"/", "/", Names{}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " from " + row.root);
    EXPECT_EQ(namesFrom(row.path, row.root), row.names);
  }
}

TEST(PathsTest, ParentAndNameKeepARootsSeparator) {
  const struct {
    const char* platform;
    const char* path;
    const char* parent;
    const char* name;
  } rows[] = {
      {"linux", "a/b/c", "a/b", "c"},  {"linux", "c", "", "c"},
      {"linux", "/c", "/", "c"},       {"linux", "a\\b", "", "a\\b"},
      {"win32", "C:\\c", "C:\\", "c"}, {"win32", "a/b\\c", "a/b", "c"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.platform) + " " + row.path);
    // The override lasts for one row only.
    PlatformOverride platform(row.platform);
    const ParentAndName split = splitLast(row.path);
    EXPECT_EQ(split.parent, row.parent);
    EXPECT_EQ(split.name, row.name);
  }
}

}  // namespace
}  // namespace support::paths
