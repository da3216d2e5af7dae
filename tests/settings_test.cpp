/*
 * Tests loading the settings file. loadCruftSettings needs three cruft keys and throws a Failure
 * carrying the file's path and a reason for any key that is missing or of the wrong type, for
 * nesting that is too deep and for a syntax error. loadMaxBackups never throws in these tests: it
 * returns 10 for anything but a whole number, a missing file or an unreadable one. The fixture's
 * write helper rewrites a single file in a temporary folder and returns its path, so each row
 * replaces the text of the row before.
 */
#include "support/settings.h"

#include <gtest/gtest.h>

#include "support/failure.h"
#include "testutil.h"

namespace support {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  std::string write(const std::string& text) {
    testutil::writeFile(tmp / "tarvex_configs", text);
    return tmp / "tarvex_configs";
  }
  testutil::TempDir tmp;
};

TEST_F(SettingsTest, ShippedFileHasEverySetting) {
  // Reads the copy kept in the source tree, located through TARVEX_SOURCE_DIR.
  const std::string path = std::string(TARVEX_SOURCE_DIR) + "/tarvex_configs";
  const CruftSettings cruft = loadCruftSettings(path);
  EXPECT_TRUE(cruft.CRUFTCASENEUTRAL);
  EXPECT_FALSE(cruft.CRUFT_SKIP.empty());
  EXPECT_EQ(loadMaxBackups(path), 10);
}

TEST_F(SettingsTest, CruftKeysAreRead) {
  const CruftSettings s = loadCruftSettings(
      write("CRUFTCASENEUTRAL = false\nCRUFT_SKIP = [\".DS_Store\", \"._*\"]\nCRUFT_KEEP = []\n"));
  EXPECT_FALSE(s.CRUFTCASENEUTRAL);
  EXPECT_EQ(s.CRUFT_SKIP, (std::vector<std::string>{".DS_Store", "._*"}));
  EXPECT_TRUE(s.CRUFT_KEEP.empty());
}

TEST_F(SettingsTest, UnusableCruftSettingsSayWhy) {
  struct Row {
    const char* name;
    const char* text;
    const char* reason;
  };
  // The syntax row checks only the start of the position text, since the column is not fixed here.
  const Row rows[] = {
      {"no keep", "CRUFTCASENEUTRAL = true\nCRUFT_SKIP = []\n", "CRUFT_KEEP is not defined"},
      {"no flag", "CRUFT_SKIP = []\nCRUFT_KEEP = []\n", "CRUFTCASENEUTRAL is not defined"},
      {"flag not boolean", "CRUFTCASENEUTRAL = 1\nCRUFT_SKIP = []\nCRUFT_KEEP = []\n",
       "CRUFTCASENEUTRAL is not true or false"},
      {"skip not a list", "CRUFTCASENEUTRAL = true\nCRUFT_SKIP = \"x\"\nCRUFT_KEEP = []\n",
       "CRUFT_SKIP is not a list of patterns"},
      {"item not text", "CRUFTCASENEUTRAL = true\nCRUFT_SKIP = [1]\nCRUFT_KEEP = []\n",
       "CRUFT_SKIP holds an item that is not a text"},
      {"syntax", "CRUFTCASENEUTRAL = \n", "(line 1, column"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = write(row.text);
    try {
      loadCruftSettings(path);
      ADD_FAILURE() << "accepted";
    } catch (const Failure& f) {
      // Checked by search rather than equality, since the message may hold more text around the
      // reason.
      EXPECT_NE(f.message.find(row.reason), std::string::npos) << f.message;
      EXPECT_EQ(f.path, path);
    }
  }
}

// A key, a table header or a value nested beyond any settings file's need is
// the settings error, never a stack overflow in the parser; ordinary nesting,
// and dots inside strings and numbers, are not counted against it.
TEST_F(SettingsTest, DeepNestingIsASettingsErrorNotACrash) {
  const std::string cruft = "CRUFTCASENEUTRAL = true\nCRUFT_SKIP = []\nCRUFT_KEEP = []\n";
  std::string deepKey, deepHeader = "[", deepInline = "x = ", deepArray = "y = ";
  for (int k = 0; k < 100000; ++k) deepKey += "a.";
  deepKey += "b = 1\n";
  for (int k = 0; k < 100000; ++k) deepHeader += "a.";
  deepHeader += "b]\nc = 1\n";
  for (int k = 0; k < 200; ++k) deepInline += "{ a.a.a = ";
  deepInline += "1" + std::string(200, '}') + "\n";
  for (int k = 0; k < 1000; ++k) deepArray += "[";
  for (const std::string& text : {deepKey, deepHeader, deepInline, deepArray}) {
    try {
      loadCruftSettings(write(cruft + text));
      ADD_FAILURE() << "accepted";
    } catch (const Failure& f) {
      EXPECT_NE(f.message.find("nested deeper than 64 levels (line 4)"), std::string::npos)
          << f.message;
    }
    // The same file that loadCruftSettings refuses still yields the default 10 from
    // loadMaxBackups, with no throw.
    EXPECT_EQ(loadMaxBackups(write(cruft + text)), 10);
  }
  // Dots inside strings, floats, a multi-line literal, a quoted key and a comment must not count
  // as depth; MAXBACKUPS = 3.0 is read as 3.
  const std::string shallow = cruft +
                              "MAXBACKUPS = 3.0\n"
                              "v = \"a.b.c.d.e\"\n"
                              "w = '''x.y.\n[z.z]'''\n"
                              "[one.two.\"three.four\"]\n"
                              "k.l.m = { n.o = [1.5, [2.25, {p.q = \"r.s\"}]] } # a.b.c\n";
  EXPECT_NO_THROW(loadCruftSettings(write(shallow)));
  EXPECT_EQ(loadMaxBackups(write(shallow)), 3);
}

TEST_F(SettingsTest, MissingFileIsAnOsFailure) {
  try {
    loadCruftSettings(tmp / "none");
    FAIL() << "accepted";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind, "ENOENT");
  }
}

// A whole number is taken at its value, however large; anything else is 10;
// and no MAXBACKUPS line keeps the cruft keys from being read.
TEST_F(SettingsTest, MaxBackupsTakesAnyWholeNumber) {
  const std::string cruft = "CRUFTCASENEUTRAL = true\nCRUFT_SKIP = []\nCRUFT_KEEP = []\n";
  constexpr int64_t most = INT64_MAX;
  struct Row {
    std::string line;
    int64_t value;
  };
  // Values beyond int64 clamp to INT64_MAX or INT64_MIN, and so does 1e30; a float with a whole
  // value counts, while 2.5, nan and a string give 10; with a repeated key the first line wins.
  const Row rows[] = {
      {"MAXBACKUPS = 3", 3},
      {"MAXBACKUPS = 0", 0},
      {"MAXBACKUPS = -4", -4},
      {"MAXBACKUPS = 3000000000", 3000000000},
      {"MAXBACKUPS = 1_000  # a comment", 1000},
      {"MAXBACKUPS = 0x10", 16},
      {"MAXBACKUPS = 9223372036854775807", most},
      {"MAXBACKUPS = 9223372036854775808", most},
      {"MAXBACKUPS = 99999999999999999999  # keep all", most},
      {"  \"MAXBACKUPS\" = 1_0000_0000_0000_0000_0000", most},
      {"MAXBACKUPS = -99999999999999999999", INT64_MIN},
      {"MAXBACKUPS = 20.0", 20},
      {"MAXBACKUPS = 1e30", most},
      {"MAXBACKUPS = 2.5", 10},
      {"MAXBACKUPS = nan", 10},
      {"MAXBACKUPS = \"3\"", 10},
      {"MAXBACKUPS = = 3", 10},
      {"MAXBACKUPS = three", 10},
      {"MAXBACKUPS =", 10},
      {"MAXBACKUPS = 5\nMAXBACKUPS = 6", 5},
      {"OTHER = 1", 10},
  };
  // loadCruftSettings must accept every row, even "= = 3" or a repeated key, because it passes
  // over a top-level MAXBACKUPS line.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const std::string path = write(cruft + row.line + "\n");
    EXPECT_EQ(loadMaxBackups(path), row.value);
    EXPECT_NO_THROW(loadCruftSettings(path));
  }
  // Unparsable text and a missing file both fall back to 10.
  EXPECT_EQ(loadMaxBackups(write("not toml at all [\n")), 10);
  EXPECT_EQ(loadMaxBackups(tmp / "none"), 10);
  // A syntax error elsewhere is still one.
  EXPECT_THROW(loadCruftSettings(write(cruft + "MAXBACKUPS = 3\nOTHER = = 1\n")), Failure);
  // Only a top-level MAXBACKUPS line is passed over.
  EXPECT_THROW(loadCruftSettings(write(cruft + "[table]\nMAXBACKUPS = = 1\n")), Failure);
}

// The settings file is read only when it is a regular file: a named pipe,
// a device or a folder is refused at once, never waited on or read.
TEST_F(SettingsTest, SettingsFileMustBeARegularFile) {
  testutil::makeFifo(tmp / "fifo");
  testutil::makeLink("/dev/zero", tmp / "zero");
  testutil::makeDirs(tmp / "folder");
  // Each kind is refused with the same message by loadCruftSettings, while loadMaxBackups falls
  // back to 10.
  for (const char* name : {"fifo", "zero", "folder"}) {
    SCOPED_TRACE(name);
    try {
      loadCruftSettings(tmp / name);
      ADD_FAILURE() << "accepted";
    } catch (const Failure& f) {
      EXPECT_EQ(f.message, "the settings file is not a regular file");
      EXPECT_EQ(f.path, tmp / name);
    }
    EXPECT_EQ(loadMaxBackups(tmp / name), 10);
  }
}

}  // namespace
}  // namespace support
