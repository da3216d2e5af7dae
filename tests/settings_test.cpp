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
      EXPECT_NE(f.message.find(row.reason), std::string::npos) << f.message;
      EXPECT_EQ(f.path, path);
    }
  }
}

TEST_F(SettingsTest, MissingFileIsAnOsFailure) {
  try {
    loadCruftSettings(tmp / "none");
    FAIL() << "accepted";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind, "ENOENT");
  }
}

TEST_F(SettingsTest, MaxBackupsFallsBackToTen) {
  EXPECT_EQ(loadMaxBackups(write("MAXBACKUPS = 3\n")), 3);
  EXPECT_EQ(loadMaxBackups(write("MAXBACKUPS = \"3\"\n")), 10);
  EXPECT_EQ(loadMaxBackups(write("MAXBACKUPS = 2.5\n")), 10);
  EXPECT_EQ(loadMaxBackups(write("OTHER = 1\n")), 10);
  EXPECT_EQ(loadMaxBackups(write("not toml at all [\n")), 10);
  EXPECT_EQ(loadMaxBackups(tmp / "none"), 10);
}

}  // namespace
}  // namespace support
