/*
 * Tests the tree comparison by building FROM and TO folders under a fresh temporary folder,
 * running checktrees with the console captured, and checking the finding lines, the summary line,
 * standard error and the exit status together. Most cases are tables whose rows build one pair of
 * trees each and state the exact lines expected. Failures are staged with FaultGuard, which makes
 * one named file-system call on one path fail or run an action first, and the check must report it
 * and carry on. shownPath's quoting and a walk through a very deep tree under a low descriptor
 * limit are also tested.
 */
#include "arbocheck/arbocheck.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/console.h"
#include "support/fs.h"
#include "testutil.h"

namespace arbocheck {
namespace {

using support::fs::Call;
using support::fs::Fault;
using support::fs::FaultGuard;
using testutil::makeDirs;
using testutil::makeFifo;
using testutil::makeLink;
using testutil::writeFile;

// Large enough for three read blocks and a part of a fourth.
const size_t kLarge = (size_t{3} << 20) + 4321;

// Bytes that differ from block to block, so that a misplaced read shows.
std::string largeContent() {
  // The k / 4096 term shifts the pattern every 4096 bytes, and the modulus 251 keeps it from
  // lining up with power-of-two blocks: bytes k and k + 1048576 differ by 44 modulo 251.
  std::string text(kLarge, '\0');
  for (size_t k = 0; k < text.size(); ++k) text[k] = static_cast<char>((k * 7 + k / 4096) % 251);
  return text;
}

std::string withByteChanged(std::string text, size_t at) {
  // XOR with the nonzero 0x5a always changes the byte, so exactly one byte differs.
  text[at] = static_cast<char>(text[at] ^ 0x5a);
  return text;
}

// What one check printed: its finding lines with the summary line last, its
// standard error, and the status the program would exit with.
struct Outcome {
  std::vector<std::string> out;
  std::string err;
  // Stays -1 until check() fills it from the counts.
  int status = -1;
};

// A FROM and a TO tree in a fresh temporary folder, and the check of them.
struct Trees {
  // An empty rel gives the root itself, e.g. from() is tmp / "F", and from("a/b") is tmp /
  // "F/a/b".
  std::string from(const std::string& rel = {}) const { return tmp / ("F" + slash(rel)); }
  std::string to(const std::string& rel = {}) const { return tmp / ("T" + slash(rel)); }

  // Writes `content` as `rel` on both sides.
  void both(const std::string& rel, const std::string& content) const {
    writeFile(from(rel), content);
    writeFile(to(rel), content);
  }

  // The capture is made before checktrees runs, so every line the check prints goes into the
  // Outcome; the summary is built from the returned counts and appended last, where the tables
  // expect it.
  Outcome check(const std::string& dirfrom, const std::string& dirto) const {
    support::ConsoleCapture capture;
    const Counts counts = checktrees(dirfrom, dirto);
    Outcome o{testutil::lines(capture.out), capture.err, exitStatus(counts)};
    o.out.push_back(summaryLine(counts));
    return o;
  }
  Outcome check() const { return check(from(), to()); }

  testutil::TempDir tmp;

 private:
  // Adds no slash for the root, so the root path has no trailing "/".
  static std::string slash(const std::string& rel) { return rel.empty() ? rel : "/" + rel; }
};

std::string summary(const std::string& verdict, const std::string& compared,
                    const std::string& differing = "files: 0, symlinks: 0, kinds: 0",
                    const std::string& only = "only in FROM: 0, only in TO: 0",
                    const std::string& errors = "0") {
  // With the defaults, summary("same", X) gives "arbocheck: same; compared X; differing files: 0,
  // symlinks: 0, kinds: 0; only in FROM: 0, only in TO: 0; errors: 0".
  return "arbocheck: " + verdict + "; compared " + compared + "; differing " + differing + "; " +
         only + "; errors: " + errors;
}

TEST(ArbocheckTest, FindsEachKindOfDifferenceAsOneExactLine) {
  const std::string large = largeContent();
  struct Row {
    const char* name;
    std::function<void(const Trees&)> build;
    std::vector<std::string> out;  // findings, then the summary
    int status;
  };
  const Row rows[] = {
      {"same trees",
       [&](const Trees& t) {
         // Counts: three files (a.txt, empty, large.bin), four folders (root, d, d/e, d/void) and
         // one symlink pair.
         t.both("a.txt", "alpha");
         t.both("empty", "");
         t.both("d/e/large.bin", large);
         makeLink("a.txt", t.from("link"));
         makeLink("a.txt", t.to("link"));
         makeDirs(t.from("d/void"));
         makeDirs(t.to("d/void"));
       },
       {summary("same", "files: 3, folders: 4, symlinks: 1, not compared: 0")},
       kSame},
      {"one byte changed in the middle of a large file",
       [&](const Trees& t) {
         writeFile(t.from("d/large.bin"), large);
         // Offsets in findings are 1-based, so a change at index kLarge / 2 is reported at byte
         // kLarge / 2 + 1.
         writeFile(t.to("d/large.bin"), withByteChanged(large, kLarge / 2));
       },
       {"files differ (at byte " + std::to_string(kLarge / 2 + 1) + "): d/large.bin",
        summary("different", "files: 1, folders: 2, symlinks: 0, not compared: 0",
                "files: 1, symlinks: 0, kinds: 0")},
       kDifferent},
      {"first byte of the second block",
       [&](const Trees& t) {
         writeFile(t.from("large.bin"), large);
         // Index 1048576 is the first byte after one MiB, reported as byte 1048577.
         writeFile(t.to("large.bin"), withByteChanged(large, size_t{1} << 20));
       },
       {"files differ (at byte 1048577): large.bin",
        summary("different", "files: 1, folders: 1, symlinks: 0, not compared: 0",
                "files: 1, symlinks: 0, kinds: 0")},
       kDifferent},
      {"last byte of a large file",
       [&](const Trees& t) {
         writeFile(t.from("large.bin"), large);
         // The last index, kLarge - 1, is reported as byte kLarge, i.e. 3150049.
         writeFile(t.to("large.bin"), withByteChanged(large, kLarge - 1));
       },
       {"files differ (at byte " + std::to_string(kLarge) + "): large.bin",
        summary("different", "files: 1, folders: 1, symlinks: 0, not compared: 0",
                "files: 1, symlinks: 0, kinds: 0")},
       kDifferent},
      {"names and link texts in other normal forms pair up",
       [](const Trees& t) {
         // One side spells the name with a plain e and a combining acute accent (NFD), the other
         // with the precomposed é (NFC); both names and link texts must pair up as equal.
         writeFile(t.from("cafe\xcc\x81/menu"), "same");
         writeFile(t.to("caf\xc3\xa9/menu"), "same");
         makeLink("caf\xc3\xa9", t.from("l"));
         makeLink("cafe\xcc\x81", t.to("l"));
       },
       {summary("same", "files: 1, folders: 2, symlinks: 1, not compared: 0")},
       kSame},
      {"equal sizes, other contents",
       [](const Trees& t) {
         writeFile(t.from("a.txt"), "abc");
         // Same size and a differing first byte: the position is reported, not the sizes.
         writeFile(t.to("a.txt"), "xbc");
       },
       {"files differ (at byte 1): a.txt",
        summary("different", "files: 1, folders: 1, symlinks: 0, not compared: 0",
                "files: 1, symlinks: 0, kinds: 0")},
       kDifferent},
      {"other sizes",
       [](const Trees& t) {
         writeFile(t.from("a/b.txt"), "abc");
         // When sizes differ the finding names both sizes and no byte position.
         writeFile(t.to("a/b.txt"), "abcd");
       },
       {"files differ (sizes 3, 4): a/b.txt",
        summary("different", "files: 1, folders: 2, symlinks: 0, not compared: 0",
                "files: 1, symlinks: 0, kinds: 0")},
       kDifferent},
      {"link texts differ, the targets alike",
       [](const Trees& t) {
         t.both("x", "same");
         t.both("y", "same");
         makeLink("x", t.from("l"));
         // Link texts are compared as text: "x" and "./x" reach the same file but still differ.
         makeLink("./x", t.to("l"));
       },
       {"symlinks differ ('x', './x'): l",
        summary("different", "files: 2, folders: 1, symlinks: 1, not compared: 0",
                "files: 0, symlinks: 1, kinds: 0")},
       kDifferent},
      {"dangling links of one text are equal",
       [](const Trees& t) {
         // The roots must be made by hand here, since no file is written to create them.
         makeDirs(t.from());
         makeDirs(t.to());
         makeLink("nowhere/at all", t.from("l"));
         makeLink("nowhere/at all", t.to("l"));
       },
       {summary("same", "files: 0, folders: 1, symlinks: 1, not compared: 0")},
       kSame},
      {"a folder only in FROM is one line",
       [](const Trees& t) {
         writeFile(t.from("a/only/x.txt"), "x");
         writeFile(t.from("a/only/deeper/y.txt"), "y");
         // Only the topmost missing item is reported; folders counts just root and a, so nothing
         // under a/only is counted.
         makeDirs(t.to("a"));
       },
       {"only in FROM (folder): a/only",
        summary("different", "files: 0, folders: 2, symlinks: 0, not compared: 0",
                "files: 0, symlinks: 0, kinds: 0", "only in FROM: 1, only in TO: 0")},
       kDifferent},
      {"a link only in TO",
       [](const Trees& t) {
         makeDirs(t.from());
         makeDirs(t.to());
         // A link on one side only is not counted among compared symlinks.
         makeLink("x", t.to("l"));
       },
       {"only in TO (symlink): l",
        summary("different", "files: 0, folders: 1, symlinks: 0, not compared: 0",
                "files: 0, symlinks: 0, kinds: 0", "only in FROM: 0, only in TO: 1")},
       kDifferent},
      {"file and folder",
       [](const Trees& t) {
         writeFile(t.from("k"), "");
         // A pair whose kinds differ is counted in neither files nor folders; folders: 1 is only
         // the root.
         makeDirs(t.to("k"));
       },
       {"kinds differ (file, folder): k",
        summary("different", "files: 0, folders: 1, symlinks: 0, not compared: 0",
                "files: 0, symlinks: 0, kinds: 1")},
       kDifferent},
      {"link to a folder and a folder: the link is not followed",
       [](const Trees& t) {
         t.both("real/x", "x");
         // Because k in FROM is not followed, T/k/x is never compared; files: 1 is real/x alone.
         makeLink("real", t.from("k"));
         writeFile(t.to("k/x"), "x");
       },
       {"kinds differ (symlink, folder): k",
        summary("different", "files: 1, folders: 2, symlinks: 0, not compared: 0",
                "files: 0, symlinks: 0, kinds: 1")},
       kDifferent},
      {"link to a file and a file",
       [](const Trees& t) {
         t.both("target", "t");
         makeLink("target", t.from("k"));
         writeFile(t.to("k"), "t");
       },
       {"kinds differ (symlink, file): k",
        summary("different", "files: 1, folders: 1, symlinks: 0, not compared: 0",
                "files: 0, symlinks: 0, kinds: 1")},
       kDifferent},
      {"pipe and file",
       [](const Trees& t) {
         makeDirs(t.from());
         // A named pipe is named "fifo" in findings.
         makeFifo(t.from("p"));
         writeFile(t.to("p"), "");
       },
       {"kinds differ (fifo, file): p",
        summary("different", "files: 0, folders: 1, symlinks: 0, not compared: 0",
                "files: 0, symlinks: 0, kinds: 1")},
       kDifferent},
      {"a pipe pair is not read",
       [](const Trees& t) {
         makeDirs(t.from("d"));
         makeDirs(t.to("d"));
         makeFifo(t.from("d/p"));
         // A pipe pair is listed and counted as not compared, yet the verdict stays same and the
         // status kSame.
         makeFifo(t.to("d/p"));
       },
       {"not compared (fifo): d/p",
        summary("same", "files: 0, folders: 2, symlinks: 0, not compared: 1")},
       kSame},
      {"skip names at the top only",
       [](const Trees& t) {
         // At the top, __bkp__ and __added__.txt are skipped even where their kinds differ; the
         // same name under sub is compared and reported.
         writeFile(t.from("__bkp__/date200101-time000000/x"), "x");
         writeFile(t.from("__added__.txt"), "x\n");
         makeDirs(t.to("__added__.txt"));
         writeFile(t.to("__bkp__"), "not even a folder");
         writeFile(t.from("sub/__added__.txt"), "y");
         makeDirs(t.to("sub"));
       },
       {"only in FROM (file): sub/__added__.txt",
        summary("different", "files: 0, folders: 2, symlinks: 0, not compared: 0",
                "files: 0, symlinks: 0, kinds: 0", "only in FROM: 1, only in TO: 0")},
       kDifferent},
      {"a name that does not show plainly",
       [](const Trees& t) {
         makeDirs(t.from());
         // A name holding a newline is quoted with the newline escaped, so it cannot split a
         // finding line.
         writeFile(t.to("two\nlines"), "");
       },
       {"only in TO (file): 'two\\nlines'",
        summary("different", "files: 0, folders: 1, symlinks: 0, not compared: 0",
                "files: 0, symlinks: 0, kinds: 0", "only in FROM: 0, only in TO: 1")},
       kDifferent},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh Trees per row gives each row its own temporary folder.
    const Trees t;
    row.build(t);
    const Outcome o = t.check();
    EXPECT_EQ(o.out, row.out);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, row.status);
  }
}

TEST(ArbocheckTest, RootsMayBeSymlinksToFolders) {
  const Trees t;
  t.both("a/b.txt", "b");
  makeLink("F", t.tmp / "LF");
  // FROM's link holds the relative text "F" and TO's an absolute path; TO is passed with a
  // trailing slash, and both roots must be followed.
  makeLink(t.to(), t.tmp / "LT");
  const Outcome o = t.check(t.tmp / "LF", t.tmp / "LT/");
  EXPECT_EQ(o.out, std::vector<std::string>{
                       summary("same", "files: 1, folders: 2, symlinks: 0, not compared: 0")});
  EXPECT_EQ(o.status, kSame);
}

TEST(ArbocheckTest, MissingRootIsAnError) {
  const Trees t;
  makeDirs(t.to());
  // A missing root stops the check before anything is compared: all compared counts stay 0 and
  // errors is 1.
  const Outcome o = t.check(t.tmp / "nothing", t.to());
  // Error lines take the form "**Error", the errno name, its text, then the quoted path.
  EXPECT_EQ(o.err, "**Error ENOENT No such file or directory: '" + t.tmp / "nothing" + "'\n");
  EXPECT_EQ(o.out, std::vector<std::string>{summary(
                       "errors", "files: 0, folders: 0, symlinks: 0, not compared: 0",
                       "files: 0, symlinks: 0, kinds: 0", "only in FROM: 0, only in TO: 0", "1")});
  EXPECT_EQ(o.status, kTrouble);
}

// The finding lines without the summary, sorted: a and z.txt of the root
// come in the order the file system lists them.
std::vector<std::string> findingsInOrder(std::vector<std::string> out) {
  // Drops the summary, which the caller checks separately.
  out.pop_back();
  std::sort(out.begin(), out.end());
  return out;
}

// A failure is reported on standard error, and the rest of the trees is
// still compared: z.txt, which differs, is found in every case.
TEST(ArbocheckTest, FailureIsReportedAndTheCheckGoesOn) {
  struct Row {
    const char* name;
    Fault fault;
    std::string failed;            // the item in the error line
    std::string kind;              // its errno name and text
    std::vector<std::string> out;  // lines before the summary
    std::string compared;
  };
  // The full counts: files secret.bin, inner/x and z.txt; folders root, a and a/inner; symlink
  // a/l. The extra a/only is unpaired and adds to no count.
  const std::string all = "files: 3, folders: 3, symlinks: 1, not compared: 0";
  const Row rows[] = {
      {"file not opened in FROM",
       {Call::open, "F/a/secret.bin", 1, EACCES},
       "F/a/secret.bin",
       "EACCES Permission denied",
       {},
       all},
      {"read failing in the middle of a file in TO",
       {Call::read, "T/a/secret.bin", 2, EIO},
       "T/a/secret.bin",
       "EIO Input/output error",
       {},
       all},
      {"folder not opened in TO",
       {Call::opendir, "T/a", 1, EACCES},
       "T/a",
       "EACCES Permission denied",
       {},
       "files: 1, folders: 1, symlinks: 0, not compared: 0"},
      {"folder not listed in FROM",
       {Call::readdir, "F/a", 1, EIO},
       "F/a",
       "EIO Input/output error",
       {},
       "files: 1, folders: 1, symlinks: 0, not compared: 0"},
      {"status of an item unread",
       {Call::lstat, "T/a/l", 1, EACCES},
       "T/a/l",
       "EACCES Permission denied",
       {},
       "files: 3, folders: 3, symlinks: 0, not compared: 0"},
      {"link text unread",
       {Call::readlink, "F/a/l", 1, EIO},
       "F/a/l",
       "EIO Input/output error",
       {},
       all},
      {"kind of an item only in FROM unread",
       {Call::lstat, "F/a/only", 1, EACCES},
       "F/a/only",
       "EACCES Permission denied",
       {"only in FROM (unknown): a/only"},
       all},
  };
  const std::string large = largeContent();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Trees t;
    t.both("a/secret.bin", large);
    t.both("a/inner/x", "x");
    makeLink("x", t.from("a/l"));
    makeLink("x", t.to("a/l"));
    writeFile(t.from("z.txt"), "FROM");
    writeFile(t.to("z.txt"), "TO");
    // Only the last row needs the extra file that exists in FROM alone.
    const bool onlyFrom = row.fault.path == "F/a/only";
    if (onlyFrom) writeFile(t.from("a/only"), "");
    Outcome o;
    {
      // The guard is scoped so the fault is gone before the results are checked; hits() == 1
      // proves the staged call was reached and failed exactly once.
      FaultGuard guard({row.fault});
      o = t.check();
      EXPECT_EQ(guard.hits(), 1);
    }
    std::vector<std::string> out = row.out;
    // "FROM" has 4 bytes and "TO" 2, so z.txt differs by size whatever failed earlier.
    out.push_back("files differ (sizes 4, 2): z.txt");
    out.push_back(summary(
        "errors", row.compared, "files: 1, symlinks: 0, kinds: 0",
        onlyFrom ? "only in FROM: 1, only in TO: 0" : "only in FROM: 0, only in TO: 0", "1"));
    // Findings are compared sorted, since a and z.txt at the root come in listing order; the
    // summary is then checked in its place last.
    EXPECT_EQ(findingsInOrder(o.out), findingsInOrder(out));
    EXPECT_EQ(o.out.back(), out.back());
    EXPECT_EQ(o.err, "**Error " + row.kind + ": '" + t.tmp / row.failed + "'\n");
    EXPECT_EQ(o.status, kTrouble);
  }
}

// A file swapped for a named pipe between its status read and its open is
// one error: the check neither waits for a writer nor reads the pipe.
TEST(ArbocheckTest, FileSwappedForAPipeBeforeItsOpenIsAnError) {
  const Trees t;
  t.both("p", "data");
  const auto swap = [&t] {
    ASSERT_EQ(::unlink(t.to("p").c_str()), 0);
    makeFifo(t.to("p"));
  };
  // Error code 0 with an action: the first open of T/p is not failed, but the file is replaced by
  // a pipe just before it runs.
  FaultGuard guard({{Call::open, "T/p", 1, 0, swap}});
  const Outcome o = t.check();
  // With no errno behind this failure, "Error" stands where the errno name would be.
  EXPECT_EQ(o.err, "**Error Error Not a regular file: '" + t.to("p") + "'\n");
  EXPECT_EQ(o.status, kTrouble);
}

TEST(ShownPathTest, QuotesOnlyWhatWouldNotShowPlainly) {
  struct Row {
    const char* path;
    const char* shown;
  };
  const Row rows[] = {
      {"a/b c.txt", "a/b c.txt"},
      {"it's/x", "it's/x"},
      {"caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac", "caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac"},
      {"back\\slash", "back\\slash"},
      {"'lead", "\"'lead\""},
      {"\"lead", "'\"lead'"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"tab\there", "'tab\\there'"},
      {"bad\xff", "'bad\\udcff'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(shownPath(row.path), row.shown);
  }
}

}  // namespace
}  // namespace arbocheck

namespace arbocheck {
namespace {

// A tree deeper than the descriptors allowed is checked whole: the check keeps
// a bounded number of folders open, and a difference at the bottom is found.
TEST(ArbocheckDepthTest, ADeepTreeIsCheckedWithFewFoldersOpen) {
  testutil::TempDir tmp;
  std::string deep;
  // Builds "d/d/.../d" with 600 components, so with the root there are 601 folders on each side.
  for (int level = 0; level < 600; ++level) deep += (level ? "/d" : "d");
  for (const char* side : {"F", "T"}) {
    makeDirs(tmp / side + "/" + deep);
    writeFile(tmp / side + "/" + deep + "/f.txt", side[0] == 'F' ? "same" : "diff");
  }
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  // 64 descriptors are far fewer than the 600 levels, so a walk that kept every parent folder open
  // would run out of them.
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  support::ConsoleCapture capture;
  const Counts counts = checktrees(tmp / "F", tmp / "T");
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(capture.err, "");
  // 601 is the root plus 600 levels: every level was visited, and the differing f.txt at the
  // bottom was found.
  EXPECT_EQ(counts.folders, 601);
  EXPECT_EQ(counts.filesdiffer, 1);
  EXPECT_EQ(counts.errors, 0);
}

}  // namespace
}  // namespace arbocheck
