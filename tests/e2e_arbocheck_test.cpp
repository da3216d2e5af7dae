// End-to-end runs of the arbocheck program on real temporary trees: its exact
// output and status, its help and its command-line errors, and folders and
// files that the running user may not read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "testutil.h"

namespace {

using testutil::makeDirs;
using testutil::makeLink;
using testutil::TempDir;
using testutil::writeFile;

// Puts ARBOCHECK_BIN in front of the given words and runs it; the default empty cwd is passed on
// unchanged in the options.
testutil::RunResult arbocheck(const std::vector<std::string>& args, const std::string& cwd = {}) {
  std::vector<std::string> argv{ARBOCHECK_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  testutil::RunOptions options;
  options.cwd = cwd;
  return testutil::run(argv, options);
}

TEST(E2eArbocheckTest, DifferingTreesGiveOneLinePerFindingAndStatusOne) {
  TempDir tmp;
  // Items written the same in both trees are compared and counted but give no line of their own.
  for (const char* side : {"F", "T"}) {
    writeFile(tmp / side + "/same.txt", "same");
    writeFile(tmp / side + "/sub/same.txt", "same");
  }
  // "abc" and "abd" first differ at their third byte, so the line says "at byte 3"; sub/deep.txt's
  // "1" and "2" differ at byte 1.
  writeFile(tmp / "F/changed.txt", "abc");
  writeFile(tmp / "T/changed.txt", "abd");
  // "ab" and "abc" have different sizes, and the expected line reports the sizes 2 and 3 instead
  // of a byte position.
  writeFile(tmp / "F/grown.txt", "ab");
  writeFile(tmp / "T/grown.txt", "abc");
  makeLink("x", tmp / "F/link");
  makeLink("y", tmp / "T/link");
  // A file in FROM against a folder in TO is a kind difference, and nothing below the folder is
  // compared.
  writeFile(tmp / "F/kind", "");
  makeDirs(tmp / "T/kind");
  writeFile(tmp / "F/sub/deep.txt", "1");
  writeFile(tmp / "T/sub/deep.txt", "2");
  // A whole subtree found on one side only gives one line, for its top folder.
  writeFile(tmp / "F/onlyF/inner/a.txt", "a");
  writeFile(tmp / "T/onlyT.txt", "t");
  // Nothing under TO's __bkp__ store may appear: the expected "only in TO" count is 1, for
  // onlyT.txt alone.
  writeFile(tmp / "T/__bkp__/date200101-time000000/old.txt", "left out");
  const auto before = e2e::snapshot(tmp.path());

  // F and T are relative, so they are taken from tmp, which is passed as the working folder.
  const auto r = arbocheck({"F", "T"}, tmp.path());

  // Keyed by top-level name so that the lines for common items can be put in F's listing order
  // below.
  const std::map<std::string, std::vector<std::string>> lineOf = {
      {"same.txt", {}},
      {"changed.txt", {"files differ (at byte 3): changed.txt"}},
      {"grown.txt", {"files differ (sizes 2, 3): grown.txt"}},
      {"link", {"symlinks differ ('x', 'y'): link"}},
      {"kind", {"kinds differ (file, folder): kind"}},
      {"sub", {"files differ (at byte 1): sub/deep.txt"}},
  };
  std::vector<std::string> expected{"only in FROM (folder): onlyF", "only in TO (file): onlyT.txt"};
  std::vector<std::string> common;
  for (const auto& [name, lines] : lineOf) common.push_back(name);
  for (const std::string& name : e2e::inListingOrder(tmp / "F", common)) {
    e2e::append(expected, lineOf.at(name));
  }
  // Files 5 are same.txt, sub/same.txt, changed.txt, grown.txt and sub/deep.txt; folders 2 are the
  // roots and sub; differing files 3 are changed, grown and deep.
  expected.push_back(
      "arbocheck: different; compared files: 5, folders: 2, symlinks: 1, not compared: 0; "
      "differing files: 3, symlinks: 1, kinds: 1; only in FROM: 1, only in TO: 1; errors: 0");
  e2e::expectLines(testutil::lines(r.out), expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  // The snapshot taken before the run must still match, since the program only reads.
  EXPECT_EQ(e2e::snapshot(tmp.path()), before) << "arbocheck changed a tree";
}

TEST(E2eArbocheckTest, SameTreesGiveTheSummaryAloneAndStatusZero) {
  TempDir tmp;
  for (const char* side : {"F", "T"}) {
    // 3 << 20 is 3145728 bytes, the same content on both sides.
    writeFile(tmp / side + "/a/b.txt", std::string(3 << 20, 'b'));
    // Links with the same relative text compare equal, whatever they point at.
    makeLink("../a/b.txt", tmp / side + "/a/l");
  }
  makeLink("F", tmp / "LF");
  // FROM is reached through a symlink and TO is absolute with a trailing slash; the summary still
  // counts only a/l as a symlink.
  const auto r = arbocheck({"LF", tmp / "T/"}, tmp.path());
  EXPECT_EQ(r.out,
            "arbocheck: same; compared files: 1, folders: 2, symlinks: 1, not compared: 0; "
            "differing files: 0, symlinks: 0, kinds: 0; only in FROM: 0, only in TO: 0; "
            "errors: 0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(E2eArbocheckTest, HelpPrintsUsageAndSucceeds) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"F", "T", "--help"}}) {
    SCOPED_TRACE(args.front());
    const auto r = arbocheck(args);
    // "--help" after the two folders still wins over the run.
    EXPECT_TRUE(r.out.starts_with("Usage: arbocheck [--] FROM TO\n")) << r.out;
    EXPECT_NE(r.out.find("\nExit status: 0 the trees are the same"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// After "--" every word is a folder, even one named like an option.
TEST(E2eArbocheckTest, DoubleDashEndsTheOptions) {
  TempDir tmp;
  writeFile(tmp / "-h/a.txt", "a");
  writeFile(tmp / "--help/a.txt", "a");
  // After "--", "-h" is FROM and "--help" is TO; each holds one a.txt, hence compared files 1.
  const auto r = arbocheck({"--", "-h", "--help"}, tmp.path());
  EXPECT_TRUE(r.out.starts_with("arbocheck: same; compared files: 1")) << r.out;
  EXPECT_EQ(r.status, 0);
}

TEST(E2eArbocheckTest, BadCommandLinesPrintUsageOnStandardErrorAndFail) {
  // The help text is taken once, since every bad command line must print it after the message.
  const std::string help = arbocheck({"--help"}).out;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"F"}, {"F", "T", "U"}, {"--bogus"}}) {
    SCOPED_TRACE(args.size());
    const auto r = arbocheck(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "arbocheck: expected two folders, FROM and TO\n" + help);
    EXPECT_EQ(r.status, 2);
  }
}

TEST(E2eArbocheckTest, RootThatIsNoFolderIsAnError) {
  TempDir tmp;
  makeDirs(tmp / "T");
  writeFile(tmp / "file", "");
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  // An error line is "**Error", the errno name, its message and the quoted path.
  const Row rows[] = {
      {{"missing", "T"}, "**Error ENOENT No such file or directory: 'missing'\n"},
      {{"T", "file"}, "**Error ENOTDIR Not a directory: 'file'\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.err);
    const auto r = arbocheck(row.args, tmp.path());
    EXPECT_EQ(r.err, row.err);
    // A bad root counts as one error and nothing is compared; errors give status 2.
    EXPECT_EQ(r.out,
              "arbocheck: errors; compared files: 0, folders: 0, symlinks: 0, not compared: 0; "
              "differing files: 0, symlinks: 0, kinds: 0; only in FROM: 0, only in TO: 0; "
              "errors: 1\n");
    EXPECT_EQ(r.status, 2);
  }
}

// Unreadable items are reported on standard error, the rest is compared,
// and errors win over differences in the status. The run is made as an
// unprivileged user, for whom permissions hold.
TEST(E2eArbocheckTest, UnreadableItemsAreReportedAndTheRestIsCompared) {
  std::vector<std::string> argv = e2e::nobodyCommand(ARBOCHECK_BIN, {"--help"}, 0);
  // An empty command means the unprivileged run cannot be set up here.
  if (argv.empty()) GTEST_SKIP() << "needs root and setpriv";
  TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);
  for (const char* side : {"F", "T"}) {
    writeFile(tmp / side + "/a/secret.txt", "secret");
    writeFile(tmp / side + "/b/closed/x.txt", "x");
  }
  writeFile(tmp / "F/b/after.txt", "FROM");
  writeFile(tmp / "T/b/after.txt", "TO");
  ::chmod((tmp / "F/a/secret.txt").c_str(), 0);
  ::chmod((tmp / "T/b/closed").c_str(), 0311);

  e2e::append(argv, {"F", "T"});
  testutil::RunOptions options;
  options.cwd = tmp.path();
  const auto r = testutil::run(argv, options);

  // "FROM" is 4 bytes and "TO" is 2, hence sizes 4, 2; the unreadable file and folder add two
  // errors.
  EXPECT_EQ(r.out,
            "files differ (sizes 4, 2): b/after.txt\n"
            "arbocheck: errors; compared files: 2, folders: 3, symlinks: 0, not compared: 0; "
            "differing files: 1, symlinks: 0, kinds: 0; only in FROM: 0, only in TO: 0; "
            "errors: 2\n");
  std::vector<std::string> errors = testutil::lines(r.err);
  // Sorted so that the check does not rest on the order in which the errors are written.
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "**Error EACCES Permission denied: 'F/a/secret.txt'",
                        "**Error EACCES Permission denied: 'T/b/closed'",
                    }));
  // A difference alone would give 1; with errors the status is 2.
  EXPECT_EQ(r.status, 2);
}

}  // namespace
