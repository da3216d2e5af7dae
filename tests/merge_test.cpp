/*
 * Tests mergetrees, which applies a TreeDifferences record to the trees below a temporary F (FROM)
 * and T (TO) folder, by checking what it prints, what it leaves on disk and the counts and flags
 * in RunState. Each test builds the folders, fills the record's diffs, uniques, mixes or leftovers
 * with folder pairs made by pairOf, and may arm a FaultGuard that fails or hooks one file-system
 * call on one path. It then captures the console and runs an automatic merge. The tests show that
 * a failed change prints an "**Error" line, sets anyErrorsReported, is counted nowhere, and does
 * not stop the changes after it.
 */
#include "engine/merge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "backup/bkpstore.h"
#include "support/console.h"
#include "support/fs.h"
#include "testutil.h"

namespace engine {
namespace {

using support::fs::Call;
using support::fs::FaultGuard;

// Each test gets a fresh temporary folder, an empty difference record and a zeroed RunState.
class MergeTest : public ::testing::Test {
 protected:
  // Options for an automatic run from tmp/F into tmp/T; tests set more flags on the returned copy.
  MergeOptions autoOptions() const {
    MergeOptions o;
    o.doauto = true;
    o.toroot = tmp / "T";
    o.fromroot = tmp / "F";
    return o;
  }
  // The folder pair `rel` below the roots F and T (the roots for ""), added
  // to the folder table of `d` as a comparison would add it, with the
  // identities the folders have now.
  FolderIndex pairOf(TreeDifferences& d, const std::string& rel = {}) {
    // A side that cannot be opened gets an empty FileId instead of an exception, so a pair can be
    // set up even where a folder is missing.
    auto id = [&](const std::string& path) {
      try {
        return support::fs::idOf(support::fs::openDir(path));
      } catch (const support::Failure&) {
        return support::fs::FileId{};
      }
    };
    // The root pair has no parent, and its two names are the full root paths.
    FolderIndex at = d.folders.add({kNoFolder, tmp / "F", tmp / "T", id(tmp / "F"), id(tmp / "T")});
    std::string sofar;
    // Adds one pair per name of rel, each under the one before. For "a/b": "a" ends at 1, so sofar
    // is "/a"; start becomes 2, find gives npos, min gives 3, name is "b", sofar is "/a/b"; start
    // 4 ends the loop, and the "b" pair is returned.
    for (size_t start = 0; start < rel.size();) {
      const size_t end = std::min(rel.find('/', start), rel.size());
      const std::string name = rel.substr(start, end - start);
      sofar += "/" + name;
      at = d.folders.add({at, name, name, id(tmp / "F" + sofar), id(tmp / "T" + sofar)});
      start = end + 1;
    }
    return at;
  }
  // Same as above, for the fixture's own record.
  FolderIndex pairOf(const std::string& rel = {}) { return pairOf(diffs, rel); }
  testutil::TempDir tmp;
  TreeDifferences diffs;
  RunState state;
};

// The open of F/a.txt fails with EACCES, so the replacement of a.txt prints its error and errno
// lines, leaves T/a.txt as it was and is not counted as replaced. The new b.txt that comes after
// is still copied and counted as created.
TEST_F(MergeTest, FailedChangeIsReportedCountedNowhereAndTheNextGoesOn) {
  testutil::writeFile(tmp / "F/a.txt", "from");
  testutil::writeFile(tmp / "T/a.txt", "to");
  testutil::writeFile(tmp / "F/b.txt", "new");
  testutil::makeDirs(tmp / "T");
  diffs.diffs.push_back({pairOf(), "a.txt", "a.txt", kModtime});
  diffs.uniques.from.push_back({pairOf(), {"b.txt"}});
  FaultGuard fault({{Call::open, "F/a.txt", 1, EACCES}});
  support::ConsoleCapture cap;
  mergetrees(state, diffs, autoOptions());
  EXPECT_EQ(cap.out, "**Error copying same file: skipped FROM " + tmp / "F/a.txt" + "\n" +
                         "EACCES Permission denied: '" + tmp / "F/a.txt" + "'\n" +
                         "copied new FROM file, " + tmp / "F/b.txt" + "\n");
  EXPECT_TRUE(state.anyErrorsReported);
  EXPECT_EQ(state.countresolve(Changed::files, Change::replaced), 0);
  EXPECT_EQ(state.countresolve(Changed::files, Change::created), 1);
  EXPECT_EQ(testutil::readFile(tmp / "T/a.txt"), "to");
}

// A deletion whose unlink fails with EPERM leaves the file and its content in place and adds
// nothing to the deleted count; only the first output line is checked.
TEST_F(MergeTest, FailedDeletionLeavesTheItem) {
  testutil::writeFile(tmp / "T/old.txt", "old");
  testutil::makeDirs(tmp / "F");
  diffs.uniques.to.push_back({pairOf(), {"old.txt"}});
  FaultGuard fault({{Call::unlink, "T/old.txt", 1, EPERM}});
  support::ConsoleCapture cap;
  mergetrees(state, diffs, autoOptions());
  EXPECT_EQ(testutil::lines(cap.out).front(),
            "**Error removing TO file: skipped " + tmp / "T/old.txt");
  EXPECT_EQ(testutil::readFile(tmp / "T/old.txt"), "old");
  EXPECT_EQ(state.countresolve(Changed::files, Change::deleted), 0);
}

// A plain file now sits at T/pics where the FROM folder is to be copied, so the copy fails with an
// error line instead of replacing what is there.
TEST_F(MergeTest, ExistingFolderInTheWayOfANewFolderFailsItsCopy) {
  testutil::writeFile(tmp / "F/pics/p.jpg", "p");
  testutil::writeFile(tmp / "T/pics", "appeared since the comparison");
  diffs.uniques.from.push_back({pairOf(), {"pics"}});
  support::ConsoleCapture cap;
  mergetrees(state, diffs, autoOptions());
  EXPECT_EQ(testutil::lines(cap.out).front(),
            "**Error copying FROM dir: skipped " + tmp / "F/pics");
  EXPECT_TRUE(state.anyErrorsReported);
}

// Both a FIFO and a name that no longer exists are reported as of unknown type and ignored;
// neither sets the error flag.
TEST_F(MergeTest, ItemsOfOtherKindsAreIgnoredWithoutError) {
  testutil::makeDirs(tmp / "F");
  testutil::makeDirs(tmp / "T");
  testutil::makeFifo(tmp / "T/pipe");
  diffs.uniques.to.push_back({pairOf(), {"pipe", "vanished"}});
  support::ConsoleCapture cap;
  mergetrees(state, diffs, autoOptions());
  EXPECT_EQ(cap.out, "ignored unknown type, TO: " + tmp / "T/pipe" + "\n" +
                         "ignored unknown type, TO: " + tmp / "T/vanished" + "\n");
  EXPECT_FALSE(state.anyErrorsReported);
}

// The leftover name does not exist on disk. resetErrorLines clears the shared error-line state
// first, so errorLinePrinted reflects only this run, which prints nothing at all.
TEST_F(MergeTest, LeftoverGoneSinceTheComparisonIsNoError) {
  testutil::makeDirs(tmp / "F");
  testutil::makeDirs(tmp / "T");
  diffs.leftovers.push_back({pairOf(), {".tarvex-copy-ab12cd"}});
  support::resetErrorLines();
  support::ConsoleCapture cap;
  mergetrees(state, diffs, autoOptions());
  EXPECT_EQ(cap.out, "");
  EXPECT_FALSE(state.anyErrorsReported);
  EXPECT_FALSE(support::errorLinePrinted());
}

// With dorestore set, TO-only items are kept: the run prints only the rollback line (nothing
// listed, nothing removed) and the retaining line, and T/a keeps its content.
TEST_F(MergeTest, RestoreRunKeepsToOnlyItemsWithOneLine) {
  testutil::makeDirs(tmp / "F");
  testutil::writeFile(tmp / "T/a", "a");
  testutil::writeFile(tmp / "T/b", "b");
  diffs.uniques.to.push_back({pairOf(), {"a", "b"}});
  MergeOptions o = autoOptions();
  o.dorestore = true;
  support::ConsoleCapture cap;
  mergetrees(state, diffs, o);
  EXPECT_EQ(cap.out,
            "....removed 0/0 files/dirs listed in __added__.txt\n"
            "....retaining all common TO items\n");
  EXPECT_EQ(testutil::readFile(tmp / "T/a"), "a");
}

// A TO side gone since the comparison (a restore's rollback of additions
// removed it, or an interrupted run left it so) is treated by what is there
// now: FROM's item is copied in as a new one, whatever the record said.
TEST_F(MergeTest, ATargetGoneSinceTheComparisonIsCopiedIn) {
  testutil::writeFile(tmp / "F/same.txt", "saved file");
  testutil::writeFile(tmp / "F/mixed/inner.txt", "saved folder");
  testutil::makeDirs(tmp / "T");
  // The record holds a modtime difference for same.txt and a mixed-mode name "mixed", but T holds
  // neither, so each is copied in as new: one file and one folder created.
  diffs.diffs.push_back({pairOf(), "same.txt", "same.txt", kModtime});
  diffs.mixes.push_back({pairOf(), "mixed", "mixed"});
  MergeOptions o = autoOptions();
  o.dorestore = true;
  support::ConsoleCapture cap;
  mergetrees(state, diffs, o);
  EXPECT_EQ(cap.out,
            "....removed 0/0 files/dirs listed in __added__.txt\n"
            "copied new FROM file, " +
                tmp / "F/same.txt" + "\n" + "copied new FROM dir, " + tmp / "F/mixed" + "\n");
  EXPECT_FALSE(state.anyErrorsReported);
  EXPECT_EQ(testutil::readFile(tmp / "T/same.txt"), "saved file");
  EXPECT_EQ(testutil::readFile(tmp / "T/mixed/inner.txt"), "saved folder");
  EXPECT_EQ(state.countresolve(Changed::files, Change::created), 1);
  EXPECT_EQ(state.countresolve(Changed::folders, Change::created), 1);
}

// A folder swapped for a symlink to a folder outside the trees at the last
// moment (just before the resolution reaches it, or between the backup
// root's status and its opening) is never followed: that change fails with
// its "**Error" line, nothing outside changes, and the run goes on.
TEST_F(MergeTest, AFolderSwappedForASymlinkIsNeverFollowed) {
  const std::string outside = tmp / "outside";
  // One case: which folder turns into a symlink, the call whose use on that folder triggers the
  // swap, whether backups are on, and the error line the report must contain.
  struct Row {
    const char* name;
    std::string swapped;  // the folder that becomes a symlink to `outside`
    support::fs::Call call;
    bool backup;
    std::string error;  // the line that begins the report
  };
  const Row rows[] = {
      {"TO folder of a deletion", "T/sub", Call::opendir, false,
       "**Error examining item: skipped " + tmp / "T/sub/old.txt"},
      {"FROM folder of an addition", "F/sub", Call::opendir, false,
       "**Error examining item: skipped " + tmp / "F/sub/new.txt"},
      {"TO folder of a replacement", "T/sub", Call::opendir, false,
       "**Error examining item: skipped " + tmp / "T/sub/same.txt"},
      {"TO's backup root", "T/__bkp__", Call::opendir, true,
       "**Error removing TO file: skipped " + tmp / "T/sub/old.txt"},
  };
  // Each row rebuilds tmp from nothing. The outside folder holds files named like those the merge
  // touches, so any write or removal through the symlink would show up in the checks below.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(tmp.path());
    std::filesystem::create_directories(tmp.path());
    testutil::writeFile(outside + "/old.txt", "outside");
    testutil::writeFile(outside + "/same.txt", "outside");
    testutil::writeFile(outside + "/new.txt", "outside");
    testutil::writeFile(tmp / "F/sub/same.txt", "from");
    testutil::writeFile(tmp / "F/sub/new.txt", "from");
    testutil::writeFile(tmp / "F/after.txt", "after");
    testutil::writeFile(tmp / "T/sub/same.txt", "to");
    testutil::writeFile(tmp / "T/sub/old.txt", "to");
    testutil::makeDirs(tmp / "T/__bkp__");
    TreeDifferences d;
    // Picks the change that reaches the swapped folder: an addition from F/sub, a replacement of
    // same.txt, or a deletion of old.txt. With dobackup set, that deletion opens T/__bkp__ before
    // removing, which fires the swap.
    if (row.swapped == "F/sub") {
      d.uniques.from.push_back({pairOf(d, "sub"), {"new.txt"}});
    } else if (row.name == std::string("TO folder of a replacement")) {
      d.diffs.push_back({pairOf(d, "sub"), "same.txt", "same.txt", kModtime});
    } else {
      d.uniques.to.push_back({pairOf(d, "sub"), {"old.txt"}});
    }
    // An addition in the root, handled after the failing change; its arrival in T shows that the
    // run went on.
    d.uniques.from.push_back({pairOf(d), {"after.txt"}});
    const std::string swapped = tmp / row.swapped;
    // Moves the real folder aside to "<name>.real" and puts a directory symlink to outside in its
    // place, so the real contents stay available for the last check.
    const auto swap = [&] {
      std::filesystem::rename(swapped, swapped + ".real");
      std::filesystem::create_directory_symlink(outside, swapped);
    };
    // state is a fixture member shared by all rows, so it is reset for each one.
    state = RunState{};
    MergeOptions o = autoOptions();
    o.dobackup = row.backup;
    o.quiet = true;
    {
      // This entry passes swap as its action, so the swap runs when the merge calls the row's
      // function on the swapped path. seen(0) then checks that entry 0 was hit exactly once.
      FaultGuard hook({{row.call, row.swapped, 1, 0, swap}});
      support::ConsoleCapture cap;
      mergetrees(state, d, o);
      const auto lines = testutil::lines(cap.out);
      EXPECT_NE(std::find(lines.begin(), lines.end(), row.error), lines.end()) << cap.out;
      EXPECT_EQ(hook.seen(0), 1);
    }
    EXPECT_TRUE(state.anyErrorsReported);
    EXPECT_EQ(testutil::readFile(tmp / "T/after.txt"), "after") << "the run went on";
    // Outside keeps its three files unchanged, and no others appear: nothing was written, replaced
    // or removed through the link.
    for (const char* name : {"old.txt", "same.txt", "new.txt"}) {
      EXPECT_EQ(testutil::readFile(outside + "/" + name), "outside") << name;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside),
                            std::filesystem::directory_iterator()),
              3);
    // The FROM files are untouched as well; when F/sub was the swapped folder, its real contents
    // are under F/sub.real.
    const std::string fromsub = tmp / (row.swapped == "F/sub" ? "F/sub.real" : "F/sub");
    EXPECT_EQ(testutil::readFile(fromsub + "/same.txt") + testutil::readFile(fromsub + "/new.txt"),
              "fromfrom");
  }
}

}  // namespace
}  // namespace engine
