/*
 * Tests for the backup store: backupitem copies items under the TO folder into a per-run folder
 * under TO/__bkp__, noteaddition records added names, and keepFromPrune protects a folder from the
 * prune that trims old run folders to MAXBACKUPS. Each test builds files under a temporary TO
 * folder, pins the run clock so the run folder name is fixed, captures console output, and may
 * inject file-system faults through FaultGuard. A Session holds one run's state, so a test that
 * simulates a later run assigns a fresh Session and clears the captured output first. The tests
 * check the exact printed lines, the names left in the backup root, and the copied contents.
 */
#include "backup/bkpstore.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "backup/addlog.h"
#include "runclock.h"
#include "support/console.h"
#include "support/failure.h"
#include "support/fs.h"
#include "testutil.h"

namespace backup {
namespace {

using support::Failure;
using support::fs::Call;
using support::fs::Fault;
using support::fs::FaultGuard;
using testutil::fixedClock;
using testutil::kRunName;
using testutil::lines;
using testutil::makeDirs;
using testutil::makeLink;
using testutil::present;
using testutil::readFile;
using testutil::writeFile;

using Lines = std::vector<std::string>;

// The names in `folder`, sorted.
Lines names(const std::string& folder) {
  Lines out;
  // directory_iterator yields entries in no set order, so the names are sorted before comparison.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    out.push_back(entry.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Old run folder k: date230101-time0000kk, with some content.
std::string oldRun(int k) {
  char name[32];
  // The %02d padding keeps text order equal to k order: oldRun(3) ends "000003" and sorts before
  // oldRun(12), which ends "000012", so the lowest k is the oldest run.
  std::snprintf(name, sizeof name, "date230101-time0000%02d", k);
  return name;
}

// Builds the detail line format the store prints for a failure, e.g. "EIO Input/output error:
// '<path>'".
std::string detailOf(const char* kind, const char* message, const std::string& path) {
  return std::string(kind) + " " + message + ": '" + path + "'";
}

class BackupStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { makeDirs(to); }
  // MAXBACKUPS is a global that many tests change, so it is restored here to keep tests
  // independent.
  void TearDown() override { MAXBACKUPS = savedMax; }
  // Old run folders 1 to `count` in the backup root.
  void makeOldRuns(int count) {
    for (int k = 1; k <= count; ++k) {
      writeFile(bkp + "/" + oldRun(k) + "/sub/f.txt", "old");
      makeLink("../f.txt", bkp + "/" + oldRun(k) + "/sub/link");
    }
  }
  Lines out() const { return lines(console.out); }

  // Members are initialized in declaration order, so tmp must come before to, bkp and run, which
  // are built from it.
  testutil::TempDir tmp;
  Session session;  // the run's; a new one for each run of a test
  const std::string to = tmp / "TO";
  const std::string bkp = to + "/__bkp__";
  const std::string run = bkp + "/" + kRunName;
  // Captured before any test changes MAXBACKUPS, for TearDown to restore.
  const int savedMax = MAXBACKUPS;
  RunClockOverride clock{fixedClock};
  support::ConsoleCapture console;
};

TEST_F(BackupStoreTest, WithoutBackupNothingIsTouchedOrPrinted) {
  makeOldRuns(3);
  writeFile(to + "/f.txt", "x");
  MAXBACKUPS = 1;
  // With Backups::off, neither the prune nor the save runs, even though MAXBACKUPS of 1 would
  // otherwise remove all three old runs.
  backupitem(session, to + "/f.txt", to, Backups::off, SaveLines::each);
  noteaddition(session, to + "/new.txt", to, Backups::off);
  EXPECT_EQ(names(bkp), (Lines{oldRun(1), oldRun(2), oldRun(3)}));
  EXPECT_EQ(console.out, "");
}

// The run folder made but not opened (a failed open) is still this run's: the
// next save opens it, never taking it for a name another run holds.
TEST_F(BackupStoreTest, ARunFolderMadeButNotOpenedIsOpenedByTheNextSave) {
  writeFile(to + "/f.txt", "f");
  writeFile(to + "/g.txt", "g");
  {
    // The fault is scoped to this block, so only the first save sees opening the run folder fail
    // with EACCES.
    FaultGuard faults({{Call::opendir, kRunName, 1, EACCES}});
    EXPECT_THROW(backupitem(session, to + "/f.txt", to, Backups::on, SaveLines::once), Failure);
  }
  // Without the fault, the second save reuses the folder already made instead of choosing a new
  // name, so the backup root holds only kRunName.
  backupitem(session, to + "/g.txt", to, Backups::on, SaveLines::once);
  EXPECT_EQ(out(), (Lines{"....**Error backing up f.txt in " + to,
                          "....EACCES Permission denied: '" + run + "'",
                          "....backing up all items to " + run}));
  EXPECT_EQ(names(bkp), Lines{kRunName});
  EXPECT_EQ(readFile(run + "/g.txt"), "g");
}

TEST_F(BackupStoreTest, ItemsAreSavedUnderTheirPathsInTheRunFolder) {
  writeFile(to + "/top.txt", "top");
  // The copy must keep the modification time, checked against this value below.
  testutil::setMtime(to + "/top.txt", 1000000000);
  writeFile(to + "/a/b/c.txt", "c");
  writeFile(to + "/d/.DS_Store", "cruft");
  writeFile(to + "/d/sub/x.txt", "x");
  makeLink("../nowhere", to + "/d/sub/dangling");
  makeLink("missing-target", to + "/lnk");

  for (const char* item : {"/top.txt", "/a/b/c.txt", "/d", "/lnk"}) {
    // Each item is saved at its path relative to TO, so a nested file recreates its parent folders
    // inside the run folder.
    backupitem(session, to + item, to, Backups::on, SaveLines::each);
  }

  EXPECT_EQ(out(), (Lines{
                       "....backing up top.txt to " + run + "/top.txt",
                       "....backing up c.txt to " + run + "/a/b/c.txt",
                       "....backing up d to " + run + "/d",
                       "propagating symlink " + to + "/d/sub/dangling",
                       "....backing up lnk to " + run + "/lnk",
                       "propagating symlink " + to + "/lnk",
                   }));
  EXPECT_EQ(readFile(run + "/top.txt"), "top");
  struct stat st;
  ASSERT_EQ(::stat((run + "/top.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_EQ(readFile(run + "/a/b/c.txt"), "c");
  EXPECT_EQ(readFile(run + "/d/.DS_Store"), "cruft");
  EXPECT_EQ(readFile(run + "/d/sub/x.txt"), "x");
  // Symlinks are copied as links with their target text unchanged, even when dangling.
  EXPECT_EQ(std::filesystem::read_symlink(run + "/d/sub/dangling"), "../nowhere");
  EXPECT_EQ(std::filesystem::read_symlink(run + "/lnk"), "missing-target");
  // Copied, never moved.
  EXPECT_EQ(readFile(to + "/top.txt"), "top");
  EXPECT_EQ(readFile(to + "/d/sub/x.txt"), "x");
  EXPECT_TRUE(present(to + "/lnk"));
}

TEST_F(BackupStoreTest, QuietPrintsOneLinePerRun) {
  writeFile(to + "/f.txt", "f");
  writeFile(to + "/a/g.txt", "g");
  // SaveLines::once prints one line for the whole run, on the first save; the addition noted
  // before it does not print that line.
  noteaddition(session, to + "/new.txt", to, Backups::on);  // an addition prints no such line
  backupitem(session, to + "/f.txt", to, Backups::on, SaveLines::once);
  backupitem(session, to + "/a/g.txt", to, Backups::on, SaveLines::once);
  EXPECT_EQ(out(), Lines{"....backing up all items to " + run});
  EXPECT_EQ(readFile(run + "/a/g.txt"), "g");

  session = Session{};  // the next run, a second later
  console.out.clear();
  // A new Session with the clock one second later gives a new run folder name, and its first save
  // prints the once line again.
  RunClockOverride later(+[] { return fixedClock() + 1; });
  backupitem(session, to + "/f.txt", to, Backups::on, SaveLines::once);
  EXPECT_EQ(out(), Lines{"....backing up all items to " + bkp + "/date240303-time140510"});
}

TEST_F(BackupStoreTest, AnItemOfAnotherKindFailsAfterItsLines) {
  testutil::makeFifo(to + "/pipe");
  // A fifo and a missing path both fail as an unknown file type, but only after the "backing up"
  // line, and nothing is left in the run folder.
  for (const char* name : {"pipe", "missing"}) {
    SCOPED_TRACE(name);
    console.out.clear();
    const std::string item = to + "/" + name;
    try {
      backupitem(session, item, to, Backups::on, SaveLines::each);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
      EXPECT_EQ(support::detail(f), "Error unknown file type: " + item);
    }
    EXPECT_EQ(out(), (Lines{"....backing up " + std::string(name) + " to " + run + "/" + name,
                            "....**Error backing up " + std::string(name) + " in " + to,
                            "....Error unknown file type: " + item}));
    EXPECT_FALSE(present(run + "/" + name));
  }
}

TEST_F(BackupStoreTest, AnItemOutsideTOFailsBeforeAnyLineOrPrune) {
  makeOldRuns(2);
  MAXBACKUPS = 1;
  // TOX shares TO's text prefix yet is not inside TO; TO itself and TO with a trailing slash are
  // also rejected.
  writeFile(tmp / "TOX/f.txt", "x");
  for (const std::string& item : {tmp / "TOX/f.txt", to, to + "/"}) {
    SCOPED_TRACE(item);
    EXPECT_THROW(backupitem(session, item, to, Backups::on, SaveLines::each), Failure);
  }
  // These checks happen before any printing or pruning, so the two old runs survive despite
  // MAXBACKUPS of 1.
  EXPECT_EQ(console.out, "");
  EXPECT_EQ(names(bkp), (Lines{oldRun(1), oldRun(2)}));
}

// A folder is saved whole or not at all: the first item that cannot be
// copied ends the save, and the caller keeps the TO folder.
TEST_F(BackupStoreTest, AFolderSaveFailingHalfWayPassesTheFailureOn) {
  writeFile(to + "/d/a.txt", "a");
  writeFile(to + "/d/sub/b.txt", "b");
  writeFile(to + "/d/sub/c.txt", "c");
  // Opening c.txt fails, which the expected kind shows as EIO.
  FaultGuard faults({{Call::open, "TO/d/sub/c.txt"}});
  try {
    backupitem(session, to + "/d", to, Backups::on, SaveLines::each);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind, "EIO");
    EXPECT_EQ(f.path, to + "/d/sub/c.txt");
  }
  const std::string detail = detailOf("EIO", "Input/output error", to + "/d/sub/c.txt");
  // The failure is printed at each level as it passes up: the file copy, the enclosing sub folder,
  // then the item as a whole.
  EXPECT_EQ(out(),
            (Lines{
                "....backing up d to " + run + "/d",
                "**Error copying " + to + "/d/sub/c.txt to " + run + "/d/sub/c.txt --skipped",
                detail,
                "**Error creating " + run + "/d/sub --skipped",
                detail,
                "....**Error backing up d in " + to,
                "...." + detail,
            }));
  // The source is only read, so TO keeps both files intact.
  EXPECT_EQ(names(to + "/d/sub"), (Lines{"b.txt", "c.txt"}));
  EXPECT_EQ(readFile(to + "/d/sub/c.txt"), "c");
  EXPECT_TRUE(present(run + "/d/sub"));  // the partial copy stays
  EXPECT_FALSE(present(run + "/d/sub/c.txt"));
}

TEST_F(BackupStoreTest, ThePruneKeepsTheNewestAndRemovesTheOldestNewestFirst) {
  // With 12 old runs and MAXBACKUPS of 10, runs 1 to 3 go, leaving 9 old runs plus this run's
  // folder, 10 in all; notes and date-only do not look like run folders and are neither counted
  // nor pruned.
  makeOldRuns(12);
  makeDirs(bkp + "/notes");
  makeDirs(bkp + "/date-only");
  writeFile(to + "/f.txt", "x");
  MAXBACKUPS = 10;

  backupitem(session, to + "/f.txt", to, Backups::on, SaveLines::each);

  // Pruning comes before the save, and removal goes from the newest prunee to the oldest.
  EXPECT_EQ(out(), (Lines{
                       "....pruning " + bkp + "/" + oldRun(3),
                       "....pruning " + bkp + "/" + oldRun(2),
                       "....pruning " + bkp + "/" + oldRun(1),
                       "....backing up f.txt to " + run + "/f.txt",
                   }));
  Lines expected = {"date-only", "notes", kRunName};
  for (int k = 4; k <= 12; ++k) expected.push_back(oldRun(k));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(bkp), expected);
}

TEST_F(BackupStoreTest, MaxBackupsOfOneOrLessKeepsOnlyTheRunsOwnFolder) {
  // Every value of 1 or below prunes all three old runs, leaving only the run folder, so zero and
  // negative limits behave like 1.
  for (int max : {1, 0, -5}) {
    SCOPED_TRACE(max);
    session = Session{};
    console.out.clear();
    // Each row starts with a fresh backup root and Session, so the prune runs again.
    std::filesystem::remove_all(bkp);
    makeOldRuns(3);
    writeFile(to + "/f.txt", "x");
    MAXBACKUPS = max;
    backupitem(session, to + "/f.txt", to, Backups::on, SaveLines::each);
    EXPECT_EQ(out(), (Lines{
                         "....pruning " + bkp + "/" + oldRun(3),
                         "....pruning " + bkp + "/" + oldRun(2),
                         "....pruning " + bkp + "/" + oldRun(1),
                         "....backing up f.txt to " + run + "/f.txt",
                     }));
    EXPECT_EQ(names(bkp), Lines{kRunName});
  }
}

// One stubborn prunee shields no older one; the prune then fails, which the
// save reports and goes on. Only folders are pruned: a file or a link of a
// run folder's name stays.
TEST_F(BackupStoreTest, APruneeThatCannotBeRemovedLeavesThePruneGoingOn) {
  const std::string stubborn = bkp + "/" + oldRun(3);
  enum class Planted { folder, link, file };
  // The detail printed when the prunee under that name is a link or a file rather than a folder.
  const std::string notFolder =
      "Error not a folder: only run folders are pruned: '" + stubborn + "'";
  const struct {
    const char* name;
    Planted planted;  // what stands under the stubborn prunee's name
    std::vector<Fault> faults;
    std::string detail;
  } rows[] = {
      {"a file inside cannot be deleted",
       Planted::folder,
       {{Call::unlink, oldRun(3) + "/sub/f.txt"}},
       detailOf("EIO", "Input/output error", stubborn + "/sub/f.txt")},
      {"a symlink of a run folder's name", Planted::link, {}, notFolder},
      {"a file of a run folder's name", Planted::file, {}, notFolder},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    session = Session{};
    console.out.clear();
    std::filesystem::remove_all(bkp);
    // Five old runs with MAXBACKUPS of 2 make runs 1 to 4 prunees, leaving run 5 and this run's
    // folder.
    makeOldRuns(5);
    if (row.planted != Planted::folder) {
      std::filesystem::remove_all(stubborn);
      if (row.planted == Planted::link) {
        makeLink(bkp + "/" + oldRun(5), stubborn);
      } else {
        writeFile(stubborn, "not a backup");
      }
    }
    writeFile(to + "/f.txt", "x");
    MAXBACKUPS = 2;
    // Only the first row injects a fault; the other two rows plant a link or a file instead.
    FaultGuard faults(row.faults);

    backupitem(session, to + "/f.txt", to, Backups::on, SaveLines::each);

    // The failed prunee is reported and the prune goes on to older runs; the overall prune failure
    // is then reported, and the save still happens.
    EXPECT_EQ(out(), (Lines{
                         "....pruning " + bkp + "/" + oldRun(4),
                         "....pruning " + stubborn,
                         "....this prunee failed, but pruning continued",
                         "...." + row.detail,
                         "....pruning " + bkp + "/" + oldRun(2),
                         "....pruning " + bkp + "/" + oldRun(1),
                         "....prune failed, but backups and tarvex continued",
                         "....Error Some prunes had errors",
                         "....backing up f.txt to " + run + "/f.txt",
                     }));
    // The stubborn run 3 survives; its symlink form is removed nowhere, so run 5, its target,
    // stays too.
    EXPECT_EQ(names(bkp), (Lines{oldRun(3), oldRun(5), kRunName}));

    // The prune is tried once per run.
    console.out.clear();
    // The same Session does not prune again, so no prune lines appear on its second save.
    backupitem(session, to + "/f.txt", to, Backups::on, SaveLines::each);
    EXPECT_EQ(out(), Lines{"....backing up f.txt to " + run + "/f.txt"});
  }
}

TEST_F(BackupStoreTest, ABackupRootThatIsASymlinkIsNeverFollowed) {
  const std::string outside = tmp / "outside";
  writeFile(outside + "/" + oldRun(1) + "/kept.txt", "not TO's");
  // The backup root is a link to a folder outside TO, which holds something that looks like an old
  // run.
  makeLink(outside, bkp);
  writeFile(to + "/f.txt", "x");
  MAXBACKUPS = 1;
  EXPECT_THROW(backupitem(session, to + "/f.txt", to, Backups::on, SaveLines::each), Failure);
  // The prune fails first and is reported, then the save itself fails for the same reason.
  EXPECT_EQ(out(), (Lines{"....prune failed, but backups and tarvex continued",
                          "....Error the backup root is a symlink: not followed: '" + bkp + "'",
                          "....**Error backing up f.txt in " + to,
                          "....Error the backup root is a symlink: not followed: '" + bkp + "'"}));
  EXPECT_EQ(names(outside), (Lines{oldRun(1)})) << "nothing pruned or saved through the link";
  console.out.clear();
  // noteaddition does not throw here; it reports the error on the console with no dot prefix.
  noteaddition(session, to + "/new.txt", to, Backups::on);
  EXPECT_EQ(out(), (Lines{"**Error noting add of " + to + "/new.txt",
                          "Error the backup root is a symlink: not followed: '" + bkp + "'"}));
  EXPECT_EQ(names(outside), (Lines{oldRun(1)}));
}

// A run folder is always new: a name taken (by a run earlier in the same
// second, or planted as a symlink, a folder or a file) is never written
// into; the run takes the next free second's name.
TEST_F(BackupStoreTest, ARunNeverWritesIntoARunFolderThatExists) {
  const std::string outside = tmp / "outside";
  writeFile(outside + "/f.txt", "outside");
  writeFile(to + "/f.txt", "first");
  makeLink(outside + "/f.txt", to + "/lnk");
  backupitem(session, to + "/lnk", to, Backups::on,
             SaveLines::once);  // the first run saves a symlink
  ASSERT_TRUE(std::filesystem::is_symlink(run + "/lnk"));

  // second(k) is the run name k seconds after the fixed clock; second(1) matches the name the
  // quiet test's later run got.
  const auto second = [](int k) { return "date240303-time1405" + std::to_string(9 + k); };
  // The next three seconds' names are taken by a symlink, an empty folder and a file, so the
  // second run must skip all three.
  makeLink(outside, bkp + "/" + second(1));
  makeDirs(bkp + "/" + second(2));
  writeFile(bkp + "/" + second(3), "planted");
  MAXBACKUPS = 100;
  static int calls;
  calls = 0;
  // Each clock read returns one more second: reads 0 to 3 give the first run's name and the three
  // planted names, and read 4 gives second(4), the first free name.
  RunClockOverride ticking(+[] { return fixedClock() + calls++; });
  session = Session{};  // the next run, in the same second
  console.out.clear();
  writeFile(to + "/lnk.new", "second");
  // Replacing the symlink with a regular file checks that the new run copies the file and does not
  // touch the first run's saved link.
  std::filesystem::rename(to + "/lnk.new", to + "/lnk");
  backupitem(session, to + "/lnk", to, Backups::on, SaveLines::once);
  noteaddition(session, to + "/new.txt", to, Backups::on);

  const std::string own = bkp + "/" + second(4);
  EXPECT_EQ(out(), Lines{"....backing up all items to " + own});
  EXPECT_EQ(readFile(own + "/lnk"), "second");
  // The addition lands in the same run folder, in __added__.txt, with the name relative to TO.
  EXPECT_EQ(readFile(own + "/__added__.txt"), "new.txt\n");
  EXPECT_EQ(names(outside), Lines{"f.txt"});
  EXPECT_EQ(readFile(outside + "/f.txt"), "outside");
  EXPECT_TRUE(std::filesystem::is_symlink(run + "/lnk")) << "the first run's copy stays";
  // The planted folder was not written into.
  EXPECT_EQ(names(bkp + "/" + second(2)), Lines{});

  // Every name of the next seconds taken: the save fails and nothing is
  // written anywhere.
  makeDirs(bkp + "/" + second(5));
  makeDirs(bkp + "/" + second(6));
  makeDirs(bkp + "/" + second(7));
  makeDirs(bkp + "/" + second(8));
  makeDirs(bkp + "/" + second(9));
  // Reads 5 to 9 now hit the five names made above.
  calls = 5;
  session = Session{};
  console.out.clear();
  EXPECT_THROW(backupitem(session, to + "/f.txt", to, Backups::on, SaveLines::once), Failure);
  EXPECT_THROW(backupitem(session, to + "/lnk", to, Backups::on, SaveLines::once),
               Failure);  // at once, no names tried
  // The failed run read the clock exactly five times, and the second failed save in the same
  // Session read it none.
  EXPECT_EQ(calls, 10);
  const std::string none = "....Error no free run folder name in the next seconds: '" + bkp + "'";
  EXPECT_EQ(out(), (Lines{"....**Error backing up f.txt in " + to, none,
                          "....**Error backing up lnk in " + to, none}));
  EXPECT_EQ(names(bkp + "/" + second(9)), Lines{});
}

// The prune passes over FROM, and the run folder that holds it, by identity:
// any path to it protects it.
TEST_F(BackupStoreTest, TheFolderKeptFromThePruneSurvivesWhateverItsPath) {
  // alias reaches TO by another path, so a kept path through it names the same folder by a
  // different string.
  std::filesystem::create_directory_symlink(to, tmp / "alias");
  const struct {
    const char* name;
    std::string kept;  // the path given to keepFromPrune
    Lines pruned;
  } rows[] = {
      {"the run folder by another path",
       tmp / "alias/__bkp__/" + oldRun(1),
       {oldRun(3), oldRun(2)}},
      {"a folder inside it", bkp + "/" + oldRun(2) + "/sub/../sub", {oldRun(3), oldRun(1)}},
      {"nothing kept", "", {oldRun(3), oldRun(2), oldRun(1)}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    session = Session{};
    console.out.clear();
    std::filesystem::remove_all(bkp);
    makeOldRuns(12);
    writeFile(to + "/f.txt", "x");
    MAXBACKUPS = 10;
    keepFromPrune(session, row.kept);

    backupitem(session, to + "/f.txt", to, Backups::on, SaveLines::once);

    Lines expected;
    for (const std::string& name : row.pruned)
      expected.push_back("....pruning " + bkp + "/" + name);
    expected.push_back("....backing up all items to " + run);
    EXPECT_EQ(out(), expected);
    for (const std::string& name : row.pruned) EXPECT_FALSE(present(bkp + "/" + name));
    // 12 old runs plus this run's folder make 13 names before pruning.
    EXPECT_EQ(names(bkp).size(), 13 - row.pruned.size());
  }
}

}  // namespace
}  // namespace backup
