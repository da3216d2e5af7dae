// End-to-end resolving runs: -auto and interactive runs on real trees, the
// exact change lines, the trees they leave, and the refused command lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "e2e_util.h"
#include "engine/compare.h"
#include "engine/merge.h"
#include "support/console.h"
#include "support/fs.h"
#include "testutil.h"

namespace {

using e2e::kRule;

class E2eResolveTest : public ::testing::Test {
 protected:
  // A file with content and a fixed time, so that copies compare equal.
  void file(const std::string& relative, const std::string& content, time_t mtime = 1700000000) {
    testutil::writeFile(tmp / relative, content);
    testutil::setMtime(tmp / relative, mtime);
  }
  testutil::RunResult tarvex(const std::vector<std::string>& options, const std::string& input = {},
                             std::vector<std::string> env = {}) {
    std::vector<std::string> argv{TARVEX_BIN, "F", "T"};
    argv.insert(argv.end(), options.begin(), options.end());
    testutil::RunOptions o;
    o.cwd = tmp.path();
    o.input = input;
    o.env = std::move(env);
    return testutil::run(argv, o);
  }
  // The lines between the resolution header and its run time.
  static std::vector<std::string> changeLines(const std::string& out) {
    const std::vector<std::string> all = testutil::lines(out);
    std::vector<std::string> lines;
    bool in = false;
    for (const std::string& line : all) {
      if (line == "*Resolving tree differences") {
        in = true;
      } else if (in && line.starts_with("Phase runtime:")) {
        break;
      } else if (in) {
        lines.push_back(line);
      }
    }
    return lines;
  }
  static std::string lineStarting(const std::string& out, const std::string& start) {
    for (const std::string& line : testutil::lines(out)) {
      if (line.starts_with(start)) return line;
    }
    return "(no line starting with " + start + ")";
  }
  // One item of each group, each alone in its folder, so that the order of
  // the change lines does not depend on the file system's listing order.
  void oneOfEach() {
    file("F/same/a.txt", "new text");
    file("T/same/a.txt", "old", 1600000000);
    file("T/gone/old.txt", "old");
    file("F/add/new.txt", "new");
    testutil::makeDirs(tmp / "T/add");
    testutil::makeDirs(tmp / "F/gone");
    testutil::makeDirs(tmp / "F/mix/m");
    file("T/mix/m", "file in TO");
  }

  testutil::TempDir tmp;
};

TEST_F(E2eResolveTest, AutoRunMakesToMirrorFromAndLeavesFromAlone) {
  oneOfEach();
  file("F/newdir/deep/x.txt", "x");
  testutil::makeLink("../same/a.txt", tmp / "F/newdir/link");
  file("T/olddir/y.txt", "y");
  const auto before = e2e::snapshot(tmp / "F");
  const auto r = tarvex({"-auto"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto lines = changeLines(r.out);
  // Groups in order: same-name differences, TO-only, FROM-only, mixed.
  ASSERT_GE(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0], "replaced same file, using FROM F/same/a.txt");
  EXPECT_EQ(lines.back(), "replaced file with dir, using FROM F/mix/m");
  EXPECT_EQ(lineStarting(r.out, "Differences =>"),
            "Differences => samefile: 1, uniqueto: 2, uniquefrom: 2, mixedmode: 1");
  EXPECT_EQ(lineStarting(r.out, "files   =>"), "files   => created: 1, deleted: 1, replaced: 2");
  EXPECT_EQ(lineStarting(r.out, "folders =>"), "folders => created: 1, deleted: 1, replaced: 0");
  EXPECT_NE(r.out.find("propagating symlink F/newdir/link\n"), std::string::npos);
  EXPECT_EQ(e2e::snapshot(tmp / "F"), before) << "FROM changed";

  // The trees are now alike by content and by tarvex's own comparison.
  const auto check = testutil::run({ARBOCHECK_BIN, tmp / "F", tmp / "T"});
  EXPECT_EQ(check.status, 0) << check.out;
  const auto again = tarvex({"-report"});
  EXPECT_EQ(lineStarting(again.out, "Differences =>"),
            "Differences => samefile: 0, uniqueto: 0, uniquefrom: 0, mixedmode: 0");
  struct stat st {};
  ASSERT_EQ(::lstat((tmp / "T/newdir/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A FROM file rewritten while it is copied: the resolution (run in-process,
// so that the rewrite comes at a chosen read) reports the copy as failed and
// TO keeps its old file; the next run finds the difference and copies the
// file as it now is.
TEST_F(E2eResolveTest, FileChangedWhileCopiedIsCopiedAgainByTheNextRun) {
  using support::fs::Call;
  file("F/a.bin", std::string(1500000, 'n'));  // read and written in three chunks
  file("T/a.bin", "old", 1600000000);
  engine::RunState state;
  engine::TreeDifferences diffs;
  engine::comparetrees(state, tmp / "F", tmp / "T", diffs, {}, {"__bkp__", "__added__.txt"});
  ASSERT_EQ(diffs.diffs.size(), 1u);
  const auto rewrite = [this] {
    testutil::writeFile(tmp / "F/a.bin", std::string(1500000, 'r'));
    testutil::setMtime(tmp / "F/a.bin", 1700000000);  // the time says nothing
  };
  {
    support::fs::FaultGuard faults(
        {{Call::copyrange, "T/a.bin", 1, EXDEV}, {Call::read, "F/a.bin", 2, 0, rewrite}});
    support::ConsoleCapture cap;
    engine::MergeOptions o;
    o.doauto = true;
    o.toroot = tmp / "T";
    o.fromroot = tmp / "F";
    engine::mergetrees(state, diffs, o);
    e2e::expectLines(testutil::lines(cap.out),
                     {"**Error copying same file: skipped FROM " + tmp / "F/a.bin",
                      "Error FROM file changed while it was copied: '" + tmp / "F/a.bin" + "'"});
  }
  EXPECT_TRUE(state.anyErrorsReported);
  EXPECT_EQ(state.countresolve(engine::Changed::files, engine::Change::replaced), 0);
  EXPECT_EQ(testutil::readFile(tmp / "T/a.bin"), "old");

  const auto r = tarvex({"-auto"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  e2e::expectLines(changeLines(r.out), {"replaced same file, using FROM F/a.bin"});
  EXPECT_EQ(testutil::readFile(tmp / "T/a.bin"), std::string(1500000, 'r'));
}

// Folder times follow FROM: every TO folder whose entries the run changed
// (TO's root too, which the saves and the additions log change as well) takes
// its FROM folder's modification time once all changes are made; a folder
// whose change failed keeps the time the run left it, and a folder whose
// sub-folder alone changed is not touched.
TEST_F(E2eResolveTest, FolderTimesFollowFromAfterTheChanges) {
  using support::fs::Call;
  oneOfEach();
  file("F/outer/inner/x.txt", "new");
  file("T/outer/inner/x.txt", "old", 1600000000);
  file("F/bad/y.txt", "new");
  file("T/bad/y.txt", "old", 1600000000);
  file("F/newdir/z.txt", "z");
  const std::vector<std::string> folders = {"",     "same",  "gone",        "add", "mix",
                                            "bad",  "outer", "outer/inner", "newdir"};
  const auto mtimeOf = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtim.tv_sec;
  };
  for (size_t k = 0; k < folders.size(); ++k) {
    testutil::setMtime(tmp / ("F/" + folders[k]), 1500000000 + static_cast<time_t>(k), 5);
    if (folders[k] != "newdir") testutil::setMtime(tmp / ("T/" + folders[k]), 1400000000);
  }
  // outer's own entries are alike: both sides share its time, as a mirror has.
  testutil::setMtime(tmp / "T/outer", 1500000006, 5);
  engine::RunState state;
  engine::TreeDifferences diffs;
  engine::comparetrees(state, tmp / "F", tmp / "T", diffs, {}, {"__bkp__", "__added__.txt"});
  {
    support::fs::FaultGuard faults({{Call::copyrange, "T/bad/y.txt", 1, EIO}});
    support::ConsoleCapture cap;
    engine::MergeOptions o;
    o.doauto = true;
    o.dobackup = true;
    o.toroot = tmp / "T";
    o.fromroot = tmp / "F";
    engine::mergetrees(state, diffs, o);
  }
  EXPECT_TRUE(state.anyErrorsReported);
  for (size_t k = 0; k < folders.size(); ++k) {
    SCOPED_TRACE(folders[k]);
    if (folders[k] == "bad") {
      EXPECT_NE(mtimeOf(tmp / "T/bad"), mtimeOf(tmp / "F/bad"));
      EXPECT_NE(mtimeOf(tmp / "T/bad"), 1400000000);
    } else {
      EXPECT_EQ(mtimeOf(tmp / ("T/" + folders[k])), mtimeOf(tmp / ("F/" + folders[k])));
    }
  }
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "T/same").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_nsec, 5);  // to the nanosecond

  // The next run mends the failed copy, and its folder's time with it.
  const auto r = tarvex({"-auto"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  e2e::expectLines(changeLines(r.out), {"replaced same file, using FROM F/bad/y.txt"});
  EXPECT_EQ(mtimeOf(tmp / "T/bad"), mtimeOf(tmp / "F/bad"));
  EXPECT_EQ(mtimeOf(tmp / "T"), mtimeOf(tmp / "F"));
}

// A resolving run acts on the files as the comparison read them: a file
// replaced or rewritten since (after the comparison, before the resolution,
// as another program could) is neither saved nor copied over, and TO keeps
// what is there now; the next run sees the change.
TEST_F(E2eResolveTest, FilesChangedSinceTheComparisonAreLeftAsTheyAre) {
  struct Row {
    const char* name;
    bool backup;
    std::function<void()> meanwhile;
    std::vector<std::string> lines;
    std::string toHolds;
  };
  const Row rows[] = {
      {"TO's file replaced, with backups",
       true,
       [this] {
         file("T/x", "the user's new file", 1600000000);
         ASSERT_EQ(::rename((tmp / "T/x").c_str(), (tmp / "T/a.txt").c_str()), 0);
       },
       {"....**Error backing up a.txt in " + tmp / "T",
        "....Error File replaced since it was compared: '" + tmp / "T/a.txt" + "'",
        "**Error copying same file: skipped FROM " + tmp / "F/a.txt",
        "Error File replaced since it was compared: '" + tmp / "T/a.txt" + "'"},
       "the user's new file"},
      {"FROM's file rewritten, its time put back",
       false,
       [this] { file("F/a.txt", "NEW", 1700000000); },
       {"**Error copying same file: skipped FROM " + tmp / "F/a.txt",
        "Error FROM file changed while it was copied: '" + tmp / "F/a.txt" + "'"},
       "old"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(tmp / "T");
    file("F/a.txt", "new", 1700000000);
    file("T/a.txt", "old", 1600000000);
    engine::RunState state;
    engine::TreeDifferences diffs;
    engine::CompareOptions compare;
    compare.stamps = engine::Stamps::keep;
    engine::comparetrees(state, tmp / "F", tmp / "T", diffs, compare, {"__bkp__", "__added__.txt"});
    ASSERT_EQ(diffs.diffs.size(), 1u);
    row.meanwhile();
    support::ConsoleCapture cap;
    engine::MergeOptions o;
    o.doauto = true;
    o.dobackup = row.backup;
    o.toroot = tmp / "T";
    o.fromroot = tmp / "F";
    engine::mergetrees(state, diffs, o);
    std::vector<std::string> got = testutil::lines(cap.out);
    std::erase_if(got, [](const std::string& l) { return l.find("rror") == std::string::npos; });
    e2e::expectLines(got, row.lines);
    EXPECT_EQ(testutil::readFile(tmp / "T/a.txt"), row.toHolds);
    EXPECT_EQ(state.countresolve(engine::Changed::files, engine::Change::replaced), 0);
  }
}

// Run as an ordinary user, for whom permissions hold: a read-only TO file is
// replaced when its folder is writable, and a writable one in a closed folder
// is written in place; only a read-only file in a closed folder stays.
TEST_F(E2eResolveTest, ReadOnlyFilesAndClosedFoldersAreUpdated) {
  std::vector<std::string> argv = e2e::nobodyCommand(TARVEX_BIN, {}, 1);
  if (argv.empty()) GTEST_SKIP() << "needs root and setpriv";
  e2e::append(argv, {"F", "T", "-auto"});
  struct Row {
    const char* name;
    mode_t folder, file;
    std::vector<std::string> changes;
  };
  const Row rows[] = {
      {"read-only file", 0755, 0444, {"replaced same file, using FROM F/d/f"}},
      {"closed folder", 0555, 0644, {"replaced same file, using FROM F/d/f"}},
      {"read-only file in a closed folder",
       0555,
       0444,
       {"**Error copying same file: skipped FROM F/d/f", "EACCES Permission denied: 'T/d/f'"}},
  };
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    file("F/d/f", "new", 1700000000);
    ::chmod((tmp / "F/d/f").c_str(), row.file);
    file("T/d/f", "old", 1600000000);
    ASSERT_EQ(::chown((tmp / "T").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((tmp / "T/d").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((tmp / "T/d/f").c_str(), 65534, 65534), 0);
    ::chmod((tmp / "T/d/f").c_str(), row.file);
    ::chmod((tmp / "T/d").c_str(), row.folder);
    testutil::RunOptions options;
    options.cwd = tmp.path();
    const auto r = testutil::run(argv, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    e2e::expectLines(changeLines(r.out), row.changes);
    const bool copied = row.changes.size() == 1;
    EXPECT_EQ(testutil::readFile(tmp / "T/d/f"), copied ? "new" : "old");
    ::chmod((tmp / "T/d").c_str(), 0755);
    ::unlink((tmp / "T/d/f").c_str());
  }
}

// A temporary that cannot be removed (its folder made append-only, so that
// nothing in it can be renamed or deleted) is named in an **Error line by
// the run that made it: it holds a whole copy.
TEST_F(E2eResolveTest, ATemporaryThatCannotBeRemovedIsReported) {
  file("F/sub/a.txt", "new text");
  file("T/sub/a.txt", "old", 1600000000);
  if (std::system(("chattr +a " + tmp / "T/sub" + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "chattr +a is not supported here";
  }
  const auto r = tarvex({"-auto"});
  std::system(("chattr -a " + tmp / "T/sub").c_str());
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = changeLines(r.out);
  const std::vector<std::string> names = e2e::listing(tmp / "T/sub");
  ASSERT_EQ(names.size(), 2u);
  const std::string temp = names[names[0] == "a.txt" ? 1 : 0];
  EXPECT_TRUE(temp.starts_with(".tarvex-copy-")) << temp;
  e2e::expectLines(lines, {"**Error copying same file: skipped FROM F/sub/a.txt",
                           "EPERM Operation not permitted: 'T/sub/a.txt'",
                           "**Error removing the temporary of a failed copy: left T/sub/" + temp,
                           "EPERM Operation not permitted: 'T/sub/" + temp + "'"});
  EXPECT_EQ(testutil::readFile(tmp / "T/sub/a.txt"), "old");
}

TEST_F(E2eResolveTest, InteractiveRunChangesOnlyWhatIsAnsweredYes) {
  oneOfEach();
  // Answers in group order: replace a.txt (Y), keep old.txt (n), copy
  // new.txt ("yes " with a blank is no), replace the mixed m (1).
  const auto r = tarvex({}, "Y\nn\nyes \n1\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  e2e::expectLines(
      changeLines(r.out),
      {"", "[a.txt] differs by modtime in", "\tFROM dir [F/same]", "\tTO dir   [T/same]",
       "use FROM version?replaced same file, using FROM F/same/a.txt", "",
       "[old.txt] is unique file in", "\tTO dir [T/gone]",
       "delete from TO tree?no action taken for [old.txt]", "", "[new.txt] is unique file in",
       "\tFROM dir [F/add]", "copy to TO tree?no action taken for [new.txt]", "",
       "[m] is mixed dir/file in", "\tFROM dir [F/mix]", "\tTO dir   [T/mix]",
       "use FROM version dir?replaced file with dir, using FROM F/mix/m"});
  EXPECT_EQ(testutil::readFile(tmp / "T/same/a.txt"), "new text");
  EXPECT_EQ(testutil::readFile(tmp / "T/gone/old.txt"), "old");
  struct stat st {};
  EXPECT_NE(::lstat((tmp / "T/add/new.txt").c_str(), &st), 0);
  EXPECT_EQ(::lstat((tmp / "T/mix/m").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(E2eResolveTest, EndOfInputAnswersNoToEveryQuestion) {
  oneOfEach();
  const auto before = e2e::snapshot(tmp / "T");
  const auto r = tarvex({}, "");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto lines = changeLines(r.out);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[4], "use FROM version?");
  EXPECT_EQ(lines[5], "**Console input ended: the answer is no to this and every later question");
  EXPECT_EQ(lines[6], "no action taken for [a.txt]");
  EXPECT_EQ(lines.back(), "no action taken for [m]");
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "**Console input ended: the answer is no to this and every later question"),
            1);
  EXPECT_EQ(e2e::snapshot(tmp / "T"), before) << "TO changed without a yes";
  EXPECT_EQ(lineStarting(r.out, "files   =>"), "files   => created: 0, deleted: 0, replaced: 0");
}

TEST_F(E2eResolveTest, MixedPairs) {
  struct Row {
    const char* name;
    std::function<void(const testutil::TempDir&)> build;
    std::vector<std::string> lines;
    const char* files;
    const char* folders;
  };
  const Row rows[] = {
      {"FROM link, TO folder",
       [](const testutil::TempDir& t) {
         testutil::makeDirs(t / "F");
         testutil::makeLink("elsewhere", t / "F/x");
         testutil::writeFile(t / "T/x/inside.txt", "i");
       },
       {"propagating symlink F/x", "replaced links mixed-type target, using FROM F/x"},
       "files   => created: 0, deleted: 0, replaced: 1",
       "folders => created: 0, deleted: 0, replaced: 0"},
      {"FROM file, TO folder",
       [](const testutil::TempDir& t) {
         testutil::writeFile(t / "F/x", "f");
         testutil::writeFile(t / "T/x/inside.txt", "i");
       },
       {"replaced dir with file, using FROM F/x"},
       "files   => created: 0, deleted: 0, replaced: 0",
       "folders => created: 0, deleted: 0, replaced: 1"},
      {"FROM link, TO pipe",
       [](const testutil::TempDir& t) {
         testutil::makeDirs(t / "F");
         testutil::makeDirs(t / "T");
         testutil::makeLink("elsewhere", t / "F/x");
         testutil::makeFifo(t / "T/x");
       },
       {"ignored unknown types, FROM: F/x TO: T/x"},
       "files   => created: 0, deleted: 0, replaced: 0",
       "folders => created: 0, deleted: 0, replaced: 0"},
      {"FROM pipe, TO link",
       [](const testutil::TempDir& t) {
         testutil::makeDirs(t / "F");
         testutil::makeDirs(t / "T");
         testutil::makeFifo(t / "F/x");
         testutil::makeLink("elsewhere", t / "T/x");
       },
       {"**Error replacing item with FROM item: skipped F/x",
        "Error Unknown FROM not copied: 'F/x'"},
       "files   => created: 0, deleted: 0, replaced: 0",
       "folders => created: 0, deleted: 0, replaced: 0"},
      {"two pipes",
       [](const testutil::TempDir& t) {
         testutil::makeDirs(t / "F");
         testutil::makeDirs(t / "T");
         testutil::makeFifo(t / "F/x");
         testutil::makeFifo(t / "T/x");
       },
       {"ignored unknown types, FROM: F/x TO: T/x"},
       "files   => created: 0, deleted: 0, replaced: 0",
       "folders => created: 0, deleted: 0, replaced: 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testutil::TempDir t;
    row.build(t);
    testutil::RunOptions o;
    o.cwd = t.path();
    const auto r = testutil::run({TARVEX_BIN, "F", "T", "-auto"}, o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    e2e::expectLines(changeLines(r.out), row.lines);
    EXPECT_EQ(lineStarting(r.out, "files   =>"), row.files);
    EXPECT_EQ(lineStarting(r.out, "folders =>"), row.folders);
  }
}

TEST_F(E2eResolveTest, PipeInToIsGoneAfterTheLinkCaseFailsOnFrom) {
  testutil::makeDirs(tmp / "F");
  testutil::makeDirs(tmp / "T");
  testutil::makeFifo(tmp / "F/x");
  testutil::makeLink("elsewhere", tmp / "T/x");
  const auto r = tarvex({"-auto"});
  struct stat st {};
  EXPECT_NE(::lstat((tmp / "T/x").c_str(), &st), 0) << "the TO link was deleted first";
  EXPECT_NE(lineStarting(r.out, "**There are error messages"), "");
  EXPECT_EQ(lineStarting(r.out, "**There are error messages"),
            "**There are error messages in the log file above: see \"**Error\"");
}

TEST_F(E2eResolveTest, NameInOtherNormalFormKeepsToSpelling) {
  const std::string nfc = "caf\xc3\xa9.txt";
  const std::string nfd = "cafe\xcc\x81.txt";
  file("F/" + nfd, "from text");
  file("T/" + nfc, "to", 1600000000);
  const auto r = tarvex({"-auto"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(e2e::listing(tmp / "T"), std::vector<std::string>{nfc});
  EXPECT_EQ(testutil::readFile(tmp / ("T/" + nfc)), "from text");
}

TEST_F(E2eResolveTest, NestedFoldersAreRefusedForResolvingRunsOnly) {
  file("F/a.txt", "a");
  testutil::makeDirs(tmp / "F/inner");
  testutil::makeLink(tmp / "F/inner", tmp / "alias");
  testutil::makeDirs(tmp / "F/inner/__bkp__/date240101-time000000/x");
  struct Row {
    std::vector<std::string> args;
    std::string message;  // "" when the run is allowed
  };
  const std::vector<Row> rows = {
      {{"F", "F/inner", "-auto"}, "**Folders are nested: dirto lies inside dirfrom"},
      {{"F", "alias", "-auto"}, "**Folders are nested: dirto lies inside dirfrom"},
      {{"F/inner", "F"}, "**Folders are nested: dirfrom lies inside dirto"},
      {{"F", "F/inner", "-report"}, ""},
      {{"F", "F", "-auto"}, ""},
      {{"F", "alias/..", "-restore", "-auto"},
       "**Folders are the same: a restore run would delete from dirfrom"},
      {{"F", "F", "-restore", "-report"}, ""},
      // FROM inside TO: only a restore run, and only from one of TO's run folders.
      {{"F/inner/__bkp__", "F/inner", "-restore", "-auto"},
       "**Folders are nested: dirfrom lies inside dirto"},
      {{"alias/__bkp__/date240101-time000000/x", "F/inner", "-restore", "-auto"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args[1]);
    std::vector<std::string> argv{TARVEX_BIN};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    testutil::RunOptions o;
    o.cwd = tmp.path();
    const auto r = testutil::run(argv, o);
    const auto lines = testutil::lines(r.out);
    if (row.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], row.message);
    EXPECT_EQ(lines[2], "tarvex run cancelled.");
    EXPECT_EQ(lines[3], "Usage:");
  }
  EXPECT_TRUE(testutil::readFile(tmp / "F/a.txt") == "a");
}

// A FROM with nothing to compare (a mount point whose drive did not mount)
// against a TO that holds items: an -auto run would delete all of TO, so it
// is refused before anything changes; reporting, restoring and interactive
// runs (which ask before each deletion) are not. What the comparison leaves
// out (the top-level skip names, a killed copy's temporary, cruft under
// -skipcruft) is nothing to compare.
TEST_F(E2eResolveTest, EmptyFromIsRefusedForAutoRuns) {
  file("T/keep.txt", "keep");
  file("T/sub/deep.txt", "deep");
  testutil::makeDirs(tmp / "F");
  testutil::makeDirs(tmp / "E");
  file("Fskipped/__bkp__/date240101-time000000/x", "x");
  file("Fskipped/__added__.txt", "");
  file("Fcruft/.DS_Store", "");
  file("Ftemp/.tarvex-copy-abc123", "partial");
  const std::string refused = "**dirfrom is empty: a run would delete everything in dirto";
  struct Row {
    std::vector<std::string> args;
    bool isRefused;
  };
  const std::vector<Row> rows = {
      {{"F", "T", "-auto", "-backup"}, true},
      {{"Fskipped", "T", "-auto"}, true},
      {{"Fcruft", "T", "-auto", "-skipcruft"}, true},
      {{"Ftemp", "T", "-auto"}, true},
      {{"F", "T"}, false},
      {{"F", "T", "-report"}, false},
      {{"F", "T", "-restore", "-auto"}, false},
      {{"F", "E", "-auto"}, false},
  };
  const auto before = e2e::snapshot(tmp / "T");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args[2 % row.args.size()]);
    std::vector<std::string> argv{TARVEX_BIN};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const auto r = testutil::run(argv, {"", tmp.path(), {}});
    const auto lines = testutil::lines(r.out);
    EXPECT_EQ(r.status, row.isRefused ? 1 : 0) << r.out;
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1] == refused, row.isRefused) << lines[1];
    if (row.isRefused) {
      EXPECT_EQ(lines[2], "tarvex run cancelled.");
    }
    EXPECT_EQ(e2e::snapshot(tmp / "T"), before);
  }
}

TEST_F(E2eResolveTest, RestoreLayoutUnderTheBackupStoreIsAllowed) {
  file("T/__bkp__/date240101-time000000/a.txt", "saved");
  file("T/a.txt", "now", 1600000000);
  const auto r =
      testutil::run({TARVEX_BIN, "T/__bkp__/date240101-time000000", "T", "-restore", "-auto"},
                    {"", tmp.path(), {}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(testutil::readFile(tmp / "T/a.txt"), "saved");
}

TEST_F(E2eResolveTest, VerifyEchoesTheCheckerOutput) {
  file("F/a.txt", "a");
  testutil::makeDirs(tmp / "T");
  // A FROM named like an option is still the checker's folder.
  file("-h/b.txt", "b");
  testutil::makeDirs(tmp / "T2");
  const std::string bindir = ARBOCHECK_BIN;
  const std::string path = "PATH=" + bindir.substr(0, bindir.rfind('/')) + ":/usr/bin:/bin";
  for (const std::string from : {"F", "-h"}) {
    SCOPED_TRACE(from);
    const auto r = testutil::run({TARVEX_BIN, from, from == "F" ? "T" : "T2", "-auto", "-verify"},
                                 {"", tmp.path(), {path}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto lines = testutil::lines(r.out);
    const auto at = std::find(lines.begin(), lines.end(), "*Arbocheck run follows");
    ASSERT_NE(at, lines.end()) << r.out;
    EXPECT_EQ(*(at - 1), kRule);
    EXPECT_EQ(*(at + 1), kRule);
    EXPECT_TRUE((at + 2)->starts_with("arbocheck: same; compared files: 1")) << *(at + 2);
    EXPECT_TRUE((at + 3)->starts_with("Phase runtime: ")) << *(at + 3);
    EXPECT_EQ(lineStarting(r.out, "**There are error"),
              "(no line starting with **There are error)");
  }

  // The checker's standard error stays on standard error, its failure lines
  // bring the notice all the same.
  testutil::writeFile(tmp / "bin/arbocheck",
                      "#!/bin/sh\necho \"**Error EIO Input/output error: 'x'\" >&2\n"
                      "echo 'arbocheck: trouble'\n");
  ASSERT_EQ(::chmod((tmp / "bin/arbocheck").c_str(), 0755), 0);
  const auto failing = testutil::run({TARVEX_BIN, "F", "T", "-auto", "-verify"},
                                     {"", tmp.path(), {"PATH=" + tmp / "bin" + ":/usr/bin:/bin"}});
  const auto flines = testutil::lines(failing.out);
  const auto f = std::find(flines.begin(), flines.end(), "*Arbocheck run follows");
  ASSERT_NE(f, flines.end()) << failing.out;
  EXPECT_EQ(*(f + 2), "arbocheck: trouble");
  EXPECT_TRUE((f + 3)->starts_with("Phase runtime: ")) << *(f + 3);
  EXPECT_EQ(failing.err, "**Error EIO Input/output error: 'x'\n");
  EXPECT_EQ(lineStarting(failing.out, "**There are error"),
            "**There are error messages in the log file above: see \"**Error\"");

  // Off the search path, the checker beside tarvex is used; a tarvex with
  // none beside it says where it looked, and the run ends with the notice.
  const auto beside = tarvex({"-auto", "-verify"}, "", {"PATH=/nonexistent"});
  EXPECT_EQ(beside.status, 0);
  EXPECT_NE(beside.out.find("\narbocheck: same; compared files: 1"), std::string::npos)
      << beside.out;
  const std::string alone = e2e::openCopy(TARVEX_BIN);
  const auto missing =
      testutil::run({alone, "F", "T", "-auto", "-verify"}, {"", tmp.path(), {"PATH=/nonexistent"}});
  EXPECT_EQ(missing.status, 0);
  const auto mlines = testutil::lines(missing.out);
  const auto m = std::find(mlines.begin(), mlines.end(), "*Arbocheck run follows");
  ASSERT_NE(m, mlines.end());
  EXPECT_EQ(*(m + 2),
            "**Error: arbocheck was found neither on the executable search path (PATH) "
            "nor beside tarvex in " +
                alone.substr(0, alone.rfind('/')) + ": no check was made");
  EXPECT_TRUE((m + 3)->starts_with("Phase runtime: ")) << *(m + 3);
  EXPECT_EQ(lineStarting(missing.out, "**There are error"),
            "**There are error messages in the log file above: see \"**Error\"");
}

}  // namespace
