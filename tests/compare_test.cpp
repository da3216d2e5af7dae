#include "engine/compare.h"

#include <gtest/gtest.h>

#include "support/console.h"
#include "support/failure.h"
#include "support/fs.h"
#include "testutil.h"

namespace engine {
namespace {

std::vector<std::string> texts(const std::vector<const std::string*>& items) {
  std::vector<std::string> out;
  for (const std::string* s : items) out.push_back(*s);
  return out;
}

TEST(SetOperationsTest, KeepFirstListOrderAndJudgeEachOccurrence) {
  struct Row {
    const char* name;
    std::vector<std::string> seq1, seq2, common, only1;
  };
  std::vector<std::string> many;
  for (int k = 0; k < 40; ++k) many.push_back("n" + std::to_string(k));
  const Row rows[] = {
      {"disjoint", {"b", "a"}, {"c"}, {}, {"b", "a"}},
      {"order of the first list", {"z", "y", "x"}, {"x", "z"}, {"z", "x"}, {"y"}},
      {"duplicate in first", {"a", "b", "a"}, {"a"}, {"a", "a"}, {"b"}},
      {"case counts", {"Readme.txt"}, {"README.txt"}, {}, {"Readme.txt"}},
      {"empty second", {"a"}, {}, {}, {"a"}},
      {"hashed sizes",
       many,
       {"n39", "n0", "zz"},
       {"n0", "n39"},
       std::vector<std::string>(many.begin() + 1, many.end() - 1)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(texts(intersect(row.seq1, row.seq2)), row.common);
    EXPECT_EQ(texts(difference(row.seq1, row.seq2)), row.only1);
  }
}

class CompareTreesTest : public ::testing::Test {
 protected:
  void SetUp() override { resetRunState(); }

  TreeDifferences compare(const std::vector<std::string>& skips = {"__bkp__", "__added__.txt"}) {
    TreeDifferences diffs;
    comparetrees(from(), to(), diffs, options, skips);
    return diffs;
  }
  std::string from() const { return tmp / "F"; }
  std::string to() const { return tmp / "T"; }

  testutil::TempDir tmp;
  CompareOptions options;
};

TEST_F(CompareTreesTest, RecordsFollowTheWalkDepthFirst) {
  // One name per folder keeps the listing order fixed whatever the file system.
  testutil::makeDirs(from() + "/d/e");
  testutil::makeDirs(to() + "/d/e");
  testutil::writeFile(from() + "/d/e/new.txt", "n");
  testutil::writeFile(to() + "/d/old.txt", "o");
  support::ConsoleCapture cap;
  const TreeDifferences diffs = compare();
  ASSERT_EQ(diffs.uniques.to.size(), 1u);
  EXPECT_EQ(diffs.uniques.to[0].names, std::vector<std::string>{"old.txt"});
  EXPECT_EQ(diffs.uniques.to[0].dirfrom, from() + "/d");
  EXPECT_EQ(diffs.uniques.to[0].dirto, to() + "/d");
  ASSERT_EQ(diffs.uniques.from.size(), 1u);
  EXPECT_EQ(diffs.uniques.from[0].dirfrom, from() + "/d/e");
  EXPECT_EQ(cap.out, "comparing [" + from() + "] [" + to() + "]\n" + "comparing [" + from() +
                         "/d] [" + to() + "/d]\n" + "comparing [" + from() + "/d/e] [" + to() +
                         "/d/e]\n");
  EXPECT_EQ(countcompare.text(), "files: 0, folders: 3, symlinks: 0");
}

TEST_F(CompareTreesTest, NamesInOtherNormalFormPairUpAndKeepEachSpelling) {
  const std::string nfc = "caf\xc3\xa9";
  const std::string nfd = "cafe\xcc\x81";
  testutil::writeFile(from() + "/" + nfd + "/x.txt", "1");
  testutil::writeFile(to() + "/" + nfc + "/x.txt", "22");
  testutil::setMtime(from() + "/" + nfd + "/x.txt", 1000);
  testutil::setMtime(to() + "/" + nfc + "/x.txt", 1000);
  support::ConsoleCapture cap;
  const TreeDifferences diffs = compare();
  EXPECT_TRUE(diffs.uniques.from.empty());
  EXPECT_TRUE(diffs.uniques.to.empty());
  ASSERT_EQ(diffs.diffs.size(), 1u);
  EXPECT_EQ(diffs.diffs[0].dirfrom, from() + "/" + nfd);
  EXPECT_EQ(diffs.diffs[0].dirto, to() + "/" + nfc);
  EXPECT_EQ(diffs.diffs[0].why, "filesize");
  EXPECT_NE(cap.out.find("--Unicode normalized for name: " + nfd + " in: " + from() + "\n"),
            std::string::npos);
}

TEST_F(CompareTreesTest, QuietSilencesNormalisationLines) {
  testutil::makeDirs(from() + "/cafe\xcc\x81");
  testutil::makeDirs(to());
  options.quiet = true;
  support::ConsoleCapture cap;
  compare();
  EXPECT_EQ(cap.out.find("--Unicode"), std::string::npos);
}

TEST_F(CompareTreesTest, SkipNamesOnlyAtTheTop) {
  testutil::makeDirs(from() + "/__bkp__");
  testutil::makeDirs(to() + "/__bkp__");
  testutil::writeFile(from() + "/__added__.txt", "");
  testutil::writeFile(to() + "/__added__.txt", "");
  testutil::makeDirs(from() + "/sub/__bkp__");
  testutil::makeDirs(to() + "/sub");
  support::ConsoleCapture cap;
  const TreeDifferences diffs = compare();
  ASSERT_EQ(diffs.uniques.from.size(), 1u);
  EXPECT_EQ(diffs.uniques.from[0].names, std::vector<std::string>{"__bkp__"});
  EXPECT_EQ(diffs.uniques.from[0].dirfrom, from() + "/sub");
  EXPECT_TRUE(diffs.uniques.to.empty());
  const auto out = testutil::lines(cap.out);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[1], "excluding " + from() + "/__bkp__");
  EXPECT_EQ(out[2], "excluding " + to() + "/__bkp__");
  EXPECT_EQ(out[3], "excluding " + from() + "/__added__.txt");
  EXPECT_EQ(out[4], "excluding " + to() + "/__added__.txt");
}

TEST_F(CompareTreesTest, KindMismatchesAndOtherKindsAreMixes) {
  testutil::makeDirs(from() + "/dir_vs_file");
  testutil::writeFile(to() + "/dir_vs_file", "");
  testutil::makeDirs(tmp / "target");
  testutil::makeLink(tmp / "target", from() + "/link_vs_dir");
  testutil::makeDirs(to() + "/link_vs_dir");
  testutil::makeFifo(from() + "/pipes");
  testutil::makeFifo(to() + "/pipes");
  support::ConsoleCapture cap;
  const TreeDifferences diffs = compare();
  std::vector<std::string> mixed;
  for (const MixRecord& m : diffs.mixes) mixed.push_back(m.namefrom);
  std::sort(mixed.begin(), mixed.end());
  EXPECT_EQ(mixed, (std::vector<std::string>{"dir_vs_file", "link_vs_dir", "pipes"}));
  EXPECT_EQ(countcompare["folders"], 1) << "no mixed folder is entered";
}

TEST_F(CompareTreesTest, StatusFailureEndsTheWalkWithItsPath) {
  testutil::writeFile(from() + "/sub/a.txt", "a");
  testutil::writeFile(to() + "/sub/a.txt", "a");
  support::fs::FaultGuard fault({{support::fs::Call::lstat, "T/sub/a.txt", 1, EACCES}});
  support::ConsoleCapture cap;
  try {
    compare();
    FAIL() << "the walk went on";
  } catch (const support::Failure& f) {
    EXPECT_EQ(f.kind, "EACCES");
    EXPECT_EQ(f.path, to() + "/sub/a.txt");
  }
  EXPECT_EQ(fault.hits(), 1);
  EXPECT_EQ(testutil::lines(cap.out).back(), "comparing [" + from() + "/sub] [" + to() + "/sub]");
}

TEST_F(CompareTreesTest, FolderThatCannotBeListedEndsTheWalk) {
  testutil::makeDirs(from() + "/a/b");
  testutil::makeDirs(to() + "/a/b");
  support::fs::FaultGuard fault({{support::fs::Call::opendir, "F/a/b", 1, EACCES}});
  support::ConsoleCapture cap;
  EXPECT_THROW(compare(), support::Failure);
  EXPECT_EQ(testutil::lines(cap.out).size(), 3u);
}

TEST_F(CompareTreesTest, RootsAreListedThroughSymlinks) {
  testutil::writeFile(tmp / "real/x.txt", "x");
  testutil::makeLink(tmp / "real", from());
  testutil::makeDirs(to());
  support::ConsoleCapture cap;
  const TreeDifferences diffs = compare();
  ASSERT_EQ(diffs.uniques.from.size(), 1u);
  EXPECT_EQ(diffs.uniques.from[0].names, std::vector<std::string>{"x.txt"});
}

}  // namespace
}  // namespace engine
