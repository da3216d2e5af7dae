// End-to-end runs with -backup and -restore: what the run folder holds, the
// additions log, pruning, and a rollback that brings TO back exactly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "e2e_util.h"
#include "testutil.h"

namespace {

class E2eBackupTest : public ::testing::Test {
 protected:
  void file(const std::string& relative, const std::string& content, time_t mtime = 1700000000) {
    testutil::writeFile(tmp / relative, content);
    testutil::setMtime(tmp / relative, mtime, 123456789);
  }
  testutil::RunResult tarvex(const std::vector<std::string>& args) {
    std::vector<std::string> argv{TARVEX_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    testutil::RunOptions o;
    o.cwd = tmp.path();
    return testutil::run(argv, o);
  }
  // What a rollback restores: every item's kind and mode, and the content,
  // link text and time of files and links; TO's backup store left out, and
  // folder times too (no run keeps those).
  std::map<std::string, std::string> restorable(const std::string& root) {
    std::map<std::string, std::string> items = e2e::snapshot(root);
    std::map<std::string, std::string> out;
    for (auto& [path, what] : items) {
      if (path.starts_with("/__bkp__")) continue;
      struct stat st {};
      ::lstat((root + path).c_str(), &st);
      out[path] = S_ISDIR(st.st_mode) ? "folder " + std::to_string(st.st_mode) : what;
    }
    return out;
  }
  std::vector<std::string> runFolders() {
    std::vector<std::string> names = e2e::listing(tmp / "T/__bkp__");
    std::sort(names.begin(), names.end());
    return names;
  }
  // FROM and TO with every kind of change: replaced, deleted, added, mixed.
  void changeSet() {
    file("F/docs/a.txt", "new text");
    file("T/docs/a.txt", "old text", 1600000000);
    testutil::makeLink("docs/a.txt", tmp / "F/link");
    testutil::makeLink("elsewhere", tmp / "T/link");
    file("T/docs/gone.txt", "deleted by the run");
    file("T/olddir/inner/x.txt", "a deleted folder");
    testutil::makeLink("../docs", tmp / "T/olddir/up");
    file("F/docs/added.txt", "added by the run");
    file("F/newdir/y.txt", "an added folder");
    file("F/mixed/z.txt", "folder in FROM");
    file("T/mixed", "file in TO");
    file("F/other", "file in FROM");
    file("T/other/w.txt", "folder in TO");
  }
  testutil::TempDir tmp;
};

TEST_F(E2eBackupTest, BackupThenRestoreBringsToBackExactly) {
  changeSet();
  const auto before = restorable(tmp / "T");
  const auto fromBefore = e2e::snapshot(tmp / "F");

  const auto r = tarvex({"F", "T", "-auto", "-backup"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("**Error"), std::string::npos) << r.out;
  const std::vector<std::string> runs = runFolders();
  ASSERT_EQ(runs.size(), 1u);
  const std::string run = "T/__bkp__/" + runs[0];
  EXPECT_TRUE(std::regex_match(runs[0], std::regex(R"(date\d{6}-time\d{6})"))) << runs[0];

  // The run folder holds what was replaced or deleted, as it was.
  EXPECT_EQ(testutil::readFile(tmp / (run + "/docs/a.txt")), "old text");
  EXPECT_EQ(testutil::readFile(tmp / (run + "/docs/gone.txt")), "deleted by the run");
  EXPECT_EQ(std::filesystem::read_symlink(tmp / (run + "/link")), "elsewhere");
  EXPECT_EQ(std::filesystem::read_symlink(tmp / (run + "/olddir/up")), "../docs");
  EXPECT_EQ(testutil::readFile(tmp / (run + "/mixed")), "file in TO");
  EXPECT_EQ(testutil::readFile(tmp / (run + "/other/w.txt")), "folder in TO");
  // The additions log lists what was added, one path a line.
  std::vector<std::string> added =
      testutil::lines(testutil::readFile(tmp / (run + "/__added__.txt")));
  std::sort(added.begin(), added.end());
  EXPECT_EQ(added, (std::vector<std::string>{"docs/added.txt", "newdir"}));
  EXPECT_EQ(testutil::run({ARBOCHECK_BIN, tmp / "F", tmp / "T"}).status, 0);

  const auto back = tarvex({run, "T", "-restore", "-auto"});
  ASSERT_EQ(back.status, 0) << back.out << back.err;
  EXPECT_NE(back.out.find("....removed 1/1 files/dirs listed in __added__.txt\n"),
            std::string::npos)
      << back.out;
  EXPECT_EQ(restorable(tmp / "T"), before);
  EXPECT_EQ(e2e::snapshot(tmp / "F"), fromBefore) << "FROM changed";
}

// A -peek run replaces a file of the same size and time but other content;
// its restore peeks too, so the saved content comes back.
TEST_F(E2eBackupTest, RestoreUndoesAPeekReplacement) {
  file("F/same.bin", "new content");
  file("T/same.bin", "old content");
  ASSERT_EQ(tarvex({"F", "T", "-auto", "-backup", "-peek"}).status, 0);
  ASSERT_EQ(testutil::readFile(tmp / "T/same.bin"), "new content");
  const std::string run = "T/__bkp__/" + runFolders().at(0);
  const auto r = tarvex({run, "T", "-restore", "-auto"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("replaced same file, using FROM " + run + "/same.bin\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(testutil::readFile(tmp / "T/same.bin"), "old content");
}

// A restore compares as with -peek; a TO file it cannot read (here, for an
// ordinary user) fails that item only, and the rest is restored.
TEST_F(E2eBackupTest, ARestoreGoesOnPastAFileItCannotRead) {
  std::vector<std::string> argv = e2e::nobodyCommand(TARVEX_BIN, {}, 1);
  if (argv.empty()) GTEST_SKIP() << "needs root and setpriv";
  ::chmod(tmp.path().c_str(), 0755);
  file("R/a.txt", "saved");
  file("R/b.txt", "deleted by the run");
  file("T/a.txt", "other");  // same size and time as its saved copy
  ASSERT_EQ(::chown((tmp / "T").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((tmp / "T/a.txt").c_str(), 0), 0);
  e2e::append(argv, {"R", "T", "-restore", "-auto"});
  testutil::RunOptions options;
  options.cwd = tmp.path();
  const auto r = testutil::run(argv, options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string failed =
      "**Error peeking at file contents: skipped R/a.txt\n"
      "EACCES Permission denied: 'T/a.txt'\n";
  EXPECT_NE(r.out.find(failed), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("copied new FROM file, R/b.txt\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("**There are error messages in the log file above"), std::string::npos);
  EXPECT_EQ(testutil::readFile(tmp / "T/b.txt"), "deleted by the run");
  ::chmod((tmp / "T/a.txt").c_str(), 0644);
  EXPECT_EQ(testutil::readFile(tmp / "T/a.txt"), "other");
}

// What a copy killed half-way leaves: in FROM (a killed run's folder may hold
// one) it is never copied; in TO a resolving run removes it with one line.
// Only the exact pattern counts.
TEST_F(E2eBackupTest, LeftoversOfKilledCopiesAreNeverCopiedAndRemovedFromTo) {
  file("F/sub/keep.txt", "k");
  file("T/sub/keep.txt", "k");
  file("F/sub/.tarvex-copy-Ab3xY9", "partial in FROM");
  file("T/sub/.tarvex-copy-Qz81kP", "partial in TO");
  file("F/sub/.tarvex-copy-short", "an ordinary name");
  const auto report = tarvex({"F", "T", "-report"});
  EXPECT_EQ(report.out.find(".tarvex-copy-Ab3xY9"), std::string::npos) << report.out;
  EXPECT_EQ(report.out.find(".tarvex-copy-Qz81kP"), std::string::npos) << report.out;
  EXPECT_EQ(testutil::readFile(tmp / "T/sub/.tarvex-copy-Qz81kP"), "partial in TO")
      << "a report changes nothing";

  const auto r = tarvex({"F", "T", "-auto"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> lines = testutil::lines(r.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "removed the leftover of an interrupted copy, T/sub/.tarvex-copy-Qz81kP"),
            lines.end())
      << r.out;
  std::vector<std::string> left = e2e::listing(tmp / "T/sub");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".tarvex-copy-short", "keep.txt"}));
  EXPECT_EQ(r.out.find("**Error"), std::string::npos) << r.out;
}

TEST_F(E2eBackupTest, RestoreWithBackupIsItselfUndoable) {
  changeSet();
  const auto changed = [&] {
    tarvex({"F", "T", "-auto", "-backup"});
    return restorable(tmp / "T");
  }();
  const std::string first = "T/__bkp__/" + runFolders()[0];
  // Later runs need their own run folder names.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const auto back = tarvex({first, "T", "-restore", "-auto", "-backup", "-quiet"});
  ASSERT_EQ(back.status, 0) << back.out;
  EXPECT_EQ(runFolders().size(), 2u);
  const std::string second = "T/__bkp__/" + runFolders()[1];
  EXPECT_NE(back.out.find("....backing up all items to " + second + "\n"), std::string::npos)
      << back.out;
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const auto redo = tarvex({second, "T", "-restore", "-auto"});
  ASSERT_EQ(redo.status, 0) << redo.out;
  EXPECT_EQ(restorable(tmp / "T"), changed);
}

TEST_F(E2eBackupTest, OldRunFoldersArePrunedToTheLimit) {
  file("F/a.txt", "new");
  file("T/a.txt", "old", 1600000000);
  for (int k = 10; k < 22; ++k) {
    testutil::makeDirs(tmp / ("T/__bkp__/date2401" + std::to_string(k) + "-time120000"));
  }
  const auto r = tarvex({"F", "T", "-auto", "-backup"});
  ASSERT_EQ(r.status, 0) << r.out;
  const auto lines = testutil::lines(r.out);
  std::vector<std::string> pruning;
  for (const std::string& line : lines) {
    if (line.starts_with("....pruning ")) pruning.push_back(line);
  }
  EXPECT_EQ(pruning, (std::vector<std::string>{"....pruning T/__bkp__/date240112-time120000",
                                               "....pruning T/__bkp__/date240111-time120000",
                                               "....pruning T/__bkp__/date240110-time120000"}));
  EXPECT_EQ(runFolders().size(), 10u);
}

TEST_F(E2eBackupTest, RestoreFromAnOldRunFolderNeverPrunesIt) {
  // The oldest of eleven run folders is FROM of a -restore -backup run.
  const std::string old = "T/__bkp__/date000101-time000000";
  file(old + "/g.txt", "saved long ago");
  for (int k = 10; k < 20; ++k) {
    testutil::makeDirs(tmp / ("T/__bkp__/date2401" + std::to_string(k) + "-time120000"));
  }
  file("T/other.txt", "kept by the restore");
  const auto r = tarvex({old, "T", "-auto", "-backup", "-restore"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("**Error"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("....pruning " + old + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(testutil::readFile(tmp / (old + "/g.txt")), "saved long ago");
  EXPECT_EQ(testutil::readFile(tmp / "T/g.txt"), "saved long ago");

  // The same run without -restore is refused, and says why.
  const auto plain = tarvex({old, "T", "-auto", "-backup"});
  EXPECT_EQ(plain.status, 1);
  const auto lines = testutil::lines(plain.out);
  ASSERT_GE(lines.size(), 4u) << plain.out;
  EXPECT_EQ(lines[1], "**Folders are nested: dirfrom lies inside dirto");
  EXPECT_EQ(lines[2], "**A run from a backup folder into its own dirto needs -restore");
  EXPECT_EQ(lines[3], "tarvex run cancelled.");
  EXPECT_EQ(testutil::readFile(tmp / "T/other.txt"), "kept by the restore");
}

TEST_F(E2eBackupTest, HostileAdditionsLogDeletesNothingOutsideWhatItMay) {
  file("T/keep/inside.txt", "stays");
  file("outside.txt", "outside TO");
  file("T/victim.txt", "listed");
  testutil::makeLink(tmp / "keep-target", tmp / "T/linked");
  file("keep-target/secret.txt", "behind a link");
  file("R/__added__.txt",
       std::string("/etc/hostname\n../outside.txt\nkeep/../../outside.txt\nlinked/secret.txt\n") +
           "__bkp__\n__added__.txt\n.\n\nvictim.txt\n");
  testutil::makeDirs(tmp / "T/__bkp__");
  const auto r = tarvex({"R", "T", "-restore", "-auto"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(testutil::readFile(tmp / "outside.txt"), "outside TO");
  EXPECT_EQ(testutil::readFile(tmp / "keep-target/secret.txt"), "behind a link");
  EXPECT_EQ(testutil::readFile(tmp / "T/keep/inside.txt"), "stays");
  struct stat st {};
  EXPECT_EQ(::lstat((tmp / "T/__bkp__").c_str(), &st), 0);
  EXPECT_NE(::lstat((tmp / "T/victim.txt").c_str(), &st), 0);
  EXPECT_NE(r.out.find("....removed 1/0 files/dirs listed in __added__.txt\n"), std::string::npos)
      << r.out;
}

}  // namespace

// Names that no log line can hold are told and not listed: the rollback
// leaves them and never takes the user's "dir" for "dir<LF>x", nor "trail"
// for "trail "; a name that is not UTF-8 is listed as its bytes and removed.
TEST_F(E2eBackupTest, OnlyNamesTheLogCanHoldAreListedAndRolledBack) {
  file("F/dir\nx/q.txt", "added folder");
  file("F/trail ", "added file");
  file("F/cr\rname", "added file");
  file("F/\xff\xfe.txt", "added, not UTF-8");
  file("T/dir/p", "the user's");
  file("T/trail", "the user's");
  const auto before = restorable(tmp / "T");

  const auto r = tarvex({"F", "T", "-auto", "-backup"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string run = "T/__bkp__/" + runFolders()[0];
  EXPECT_EQ(testutil::readFile(tmp / (run + "/__added__.txt")), "\xff\xfe.txt\n");
  for (const std::string line :
       {"**Error noting add of 'T/dir\\nx'",
        "Error no log line can hold this name: it holds a line feed: 'dir\\nx'",
        "**Error noting add of T/trail ",
        "Error no log line can hold this name: it ends in white space: 'trail '",
        "**Error noting add of 'T/cr\\rname'",
        "**There are error messages in the log file above: see \"**Error\""}) {
    EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
  }

  const auto back = tarvex({run, "T", "-restore", "-auto"});
  ASSERT_EQ(back.status, 0) << back.out << back.err;
  EXPECT_EQ(back.out.find("**Error"), std::string::npos) << back.out;
  auto expected = before;
  for (const auto& [path, what] : restorable(tmp / "T")) {
    if (path.starts_with("/dir\nx") || path == "/trail " || path == "/cr\rname") {
      expected[path] = what;  // left, as told
    }
  }
  EXPECT_EQ(restorable(tmp / "T"), expected);
  EXPECT_EQ(testutil::readFile(tmp / "T/dir/p"), "the user's");
  EXPECT_EQ(testutil::readFile(tmp / "T/trail"), "the user's");
}
