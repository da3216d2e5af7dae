/*
 * Checks that FWP and fixLongWindowsPath give the Windows extended-length form ("\\?\" or
 * "\\?\UNC\") only under the win32 platform, and there only when forced or when the resolved
 * absolute path exceeds the length limit. Every case pins the platform and the Windows current
 * folder through override objects, so results hang on neither the host nor its folder. The table
 * also fixes how resolution folds dot, dot-dot, doubled separators and trailing periods, and how
 * drive-relative, rooted and network paths take the current folder.
 */
#include "support/fixlongpaths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/platform.h"

namespace support {
namespace {

// Concatenates `unit` `times` times; with a two-byte UTF-8 unit such as "é" the byte count doubles
// while the code-point count does not, which the limit cases rely on.
std::string repeat(std::string_view unit, size_t times) {
  std::string out;
  for (size_t k = 0; k < times; ++k) out += unit;
  return out;
}

// One row: under `platform` and `currentFolder`, FWP(pathname, force) must return `expected`
// exactly.
struct FwpCase {
  std::string name;
  std::string platform;
  std::string currentFolder;  // the Windows current folder
  std::string pathname;
  bool force;
  std::string expected;
};

std::vector<FwpCase> fwpCases() {
  // Forced relative paths resolve against it, so "docs/a.txt" becomes "\\?\C:\work\docs\a.txt".
  const std::string cwd = "C:\\work";  // 7 characters
  // After "C:\" this gives 247 characters, which stay as they are; one more character makes 248
  // and draws the prefix.
  const std::string x244 = std::string(244, 'x');
  const std::string deep = repeat("folder/", 700).substr(0, 4999);
  // 82 + 1 + 195 = 278 characters once resolved.
  const std::string cwd82 = "C:\\" + std::string(79, 'w');
  const std::string rel195 = "sub\\" + std::string(191, 'r');
  const std::string longTail = repeat("segment\\", 40) + "file.txt";  // 328 characters
  return {
      {"linux: 5000-character relative path", "linux", cwd, "x" + deep, false, "x" + deep},
      {"linux: 5000-character absolute path, forced", "linux", cwd, "/" + deep, true, "/" + deep},
      {"darwin: forced short path", "darwin", cwd, "a/../b", true, "a/../b"},
      {"absolute form of 247 characters", "win32", cwd, "C:\\" + x244, false, "C:\\" + x244},
      {"absolute form of 248 characters", "win32", cwd, "C:\\" + x244 + "y", false,
       "\\\\?\\C:\\" + x244 + "y"},
      {"limit counts code points, not bytes", "win32", cwd, "C:\\" + repeat("é", 244), false,
       "C:\\" + repeat("é", 244)},
      {"one code point over the limit", "win32", cwd, "C:\\" + repeat("é", 245), false,
       "\\\\?\\C:\\" + repeat("é", 245)},
      {"relative path long only once resolved", "win32", cwd82, rel195, false,
       "\\\\?\\" + cwd82 + "\\" + rel195},
      {"short relative path with slashes", "win32", cwd, "docs/a.txt", false, "docs/a.txt"},
      {"short relative path with slashes, forced", "win32", cwd, "docs/a.txt", true,
       "\\\\?\\C:\\work\\docs\\a.txt"},
      {"short absolute path, forced", "win32", cwd, "C:\\folder", true, "\\\\?\\C:\\folder"},
      {"long network path, backslashes", "win32", cwd, "\\\\server\\share\\" + longTail, false,
       "\\\\?\\UNC\\server\\share\\" + longTail},
      {"long network path, forward slashes", "win32", cwd, "//server/share/" + longTail, false,
       "\\\\?\\UNC\\server\\share\\" + longTail},
      {"dot, dot-dot and doubled separators fold", "win32", cwd, "C:\\a\\.\\b\\..\\\\c//d", true,
       "\\\\?\\C:\\a\\c\\d"},
      {"dot-dot never climbs above the drive", "win32", cwd, "C:\\..\\..\\x", true, "\\\\?\\C:\\x"},
      {"dot-dot never climbs above the share", "win32", cwd, "\\\\srv\\sh\\..\\x", true,
       "\\\\?\\UNC\\srv\\sh\\x"},
      {"relative dot-dot leaves the current folder", "win32", cwd, "..\\x/./y", true,
       "\\\\?\\C:\\x\\y"},
      {"trailing separator stays", "win32", cwd, "C:\\a\\b\\", true, "\\\\?\\C:\\a\\b\\"},
      {"trailing periods and blanks go", "win32", cwd, "C:\\a\\b. .", true, "\\\\?\\C:\\a\\b"},
      {"drive-relative on the current drive", "win32", cwd, "c:docs\\a", true,
       "\\\\?\\C:\\work\\docs\\a"},
      {"drive alone is the current folder", "win32", cwd, "C:", true, "\\\\?\\C:\\work"},
      {"drive-relative on another drive", "win32", cwd, "D:docs", true, "\\\\?\\D:\\docs"},
      {"rooted path takes the current drive", "win32", cwd, "\\tmp/x", true, "\\\\?\\C:\\tmp\\x"},
      {"rooted path on a network current folder", "win32", "\\\\srv\\sh\\dir", "\\x", true,
       "\\\\?\\UNC\\srv\\sh\\x"},
      {"relative path on a network current folder", "win32", "\\\\srv\\sh\\dir", "a", true,
       "\\\\?\\UNC\\srv\\sh\\dir\\a"},
      {"already prefixed path unchanged", "win32", cwd, "\\\\?\\C:\\a\\..\\b", true,
       "\\\\?\\C:\\a\\..\\b"},
      {"empty path unchanged", "win32", cwd, "", true, ""},
  };
}

// The overrides live only for one pass of the loop, so each row's platform and folder are dropped
// before the next row sets its own.
TEST(FixLongPathsTest, Cases) {
  for (const FwpCase& c : fwpCases()) {
    SCOPED_TRACE(c.name);
    PlatformOverride platform(c.platform);
    WindowsCurrentFolderOverride folder(c.currentFolder);
    EXPECT_EQ(FWP(c.pathname, c.force), c.expected);
  }
}

TEST(FixLongPathsTest, ExplicitLimitReplacesTheDefault) {
  PlatformOverride platform("win32");
  WindowsCurrentFolderOverride folder("C:\\work");
  // "C:\abc" is 6 characters, equal to the limit, and stays; "C:\abcd" is 7 and gets the prefix,
  // so only a path longer than the limit is changed.
  EXPECT_EQ(fixLongWindowsPath("C:\\abc", false, 6), "C:\\abc");
  EXPECT_EQ(fixLongWindowsPath("C:\\abcd", false, 6), "\\\\?\\C:\\abcd");
}

// Other modules' tests run the Windows branch on Linux without choosing a
// folder; they must get the same answer on every machine.
TEST(FixLongPathsTest, WindowsBranchOnALinuxHostResolvesAgainstDriveC) {
  // The expected "C:\" default holds for the Windows branch on a Linux host with no folder
  // override.
  if (platformName() != "linux") GTEST_SKIP() << "host-specific";
  PlatformOverride platform("win32");
  EXPECT_EQ(windowsCurrentFolder(), "C:\\");
  EXPECT_EQ(FWP("docs/a", true), "\\\\?\\C:\\docs\\a");
  {
    WindowsCurrentFolderOverride folder("D:\\elsewhere");
    EXPECT_EQ(windowsCurrentFolder(), "D:\\elsewhere");
  }
  // Leaving the inner scope must bring the "C:\" default back, not keep "D:\elsewhere".
  EXPECT_EQ(windowsCurrentFolder(), "C:\\");
}

}  // namespace
}  // namespace support
