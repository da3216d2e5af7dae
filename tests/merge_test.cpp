#include "engine/merge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/console.h"
#include "support/fs.h"
#include "testutil.h"

namespace engine {
namespace {

using support::fs::Call;
using support::fs::FaultGuard;

class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override { resetRunState(); }
  MergeOptions autoOptions() const {
    MergeOptions o;
    o.doauto = true;
    o.toroot = tmp / "T";
    o.fromroot = tmp / "F";
    return o;
  }
  testutil::TempDir tmp;
  TreeDifferences diffs;
};

TEST_F(MergeTest, FailedChangeIsReportedCountedNowhereAndTheNextGoesOn) {
  testutil::writeFile(tmp / "F/a.txt", "from");
  testutil::writeFile(tmp / "T/a.txt", "to");
  testutil::writeFile(tmp / "F/b.txt", "new");
  testutil::makeDirs(tmp / "T");
  diffs.diffs.push_back({"a.txt", "a.txt", tmp / "F", tmp / "T", kModtime});
  diffs.uniques.from.push_back({{"b.txt"}, tmp / "F", tmp / "T"});
  FaultGuard fault({{Call::open, "F/a.txt", 1, EACCES}});
  support::ConsoleCapture cap;
  mergetrees(diffs, autoOptions());
  EXPECT_EQ(cap.out, "**Error copying same file: skipped FROM " + tmp / "F/a.txt" + "\n" +
                         "EACCES Permission denied: '" + tmp / "F/a.txt" + "'\n" +
                         "copied new FROM file, " + tmp / "F/b.txt" + "\n");
  EXPECT_TRUE(anyErrorsReported);
  EXPECT_EQ(countresolve["files"]["replaced"], 0);
  EXPECT_EQ(countresolve["files"]["created"], 1);
  EXPECT_EQ(testutil::readFile(tmp / "T/a.txt"), "to");
}

TEST_F(MergeTest, FailedDeletionLeavesTheItem) {
  testutil::writeFile(tmp / "T/old.txt", "old");
  testutil::makeDirs(tmp / "F");
  diffs.uniques.to.push_back({{"old.txt"}, tmp / "F", tmp / "T"});
  FaultGuard fault({{Call::unlink, "T/old.txt", 1, EPERM}});
  support::ConsoleCapture cap;
  mergetrees(diffs, autoOptions());
  EXPECT_EQ(testutil::lines(cap.out).front(),
            "**Error removing TO file: skipped " + tmp / "T/old.txt");
  EXPECT_EQ(testutil::readFile(tmp / "T/old.txt"), "old");
  EXPECT_EQ(countresolve["files"]["deleted"], 0);
}

TEST_F(MergeTest, ExistingFolderInTheWayOfANewFolderFailsItsCopy) {
  testutil::writeFile(tmp / "F/pics/p.jpg", "p");
  testutil::writeFile(tmp / "T/pics", "appeared since the comparison");
  diffs.uniques.from.push_back({{"pics"}, tmp / "F", tmp / "T"});
  support::ConsoleCapture cap;
  mergetrees(diffs, autoOptions());
  EXPECT_EQ(testutil::lines(cap.out).front(),
            "**Error copying FROM dir: skipped " + tmp / "F/pics");
  EXPECT_TRUE(anyErrorsReported);
}

TEST_F(MergeTest, ItemsOfOtherKindsAreIgnoredWithoutError) {
  testutil::makeDirs(tmp / "F");
  testutil::makeDirs(tmp / "T");
  testutil::makeFifo(tmp / "T/pipe");
  diffs.uniques.to.push_back({{"pipe", "vanished"}, tmp / "F", tmp / "T"});
  support::ConsoleCapture cap;
  mergetrees(diffs, autoOptions());
  EXPECT_EQ(cap.out, "ignored unknown type, TO: " + tmp / "T/pipe" + "\n" +
                         "ignored unknown type, TO: " + tmp / "T/vanished" + "\n");
  EXPECT_FALSE(anyErrorsReported);
}

TEST_F(MergeTest, RestoreRunKeepsToOnlyItemsWithOneLine) {
  testutil::makeDirs(tmp / "F");
  testutil::writeFile(tmp / "T/a", "a");
  testutil::writeFile(tmp / "T/b", "b");
  diffs.uniques.to.push_back({{"a", "b"}, tmp / "F", tmp / "T"});
  MergeOptions o = autoOptions();
  o.dorestore = true;
  support::ConsoleCapture cap;
  mergetrees(diffs, o);
  EXPECT_EQ(cap.out,
            "....removed 0/0 files/dirs listed in __added__.txt\n"
            "....retaining all common TO items\n");
  EXPECT_EQ(testutil::readFile(tmp / "T/a"), "a");
}

}  // namespace
}  // namespace engine
