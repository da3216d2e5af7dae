/*
 * Tests the cruft name filter. useCruftSettings installs settings for the whole process, and
 * filterCruftNames and isCruftName then judge names by them, under the platform that was current
 * when the settings were installed. A name is dropped when a skip pattern matches the whole name
 * and no keep pattern does, and the survivors keep their order. When the settings' first flag is
 * set, letter case is folded on every platform; otherwise only Windows folds case, and Windows
 * also treats the two slashes alike. The fixture's kept helper runs one case under a platform
 * override, and TearDown clears the settings.
 */
#include "support/skipcruft.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/platform.h"

namespace support {
namespace {

using Names = std::vector<std::string>;

// Leaves no cruft settings behind for the tests that follow.
class SkipCruftTest : public ::testing::Test {
 protected:
  // The settings are global, so leaving them installed would change later tests in the same
  // process.
  void TearDown() override { useCruftSettings({}); }

  // The names that `settings` keep on `platform`, in their order.
  static Names kept(const char* platform, const CruftSettings& settings, Names names) {
    // The override is active while useCruftSettings runs, which fixes the platform the filtering
    // then uses.
    PlatformOverride host(platform);
    useCruftSettings(settings);
    filterCruftNames(names);
    return names;
  }
};

// settings are given as {case-neutral flag, skip patterns, keep patterns}, as the rows below bear
// out.
struct FilterRow {
  const char* what;
  const char* platform;
  CruftSettings settings;
  Names names;
  Names kept;
};

TEST_F(SkipCruftTest, KeepAndSkipPatterns) {
  // Keep patterns only rescue names that skip would drop, so an empty skip list keeps everything.
  // Unlike shell globbing, a leading * matches a leading dot, so ".emacs~" and ".hidden" are
  // dropped. Duplicate names are each judged on their own.
  const FilterRow rows[] = {
      {"keep beats skip",
       "linux",
       {false, {"*.ini"}, {"desktop.ini"}},
       {"a.ini", "desktop.ini", "b"},
       {"desktop.ini", "b"}},
      {"any keep pattern keeps",
       "linux",
       {false, {"*"}, {"x*", "*y"}},
       {"xa", "a", "ay", "b"},
       {"xa", "ay"}},
      {"empty skip keeps everything",
       "linux",
       {false, {}, {"a"}},
       {".DS_Store", "a", "Thumbs.db"},
       {".DS_Store", "a", "Thumbs.db"}},
      {"empty keep leaves skip to decide",
       "linux",
       {false, {".DS_Store", "Thumbs.db"}, {}},
       {"x", ".DS_Store", "Thumbs.db", "y"},
       {"x", "y"}},
      {"any skip pattern drops",
       "linux",
       {false, {"a", "b", "c"}, {}},
       {"c", "d", "b", "a"},
       {"d"}},
      {"leading star drops dot names",
       "linux",
       {false, {"*~"}, {}},
       {".emacs~", "notes~", "notes"},
       {"notes"}},
      {"star alone drops everything", "linux", {false, {"*"}, {}}, {".hidden", "x"}, {}},
      {"dot pattern needs the dot",
       "darwin",
       {false, {"._*"}, {}},
       {"._photo.jpg", "_photo.jpg", "photo.jpg"},
       {"_photo.jpg", "photo.jpg"}},
      {"order kept",
       "linux",
       {false, {"x*"}, {}},
       {"c", "x1", "a", "x2", "b", "d"},
       {"c", "a", "b", "d"}},
      {"empty input", "linux", {false, {"*"}, {"*"}}, {}, {}},
      {"whole names only",
       "linux",
       {false, {"Thumbs.db"}, {}},
       {"Thumbs.db.bak", "old Thumbs.db", "Thumbs.db"},
       {"Thumbs.db.bak", "old Thumbs.db"}},
      {"duplicates each tested", "linux", {false, {"a"}, {}}, {"a", "b", "a", "b"}, {"b", "b"}},
  };
  for (const FilterRow& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(kept(row.platform, row.settings, row.names), row.kept);
  }
}

TEST_F(SkipCruftTest, LetterCase) {
  const Names deskNames{"desktop.ini", "Desktop.ini", "DESKTOP.INI", "desktop.ini2"};
  const CruftSettings neutral{true, {"desktop.ini"}, {}};
  const CruftSettings hostRule{false, {"desktop.ini"}, {}};
  // Neutral mode folds both the pattern and the name, so "DeskTop.INI" drops all three desktop.ini
  // spellings but never desktop.ini2. Under host rules only win32 folds case; darwin is treated as
  // case-sensitive. On win32 host rules, "a/b" matches "a\\b", while neutral mode keeps the two
  // slashes apart.
  const FilterRow rows[] = {
      {"neutral on Linux", "linux", neutral, deskNames, {"desktop.ini2"}},
      {"neutral on macOS", "darwin", neutral, deskNames, {"desktop.ini2"}},
      {"neutral on Windows", "win32", neutral, deskNames, {"desktop.ini2"}},
      {"neutral with an upper-case pattern",
       "linux",
       {true, {"DeskTop.INI"}, {}},
       deskNames,
       {"desktop.ini2"}},
      {"host rule on Linux",
       "linux",
       hostRule,
       deskNames,
       {"Desktop.ini", "DESKTOP.INI", "desktop.ini2"}},
      {"host rule on macOS",
       "darwin",
       hostRule,
       deskNames,
       {"Desktop.ini", "DESKTOP.INI", "desktop.ini2"}},
      {"host rule on Windows", "win32", hostRule, deskNames, {"desktop.ini2"}},
      {"set of cases on Linux",
       "linux",
       {false, {"[dD]esktop.ini"}, {}},
       deskNames,
       {"DESKTOP.INI", "desktop.ini2"}},
      {"neutral keep pattern",
       "linux",
       {true, {"*.ini"}, {"KEEP*"}},
       {"keep.ini", "Keep.INI", "drop.ini"},
       {"keep.ini", "Keep.INI"}},
      {"host keep pattern on Windows",
       "win32",
       {false, {"*.ini"}, {"KEEP*"}},
       {"keep.ini", "drop.ini"},
       {"keep.ini"}},
      {"host keep pattern on Linux",
       "linux",
       {false, {"*.ini"}, {"KEEP*"}},
       {"keep.ini", "KEEP.ini"},
       {"KEEP.ini"}},
      {"slashes alike on Windows", "win32", {false, {"a/b"}, {}}, {"a\\b", "ab"}, {"ab"}},
      {"slashes apart when neutral", "win32", {true, {"a/b"}, {}}, {"a\\b", "a/b"}, {"a\\b"}},
  };
  for (const FilterRow& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(kept(row.platform, row.settings, row.names), row.kept);
  }
}

TEST_F(SkipCruftTest, NamesBeyondAscii) {
  // Folding reaches beyond ASCII (É to é) but keeps accents, so ete.txt stays. "?" matches one
  // code point, so "caf?" drops "café" although é takes two bytes. In names that are not UTF-8,
  // ASCII letters are still folded: "\xfe" "A.TXT" is dropped by *.txt.
  const FilterRow rows[] = {
      {"neutral lowers the pattern",
       "linux",
       {true, {"ÉTÉ.txt"}, {}},
       {"été.txt", "ÉTÉ.TXT", "ete.txt"},
       {"ete.txt"}},
      {"neutral lowers the name",
       "darwin",
       {true, {"été.txt"}, {}},
       {"Été.txt", "éte.txt"},
       {"éte.txt"}},
      {"host rule on Linux keeps the case",
       "linux",
       {false, {"été.txt"}, {}},
       {"ÉTÉ.txt", "été.txt"},
       {"ÉTÉ.txt"}},
      {"host rule on Windows ignores it",
       "win32",
       {false, {"été.txt"}, {}},
       {"ÉTÉ.txt", "x"},
       {"x"}},
      {"one character per code point",
       "linux",
       {false, {"caf?"}, {}},
       {"café", "cafés"},
       {"cafés"}},
      {"name not in UTF-8, neutral",
       "linux",
       {true,
        {"*.txt"},
        {"\xff"
         "keep*"}},
       {"\xfe"
        "A.TXT",
        "\xff"
        "KEEP.txt",
        "\xff"},
       {"\xff"
        "KEEP.txt",
        "\xff"}},
  };
  for (const FilterRow& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(kept(row.platform, row.settings, row.names), row.kept);
  }
}

// Settings taken under win32 stay case-insensitive after the platform changes to linux.
TEST_F(SkipCruftTest, PlatformFixedWhenSettingsAreTaken) {
  {
    PlatformOverride windows("win32");
    useCruftSettings({false, {"desktop.ini"}, {}});
  }
  PlatformOverride onLinux("linux");
  EXPECT_TRUE(isCruftName("Desktop.ini"));
}

// Each call replaces the previous settings entirely, and empty settings match no name.
TEST_F(SkipCruftTest, NewSettingsReplaceTheOld) {
  useCruftSettings({false, {"a"}, {}});
  useCruftSettings({false, {"b"}, {}});
  EXPECT_FALSE(isCruftName("a"));
  EXPECT_TRUE(isCruftName("b"));
  useCruftSettings({});
  EXPECT_FALSE(isCruftName("b"));
}

// What the systems leave at the top of a drive is cruft under the shipped
// settings, on every platform: above all a Linux drive's lost+found, which
// only root may read, so that an ordinary user's comparison does not end
// there. Names a user picks stay.
TEST_F(SkipCruftTest, ShippedSettingsSkipWhatDrivesHoldAtTheirTop) {
  const CruftSettings shipped =
      loadCruftSettings(std::string(TARVEX_SOURCE_DIR) + "/tarvex_configs");
  // The carriage return is part of the last-but-one name, as the name is tested.
  const Names drive = {"lost+found",
                       ".Trash-1000",
                       "$RECYCLE.BIN",
                       "System Volume Information",
                       "RECYCLER",
                       "FOUND.000",
                       ".Spotlight-V100",
                       ".Trashes",
                       ".fseventsd",
                       ".TemporaryItems",
                       ".DocumentRevisions-V100",
                       ".com.apple.timemachine.donotpresent",
                       ".HFS+ Private Directory Data\r",
                       ".journal_info_block"};
  // Names close to the drive names, which must survive because patterns match whole names.
  const Names mine = {"found", "lost", "FOUND.TXT", "Recycler notes", "journal"};
  for (const char* platform : {"linux", "darwin", "win32"}) {
    SCOPED_TRACE(platform);
    Names names = drive;
    names.insert(names.end(), mine.begin(), mine.end());
    EXPECT_EQ(kept(platform, shipped, names), mine);
  }
}

}  // namespace
}  // namespace support
