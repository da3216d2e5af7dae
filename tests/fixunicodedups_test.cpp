/*
 * Tests the Unicode filename helpers. normalizeUnicode turns canonically decomposed UTF-8 into the
 * composed form, and decomposeUnicode does the reverse. normalizeUnicodeFilenames rewrites a
 * listing in place to composed names. For each name it changes, it records the on-disk spelling in
 * an OnDiskNames map and traces the change unless the tracer is silent. onDiskName gives that
 * recorded spelling, or the name itself when none is recorded. splitPathForMatch and
 * matchUnicodePathnames are checked against real folders made under a temporary directory.
 */
#include "support/fixunicodedups.h"

#include <gtest/gtest.h>

#include "support/console.h"
#include "support/platform.h"
#include "testutil.h"

namespace support {
namespace {

// The same visible name spelt two ways; most tests below use this pair.
const std::string kComposed = "Li\xc3\xb1ux.png";     // ñ as one code point
const std::string kDecomposed = "Lin\xcc\x83ux.png";  // n + combining tilde

TEST(NormalizeUnicodeTest, ComposesAndDecomposes) {
  EXPECT_EQ(normalizeUnicode(kDecomposed), kComposed);
  EXPECT_EQ(normalizeUnicode(kComposed), kComposed);
  EXPECT_EQ(decomposeUnicode(kComposed), kDecomposed);
  EXPECT_EQ(normalizeUnicode("plain.txt"), "plain.txt");
}

// Only canonical equivalents are joined: the U+FB01 ligature is not turned into the letters f and
// i.
TEST(NormalizeUnicodeTest, CompatibilityFormsStayApart) {
  const std::string ligature = "\xef\xac\x81le";  // U+FB01 "fi" ligature
  EXPECT_EQ(normalizeUnicode(ligature), ligature);
}

// The bytes 0xff and 0xfe are not valid UTF-8 and pass through untouched, while the n plus
// combining tilde between them is still composed.
TEST(NormalizeUnicodeTest, UndecodableBytesAreKeptAndValidStretchesNormalised) {
  const std::string name = "a\xffn\xcc\x83\xfe";
  EXPECT_EQ(normalizeUnicode(name), "a\xff\xc3\xb1\xfe");
}

// A listing with nothing to compose keeps its order, gains no map entries and prints nothing.
TEST(NormalizeUnicodeFilenamesTest, AllComposedListingIsUnchanged) {
  std::vector<std::string> names{"b", kComposed, "a"};
  OnDiskNames map;
  ConsoleCapture cap;
  normalizeUnicodeFilenames(names, "/d", consoleTracer, map);
  EXPECT_EQ(names, (std::vector<std::string>{"b", kComposed, "a"}));
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(cap.out, "");
}

TEST(NormalizeUnicodeFilenamesTest, DecomposedNameIsComposedInPlaceAndMapped) {
  std::vector<std::string> names{"x", kDecomposed, "y"};
  OnDiskNames map;
  ConsoleCapture cap;
  normalizeUnicodeFilenames(names, "/some dir", consoleTracer, map);
  EXPECT_EQ(names, (std::vector<std::string>{"x", kComposed, "y"}));
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at(kComposed), kDecomposed);
  EXPECT_EQ(onDiskName(map, kComposed), kDecomposed);
  EXPECT_EQ(onDiskName(map, "x"), "x");
  EXPECT_EQ(cap.out, "--Unicode normalized for name: " + kDecomposed + " in: /some dir\n");
}

// Duplicates are not removed: both entries become the composed name, and the map keeps the
// decomposed form as the one on disk.
TEST(NormalizeUnicodeFilenamesTest, BothFormsGiveTheComposedNameTwiceAndMapToTheDecomposed) {
  std::vector<std::string> names{kDecomposed, kComposed};
  OnDiskNames map;
  normalizeUnicodeFilenames(names, "/d", silentTracer, map);
  EXPECT_EQ(names, (std::vector<std::string>{kComposed, kComposed}));
  EXPECT_EQ(map.at(kComposed), kDecomposed);
}

TEST(NormalizeUnicodeFilenamesTest, QuietTracerPrintsNothing) {
  std::vector<std::string> names{kDecomposed};
  OnDiskNames map;
  ConsoleCapture cap;
  normalizeUnicodeFilenames(names, "/d", silentTracer, map);
  EXPECT_EQ(cap.out, "");
  EXPECT_EQ(map.size(), 1u);
}

// The prefix keeps the root whole: slash, drive, UNC share or device namespace. A drive-relative
// "C:x" has no prefix and keeps "C:x" as its first component. PlatformOverride applies each row's
// platform rules whatever the host.
TEST(SplitPathForMatchTest, PrefixesOfEachPathForm) {
  struct Row {
    const char* platform;
    const char* path;
    const char* prefix;
    std::vector<std::string> components;
  };
  const Row rows[] = {
      {"linux", "/a/b", "/", {"a", "b"}},
      {"linux", "a/b", "", {"a", "b"}},
      {"win32", "C:\\x\\y", "C:\\", {"x", "y"}},
      {"win32", "C:x\\y", "", {"C:x", "y"}},
      {"win32", "\\x\\y", "\\", {"x", "y"}},
      {"win32", "x\\y", "", {"x", "y"}},
      {"win32", "\\\\server\\share\\x", "\\\\server\\share\\", {"x"}},
      {"win32", "\\\\?\\C:\\x", "\\\\?\\C:\\", {"x"}},
      {"win32", "\\\\.\\C:\\x", "\\\\.\\C:\\", {"x"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.platform) + " " + row.path);
    PlatformOverride platform(row.platform);
    const SplitPath split = splitPathForMatch(row.path);
    EXPECT_EQ(split.prefix, row.prefix);
    EXPECT_EQ(split.components, row.components);
  }
}

class MatchUnicodePathnamesTest : public ::testing::Test {
 protected:
  testutil::TempDir tmp;
};

TEST_F(MatchUnicodePathnamesTest, PathThatExistsAsRecordedComesBackWithoutLines) {
  testutil::writeFile(tmp / "a/b.txt", "x");
  ConsoleCapture cap;
  EXPECT_EQ(matchUnicodePathnames(tmp / "a/b.txt", consoleTracer), tmp / "a/b.txt");
  EXPECT_EQ(cap.out, "");
}

// The trace shows an okay line for the parent, then the morphed line naming the component as asked
// and where it was found, then an okay line for the full path.
TEST_F(MatchUnicodePathnamesTest, ComponentStoredDecomposedIsFound) {
  testutil::writeFile(tmp / ("d/" + kDecomposed + "/f.txt"), "x");
  ConsoleCapture cap;
  const std::string found =
      matchUnicodePathnames(tmp / ("d/" + kComposed + "/f.txt"), consoleTracer);
  EXPECT_EQ(found, tmp / ("d/" + kDecomposed + "/f.txt"));
  // One okay line per component before the morphed one, then the rest.
  const auto out = testutil::lines(cap.out);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[out.size() - 3], "--Path okay: " + tmp / "d");
  EXPECT_EQ(out[out.size() - 2],
            "--Unicode morphed for name: " + kComposed + " in: " + tmp / ("d/" + kDecomposed));
  EXPECT_EQ(out.back(), "--Path okay: " + tmp / ("d/" + kDecomposed + "/f.txt"));
}

// Each component is matched on its own, so one path can need composing in one place and
// decomposing in another.
TEST_F(MatchUnicodePathnamesTest, ComponentsDifferingInBothDirectionsAreFound) {
  testutil::writeFile(tmp / (kDecomposed + "/" + kComposed), "x");
  const std::string found =
      matchUnicodePathnames(tmp / (kComposed + "/" + kDecomposed), silentTracer);
  EXPECT_EQ(found, tmp / (kDecomposed + "/" + kComposed));
}

// When no form matches, the wanted path comes back unchanged. The failure line is printed even
// with the silent tracer, and it names the folder by its on-disk spelling.
TEST_F(MatchUnicodePathnamesTest, MissingItemGivesOneFailureLineEvenWhenQuiet) {
  testutil::makeDirs(tmp / kDecomposed);
  const std::string wanted = tmp / (kComposed + "/gone.txt");
  ConsoleCapture cap;
  EXPECT_EQ(matchUnicodePathnames(wanted, silentTracer), wanted);
  EXPECT_EQ(cap.out, "--Unicode morph failed for name: gone.txt in: " +
                         tmp / (kDecomposed + "/gone.txt") + "\n");
}

// A link whose target is absent is treated as a missing item.
TEST_F(MatchUnicodePathnamesTest, DanglingSymlinkCountsAsMissing) {
  testutil::makeLink("nowhere", tmp / "link");
  ConsoleCapture cap;
  EXPECT_EQ(matchUnicodePathnames(tmp / "link", silentTracer), tmp / "link");
  EXPECT_NE(cap.out.find("--Unicode morph failed for name: link in: "), std::string::npos);
}

}  // namespace
}  // namespace support
