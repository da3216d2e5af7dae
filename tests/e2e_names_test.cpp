// End-to-end runs on names that differ only in Unicode normal form, and on
// cruft names under -skipcruft.
#include <gtest/gtest.h>

#include "e2e_util.h"
#include "testutil.h"

namespace {

using e2e::comparing;
using e2e::Expected;

const std::string kCafeNfc = "caf\xc3\xa9";   // é as one code point
const std::string kCafeNfd = "cafe\xcc\x81";  // e + combining acute
const std::string kNinoNfc = "ni\xc3\xb1o";
const std::string kNinoNfd = "nin\xcc\x83o";

class E2eNamesTest : public ::testing::Test {
 protected:
  // A file of the given content and a fixed time.
  void file(const std::string& relative, const std::string& content) {
    testutil::writeFile(tmp / relative, content);
    testutil::setMtime(tmp / relative, 1700000000);
  }
  std::vector<std::string> report(std::vector<std::string> options = {}) {
    std::vector<std::string> args{"F", "T", "-report"};
    args.insert(args.end(), options.begin(), options.end());
    const auto r = e2e::tarvex(args, tmp.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return e2e::maskedLines(r.out);
  }
  testutil::TempDir tmp;
};

TEST_F(E2eNamesTest, DecomposedFromMeetsComposedTo) {
  file("F/" + kCafeNfd + "/menu.txt", "short");
  file("T/" + kCafeNfc + "/menu.txt", "longer text");
  Expected e;
  e.walk = {comparing("F", "T"), "--Unicode normalized for name: " + kCafeNfd + " in: F",
            comparing("F/" + kCafeNfd, "T/" + kCafeNfc)};
  e.samefile = {"[('menu.txt', 'F/" + kCafeNfd + "', 'T/" + kCafeNfc + "', 'filesize')]"};
  e.compared = "files: 1, folders: 2, symlinks: 0";
  e.differences = "samefile: 1, uniqueto: 0, uniquefrom: 0, mixedmode: 0";
  e2e::expectLines(report(), e2e::reportRun(e));
}

TEST_F(E2eNamesTest, ComposedFromMeetsDecomposedToAndRecordsKeepEachSpelling) {
  file("F/" + kCafeNfc, "x");
  file("T/" + kCafeNfd, "xy");
  Expected e;
  e.walk = {comparing("F", "T"), "--Unicode normalized for name: " + kCafeNfd + " in: T"};
  // The FROM spelling is the one reported.
  e.samefile = {"[('" + kCafeNfc + "', 'F', 'T', 'filesize')]"};
  e.compared = "files: 1, folders: 1, symlinks: 0";
  e.differences = "samefile: 1, uniqueto: 0, uniquefrom: 0, mixedmode: 0";
  e2e::expectLines(report(), e2e::reportRun(e));
}

TEST_F(E2eNamesTest, FormsMixedPerComponentPairUpAndQuietHidesTheNotices) {
  file("F/" + kCafeNfd + "/" + kNinoNfc + "/a.txt", "1");
  file("T/" + kCafeNfc + "/" + kNinoNfd + "/a.txt", "1");
  file("T/" + kCafeNfc + "/" + kNinoNfd + "/only.txt", "2");
  Expected e;
  e.walk = {comparing("F", "T"), "--Unicode normalized for name: " + kCafeNfd + " in: F",
            comparing("F/" + kCafeNfd, "T/" + kCafeNfc),
            "--Unicode normalized for name: " + kNinoNfd + " in: T/" + kCafeNfc,
            comparing("F/" + kCafeNfd + "/" + kNinoNfc, "T/" + kCafeNfc + "/" + kNinoNfd)};
  e.uniqueto = {"[(['only.txt'], 'F/" + kCafeNfd + "/" + kNinoNfc + "', 'T/" + kCafeNfc + "/" +
                kNinoNfd + "')]"};
  e.compared = "files: 1, folders: 3, symlinks: 0";
  e.differences = "samefile: 0, uniqueto: 1, uniquefrom: 0, mixedmode: 0";
  e2e::expectLines(report(), e2e::reportRun(e));

  e.walk = {comparing("F", "T"), comparing("F/" + kCafeNfd, "T/" + kCafeNfc),
            comparing("F/" + kCafeNfd + "/" + kNinoNfc, "T/" + kCafeNfc + "/" + kNinoNfd)};
  e2e::expectLines(report({"-quiet"}), e2e::reportRun(e));
}

TEST_F(E2eNamesTest, TwinsInBothFormsAreMirroredAsThemselves) {
  // A file system that stores names as given lets one folder hold both forms:
  // each is copied, counted and later compared under its own bytes.
  file("F/d/" + kCafeNfc, "composed");
  file("F/d/" + kCafeNfd, "decomposed");
  file("F/" + kNinoNfd, "n");
  testutil::makeDirs(tmp / "T/d");
  testutil::writeFile(tmp / ("T/d/" + kCafeNfd), "an older decomposed");
  const auto r = e2e::tarvex({"F", "T", "-auto"}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("--Unicode normalized for name: " + kCafeNfd), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Differences => samefile: 1, uniqueto: 0, uniquefrom: 2, mixedmode: 0"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("files   => created: 2, deleted: 0, replaced: 1"), std::string::npos)
      << r.out;
  auto from = e2e::snapshot(tmp / "F"), to = e2e::snapshot(tmp / "T");
  from.erase("/d");  // a folder keeps the time of its last change
  to.erase("/d");
  EXPECT_EQ(from, to);
  const auto again = e2e::tarvex({"F", "T", "-report"}, tmp.path());
  EXPECT_NE(again.out.find("Differences => samefile: 0, uniqueto: 0, uniquefrom: 0, mixedmode: 0"),
            std::string::npos)
      << again.out;
}

TEST_F(E2eNamesTest, LinkTextsDifferingOnlyInFormAreEqual) {
  testutil::makeDirs(tmp / "F");
  testutil::makeDirs(tmp / "T");
  testutil::makeLink("../" + kCafeNfd, tmp / "F/l");
  testutil::makeLink("../" + kCafeNfc, tmp / "T/l");
  testutil::setMtime(tmp / "F/l", 1700000000, 0, true);
  testutil::setMtime(tmp / "T/l", 1700000000, 0, true);
  Expected e;
  e.walk = {comparing("F", "T")};
  e.compared = "files: 0, folders: 1, symlinks: 1";
  e2e::expectLines(report(), e2e::reportRun(e));
}

TEST_F(E2eNamesTest, NamesThatAreNotUtf8AreComparedByTheirBytes) {
  file("F/bad\xff.txt", "1");
  file("T/bad\xff.txt", "12");
  file("F/only\xfe", "1");
  Expected e;
  e.walk = {comparing("F", "T")};
  e.samefile = {"[('bad\\udcff.txt', 'F', 'T', 'filesize')]"};
  e.uniquefrom = {"[(['only\\udcfe'], 'F', 'T')]"};
  e.compared = "files: 1, folders: 1, symlinks: 0";
  e.differences = "samefile: 1, uniqueto: 0, uniquefrom: 1, mixedmode: 0";
  e2e::expectLines(report(), e2e::reportRun(e));
}

TEST_F(E2eNamesTest, CruftOnOneSideIsLeftOutOnlyUnderSkipcruft) {
  file("F/keep.txt", "k");
  file("T/keep.txt", "k");
  file("F/.DS_Store", "mac");
  file("F/sub/._keep.txt", "mac");
  file("T/sub/Desktop.ini", "win");  // shipped patterns ignore case
  file("T/Thumbs.db", "win");
  const auto plain = report();
  EXPECT_NE(std::find(plain.begin(), plain.end(),
                      "Differences => samefile: 0, uniqueto: 2, uniquefrom: 2, mixedmode: 0"),
            plain.end());
  Expected e;
  e.walk = {"Skipping system cruft (metadata) files in both FROM and TO", comparing("F", "T"),
            comparing("F/sub", "T/sub")};
  e.compared = "files: 1, folders: 2, symlinks: 0";
  e2e::expectLines(report({"-skipcruft"}), e2e::reportRun(e));
}

}  // namespace
