// End-to-end runs of tarvex -report on real trees: what the walk of FROM and
// TO finds and prints, the tests of same-named files and symlinks, and a walk
// that fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "e2e_util.h"
#include "testutil.h"

namespace {

using e2e::body;
using e2e::comparing;
using e2e::Expected;
using e2e::group;
using e2e::rec;
using testutil::makeDirs;
using testutil::makeFifo;
using testutil::makeLink;
using testutil::setMtime;
using testutil::TempDir;
using testutil::writeFile;

// A report run of the relative roots F and T inside `tmp`, checked line by
// line against `expected`.
void expectReport(const TempDir& tmp, const std::vector<std::string>& options,
                  const Expected& expected) {
  // The roots are given relative to `tmp`, which becomes tarvex's working folder, so the progress
  // lines and records show "F" and "T" as written; any options follow the two roots.
  std::vector<std::string> args{"F", "T"};
  args.insert(args.end(), options.begin(), options.end());
  const auto r = e2e::tarvex(args, tmp.path());
  // A clean report run ends with status 0 and writes nothing on standard error; the whole output
  // is shown when it does not.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // maskedLines swaps each run time for "Phase runtime: *", the same fixed line that reportRun
  // puts after the walk, so the comparison is exact on every other line.
  e2e::expectLines(e2e::maskedLines(r.out), e2e::reportRun(expected));
}

TEST(E2eWalkTest, TopLevelSkipNamesAreExcludedThereOnly) {
  struct Row {
    const char* name;
    std::function<Expected(const TempDir&)> make;  // builds the trees, returns the output
  };
  // Each row gets a fresh TempDir with empty F and T already made by the loop below, adds its
  // items, and returns the whole expected output.
  const Row rows[] = {
      {"all four present, and both again one level down",
       [](const TempDir& tmp) {
         // The skip names sit at the root of both sides and again under sub: at the root they only
         // give "excluding" lines, while under sub they are walked like any other name, so
         // sub/__bkp__ is entered and its a.txt is unique to FROM, and sub/__added__.txt is unique
         // to TO.
         writeFile(tmp / "F/__bkp__/x.txt", "");
         writeFile(tmp / "T/__bkp__/y.txt", "");
         writeFile(tmp / "F/__added__.txt", "a");
         writeFile(tmp / "T/__added__.txt", "bb");
         writeFile(tmp / "F/sub/__bkp__/a.txt", "");
         makeDirs(tmp / "T/sub/__bkp__");
         writeFile(tmp / "T/sub/__added__.txt", "");
         Expected e;
         e.walk = {comparing("F", "T"),
                   "excluding F/__bkp__",
                   "excluding T/__bkp__",
                   "excluding F/__added__.txt",
                   "excluding T/__added__.txt",
                   comparing("F/sub", "T/sub"),
                   comparing("F/sub/__bkp__", "T/sub/__bkp__")};
         e.uniqueto = body({group({"__added__.txt"}, "F/sub", "T/sub")});
         e.uniquefrom = body({group({"a.txt"}, "F/sub/__bkp__", "T/sub/__bkp__")});
         // The three folder pairs are the root, sub and sub/__bkp__; the excluded root items add
         // nothing to any count.
         e.compared = "files: 0, folders: 3, symlinks: 0";
         e.differences = "samefile: 0, uniqueto: 1, uniquefrom: 1, mixedmode: 0";
         return e;
       }},
      {"one on each side, of other kinds",
       [](const TempDir& tmp) {
         // The names are excluded whatever their kind: here a file __bkp__ and a folder
         // __added__.txt, each on one side only, yield exclusion lines and no unique groups.
         writeFile(tmp / "T/__bkp__", "");
         makeDirs(tmp / "F/__added__.txt");
         Expected e;
         e.walk = {comparing("F", "T"), "excluding T/__bkp__", "excluding F/__added__.txt"};
         return e;
       }},
      {"other spellings",
       [](const TempDir& tmp) {
         // Only the exact spellings at the root are skipped: a change of case or an added suffix
         // makes an ordinary item.
         makeDirs(tmp / "F/__BKP__");
         writeFile(tmp / "F/__bkp__x", "");
         writeFile(tmp / "T/__added__.TXT", "");
         Expected e;
         e.walk = {comparing("F", "T")};
         e.uniqueto = body({group({"__added__.TXT"}, "F", "T")});
         // Names in a group follow FROM's listing order, which the file system decides, so the
         // list is built from the listing rather than written out.
         e.uniquefrom =
             body({group(e2e::inListingOrder(tmp / "F", {"__BKP__", "__bkp__x"}), "F", "T")});
         // The uniquefrom count is 2 while there is one group, so the counts are per name, not per
         // group.
         e.differences = "samefile: 0, uniqueto: 1, uniquefrom: 2, mixedmode: 0";
         return e;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir tmp;
    makeDirs(tmp / "F");
    makeDirs(tmp / "T");
    const Expected e = row.make(tmp);
    expectReport(tmp, {"-report"}, e);
  }
}

TEST(E2eWalkTest, RenameByLetterCaseIsOneUniqueNameOnEachSide) {
  TempDir tmp;
  writeFile(tmp / "F/Readme.txt", "same");
  writeFile(tmp / "T/README.txt", "same");
  // Content and times are equal, so only the name's letter case differs; the expected report
  // treats the two names as unrelated, one unique on each side.
  setMtime(tmp / "F/Readme.txt", 1000);
  setMtime(tmp / "T/README.txt", 1000);
  Expected e;
  e.walk = {comparing("F", "T")};
  e.uniqueto = body({group({"README.txt"}, "F", "T")});
  e.uniquefrom = body({group({"Readme.txt"}, "F", "T")});
  e.differences = "samefile: 0, uniqueto: 1, uniquefrom: 1, mixedmode: 0";
  expectReport(tmp, {"-report"}, e);
}

// Same-named items of other kinds are mixed; none is entered or tested.
TEST(E2eWalkTest, ItemsOfOtherKindsAreMixed) {
  TempDir tmp;
  // Five same-named pairs, each of a different kind or of a kind that is not tested, so all five
  // are expected as mixed.
  writeFile(tmp / "F/x/inner.txt", "");  // folder against file
  writeFile(tmp / "T/x", "");
  writeFile(tmp / "elsewhere/e.txt", "");  // symlink to a folder against a folder
  // F/d is a symlink whose target is a folder; it is still mixed against the folder T/d, so the
  // link is not followed.
  makeLink(tmp / "elsewhere", tmp / "F/d");
  writeFile(tmp / "T/d/e.txt", "");
  // Two named pipes are of the same kind yet are expected among the mixed names.
  makeFifo(tmp / "F/p");  // two named pipes
  makeFifo(tmp / "T/p");
  makeLink("s", tmp / "F/s");  // symlink against file
  writeFile(tmp / "T/s", "s");
  writeFile(tmp / "F/f", "");  // file against named pipe
  makeFifo(tmp / "T/f");

  std::vector<std::string> mixed;
  // Records follow FROM's listing order; a mixed record has no fourth field giving a reason.
  for (const std::string& name : e2e::listing(tmp / "F")) mixed.push_back(rec({name, "F", "T"}));
  // Guards that the listing holds exactly the five names made above.
  ASSERT_EQ(mixed.size(), 5u);
  Expected e;
  e.walk = {comparing("F", "T")};
  e.mixed = body(mixed);
  // The compared counts keep their defaults: mixed pairs add no file, folder or symlink.
  e.differences = "samefile: 0, uniqueto: 0, uniquefrom: 0, mixedmode: 5";
  expectReport(tmp, {"-report"}, e);
}

// Folders are walked depth first in FROM's listing order, and a folder's
// unique groups come before anything found below it.
TEST(E2eWalkTest, WalkIsDepthFirstInListingOrder) {
  TempDir tmp;
  writeFile(tmp / "F/u.txt", "");
  writeFile(tmp / "T/t.txt", "");
  writeFile(tmp / "F/a/a1.txt", "");
  writeFile(tmp / "F/a/s/deep.txt", "");
  makeDirs(tmp / "T/a/s");
  writeFile(tmp / "F/b/bf.txt", "f");
  writeFile(tmp / "T/b/bf.txt", "t");
  writeFile(tmp / "T/b/bt.txt", "");
  writeFile(tmp / "F/z.txt", "f");
  writeFile(tmp / "T/z.txt", "t");
  // Times of 1000 and 9000 are far more than 2 s apart, so bf.txt and z.txt, each one byte on both
  // sides, differ by modtime.
  for (const char* file : {"F/b/bf.txt", "F/z.txt"}) setMtime(tmp / file, 1000);
  for (const char* file : {"T/b/bf.txt", "T/z.txt"}) setMtime(tmp / file, 9000);

  Expected e;
  e.walk = {comparing("F", "T")};
  std::vector<std::string> diffs;
  // The expected lines are built in FROM's listing order of a, b and z.txt, so a's whole subtree
  // (a, then a/s) is walked before b, and samefile records follow the same order.
  for (const std::string& name : e2e::inListingOrder(tmp / "F", {"a", "b", "z.txt"})) {
    if (name == "a") e2e::append(e.walk, {comparing("F/a", "T/a"), comparing("F/a/s", "T/a/s")});
    if (name == "b") {
      e.walk.push_back(comparing("F/b", "T/b"));
      diffs.push_back(rec({"bf.txt", "F/b", "T/b", "modtime"}));
    }
    if (name == "z.txt") diffs.push_back(rec({"z.txt", "F", "T", "modtime"}));
  }
  e.samefile = body(diffs);
  // Unique groups appear in walk order: the root's group comes before any group found in a folder
  // below it.
  e.uniqueto = body({group({"t.txt"}, "F", "T"), group({"bt.txt"}, "F/b", "T/b")});
  e.uniquefrom = body({group({"u.txt"}, "F", "T"), group({"a1.txt"}, "F/a", "T/a"),
                       group({"deep.txt"}, "F/a/s", "T/a/s")});
  // Files 2 are the pairs bf.txt and z.txt; folders 4 are the root, a, a/s and b; the unique items
  // count nowhere.
  e.compared = "files: 2, folders: 4, symlinks: 0";
  e.differences = "samefile: 2, uniqueto: 2, uniquefrom: 3, mixedmode: 0";
  expectReport(tmp, {"-report"}, e);
}

// The folder count covers every folder pair walked, the file and symlink
// counts every pair tested, equal or not; unique and mixed items count not.
TEST(E2eWalkTest, CountsCoverEveryTestedPair) {
  TempDir tmp;
  for (const char* side : {"F", "T"}) {
    const std::string root = tmp / side;
    writeFile(root + "/eq1.txt", "1");
    writeFile(root + "/eq2.txt", "2");
    writeFile(root + "/sub/eq3.txt", "3");
    makeLink("same", root + "/sub/l1");
    // The link text is the side's own name, "F" or "T", so l2's texts differ while l1's are equal.
    makeLink(side, root + "/sub/l2");  // texts differ
    for (const char* item : {"/eq1.txt", "/eq2.txt", "/sub/eq3.txt"}) setMtime(root + item, 1000);
    // The last argument sets the times of the links themselves; equal times leave l2 differing
    // only by its text, hence "linkpaths".
    for (const char* item : {"/sub/l1", "/sub/l2"}) setMtime(root + item, 1000, 0, true);
  }
  // Equal times and sizes of 1 and 2 bytes make diff.txt differ by "filesize".
  writeFile(tmp / "F/diff.txt", "f");
  writeFile(tmp / "T/diff.txt", "tt");
  setMtime(tmp / "F/diff.txt", 1000);
  setMtime(tmp / "T/diff.txt", 1000);
  // onlyf is a folder unique to FROM; it is not entered, so no progress line is expected for it
  // and the folder count stays at 2.
  writeFile(tmp / "F/onlyf/inside.txt", "");
  makeLink("x", tmp / "T/onlyt");
  writeFile(tmp / "F/mx", "");
  makeDirs(tmp / "T/mx");

  Expected e;
  e.walk = {comparing("F", "T")};
  std::vector<std::string> diffs;
  for (const std::string& name : e2e::inListingOrder(tmp / "F", {"sub", "diff.txt"})) {
    if (name == "sub") {
      e.walk.push_back(comparing("F/sub", "T/sub"));
      diffs.push_back(rec({"l2", "F/sub", "T/sub", "linkpaths"}));
    } else {
      diffs.push_back(rec({"diff.txt", "F", "T", "filesize"}));
    }
  }
  e.samefile = body(diffs);
  e.uniqueto = body({group({"onlyt"}, "F", "T")});
  e.uniquefrom = body({group({"onlyf"}, "F", "T")});
  e.mixed = body({rec({"mx", "F", "T"})});
  // Files 4 are eq1, eq2, eq3 and diff; symlinks 2 are l1 and l2, equal or not; folders 2 are the
  // root and sub.
  e.compared = "files: 4, folders: 2, symlinks: 2";
  e.differences = "samefile: 2, uniqueto: 1, uniquefrom: 1, mixedmode: 1";
  expectReport(tmp, {"-report"}, e);
}

// One pair of files named f, tested by time, size and peeked bytes.
TEST(E2eWalkTest, FileTests) {
  const std::string b100 = [] {
    std::string s;
    for (int k = 0; k < 100; ++k) s += static_cast<char>('A' + k % 26);
    return s;
  }();
  // The peek rows expect up to 10 bytes tested at each end, fewer for short files: with 100 bytes,
  // bytes 0 to 9 and 90 to 99; with 20, 0 to 9 and 10 to 19; with 15, 0 to 6 and 8 to 14, byte 7
  // unseen; with 3, byte 0 and byte 2; with 1, no byte. Start bytes are checked first, so bytes 3
  // and 95 give "startbytes".
  const std::string b15 = b100.substr(0, 15), b20 = b100.substr(0, 20), b3 = b100.substr(0, 3);
  // Replaces bytes `from` to `to`, both included, with '#', keeping the size, so only a peek can
  // tell the files apart.
  auto change = [](std::string s, size_t from, size_t to) {
    for (size_t k = from; k <= to; ++k) s[k] = '#';
    return s;
  };
  struct Time {
    time_t sec;
    long nsec;
  };
  struct Row {
    const char* name;
    std::string from, to;
    Time tfrom, tto;
    bool peek;
    std::string why;  // empty: the files match
  };
  // A shared time for the rows where only size or content may decide.
  const Time t{1000000, 0};
  // The time rows expect whole seconds compared with up to 2 s allowed: 100.0 and 102.99 match
  // though 2.99 s apart, while 100.9 and 103.0, 2.1 s apart, differ. The time is tested before the
  // size, so "time and size differ" reports modtime, and 1.5 s apart leaves the size to decide.
  const Row rows[] = {
      {"100.9 and 102.0 match", "x", "x", {100, 900000000}, {102, 0}, false, ""},
      {"100.0 and 102.99 match", "x", "x", {100, 0}, {102, 990000000}, false, ""},
      {"102.99 and 100.0 match", "x", "x", {102, 990000000}, {100, 0}, false, ""},
      {"100.9 and 103.0 differ", "x", "x", {100, 900000000}, {103, 0}, false, "modtime"},
      {"103.0 and 100.9 differ", "x", "x", {103, 0}, {100, 900000000}, false, "modtime"},
      {"time and size differ", "x", "xy", {100, 0}, {200, 0}, false, "modtime"},
      {"same time, other size", "x", "xy", t, t, false, "filesize"},
      {"times 1.5 s apart, other size", "x", "xy", {100, 0}, {101, 500000000}, false, "filesize"},
      {"byte 95 without -peek", b100, change(b100, 95, 95), t, t, false, ""},
      {"byte 3 without -peek", b100, change(b100, 3, 3), t, t, false, ""},
      {"byte 95", b100, change(b100, 95, 95), t, t, true, "stopbytes"},
      {"byte 90", b100, change(b100, 90, 90), t, t, true, "stopbytes"},
      {"byte 3", b100, change(b100, 3, 3), t, t, true, "startbytes"},
      {"byte 9", b100, change(b100, 9, 9), t, t, true, "startbytes"},
      {"bytes 3 and 95", b100, change(change(b100, 3, 3), 95, 95), t, t, true, "startbytes"},
      {"bytes 10 to 89", b100, change(b100, 10, 89), t, t, true, ""},
      {"one byte", "a", "b", t, t, true, ""},
      {"empty", "", "", t, t, true, ""},
      {"15 bytes, byte 7", b15, change(b15, 7, 7), t, t, true, ""},
      {"15 bytes, byte 6", b15, change(b15, 6, 6), t, t, true, "startbytes"},
      {"15 bytes, byte 8", b15, change(b15, 8, 8), t, t, true, "stopbytes"},
      {"20 bytes, byte 9", b20, change(b20, 9, 9), t, t, true, "startbytes"},
      {"20 bytes, byte 10", b20, change(b20, 10, 10), t, t, true, "stopbytes"},
      {"3 bytes, byte 1", b3, change(b3, 1, 1), t, t, true, ""},
      {"3 bytes, byte 2", b3, change(b3, 2, 2), t, t, true, "stopbytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir tmp;
    writeFile(tmp / "F/f", row.from);
    writeFile(tmp / "T/f", row.to);
    setMtime(tmp / "F/f", row.tfrom.sec, row.tfrom.nsec);
    setMtime(tmp / "T/f", row.tto.sec, row.tto.nsec);
    Expected e;
    e.walk = {comparing("F", "T")};
    e.compared = "files: 1, folders: 1, symlinks: 0";
    if (!row.why.empty()) {
      e.samefile = body({rec({"f", "F", "T", row.why})});
      e.differences = "samefile: 1, uniqueto: 0, uniquefrom: 0, mixedmode: 0";
    }
    std::vector<std::string> options{"-report"};
    // Without -peek the contents are never looked at, so the byte rows without it match.
    if (row.peek) options.push_back("-peek");
    expectReport(tmp, options, e);
  }
}

// One pair of symlinks named l, tested by the times of the links themselves
// and by their texts; the targets are never visited.
TEST(E2eWalkTest, SymlinkTests) {
  struct Row {
    const char* name;
    std::string from, to;  // link texts
    time_t tfrom, tto;
    std::string why;
  };
  // The link times have the same 2 s allowance as files: 10 s apart differs by modtime even with
  // equal texts, while 2 s apart leaves the texts to decide.
  const Row rows[] = {
      {"same text, 10 s apart", "target", "target", 1000, 1010, "modtime"},
      {"other texts, 10 s apart", "one", "two", 1000, 1010, "modtime"},
      {"other texts, same time", "one", "two", 1000, 1000, "linkpaths"},
      {"other texts, 2 s apart", "one", "two", 1002, 1000, "linkpaths"},
      {"same text, 2 s apart", "target", "target", 1000, 1002, ""},
      {"dangling, same text", "no/such/item", "no/such/item", 1000, 1000, ""},
      {"texts in two normal forms", "caf\xc3\xa9", "cafe\xcc\x81", 1000, 1000, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir tmp;
    makeDirs(tmp / "F");
    makeDirs(tmp / "T");
    // Links are made with the row's texts; a dangling one is fine since the target is never
    // visited.
    makeLink(row.from, tmp / "F/l");
    makeLink(row.to, tmp / "T/l");
    setMtime(tmp / "F/l", row.tfrom, 0, true);
    setMtime(tmp / "T/l", row.tto, 0, true);
    Expected e;
    e.walk = {comparing("F", "T")};
    e.compared = "files: 0, folders: 1, symlinks: 1";
    if (!row.why.empty()) {
      e.samefile = body({rec({"l", "F", "T", row.why})});
      e.differences = "samefile: 1, uniqueto: 0, uniquefrom: 0, mixedmode: 0";
    }
    expectReport(tmp, {"-report"}, e);
  }
}

// A chain of `depth` folders `name` below `top`, with a file at its bottom.
void makeChain(const std::string& top, const char* name, int depth) {
  // Each level is made and opened relative to the descriptor of the level above, so no long path
  // is ever built and only one folder descriptor is held at a time.
  makeDirs(top);
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  for (int level = 0; level < depth; ++level) {
    ASSERT_EQ(::mkdirat(fd, name, 0755), 0);
    const int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  // The bottom file holds 2 bytes, so the chain is never empty and its copy can be checked.
  const int file = ::openat(fd, "z.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::write(file, "xy", 2), 2);
  ::close(file);
  ::close(fd);
}

// Updating copies a whole chain TO lacks and takes away one only TO has, at a
// depth neither the call stack nor the usual descriptor limit would allow if
// either cost a frame or a descriptor per level.
TEST(E2eWalkTest, AutoMakesDeepChainsEqual) {
  TempDir tmp;
  // FROM's chain starts with a and TO's with b, so each top folder is unique to its side.
  makeChain(tmp / "F", "a", 10000);
  makeChain(tmp / "T", "b", 10000);
  testutil::RunOptions options;
  options.cwd = tmp.path();
  // The shell lowers the descriptor limit to 1024, well under the 10000 levels, then execs tarvex
  // with $0 as the program and $1 as the mode.
  const auto run = [&](const char* mode) {
    return testutil::run(
        {"/bin/sh", "-c", "ulimit -n 1024 && exec \"$0\" F T \"$1\"", TARVEX_BIN, mode}, options);
  };
  // The -auto run changes TO; the -report run after it must then find nothing to change.
  const auto update = run("-auto");
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_EQ(update.err, "");
  const auto check = run("-report");
  EXPECT_EQ(check.status, 0) << check.err;
  // On failure only the last 2000 characters are shown, since the walk prints one progress line
  // per level.
  EXPECT_NE(check.out.find("Differences => samefile: 0, uniqueto: 0, uniquefrom: 0, mixedmode: 0"),
            std::string::npos)
      << check.out.substr(check.out.size() > 2000 ? check.out.size() - 2000 : 0);
  // Folders 10001 are the root pair plus the 10000 levels of the chain now on both sides; the file
  // is z.txt.
  EXPECT_NE(check.out.find("Compared    => files: 1, folders: 10001, symlinks: 0"),
            std::string::npos);
}

// A walk that meets an item it cannot read ends with the failure block after
// the progress lines printed so far, and prints no report. The run is made
// as an unprivileged user, for whom permissions hold.
TEST(E2eWalkTest, DeepChainComparesUnderALowDescriptorLimit) {
  TempDir tmp;
  for (const std::string root : {"F", "T"}) {
    makeDirs(tmp / root);
    int fd = ::open((tmp / root).c_str(), O_RDONLY | O_DIRECTORY);
    // A 1000-level chain of a on both sides, with a z.txt at the bottom of 1 byte in F and 2 bytes
    // in T, both timed at 1000 s, so the pair differs by filesize only.
    for (int level = 0; level < 1000; ++level) {
      ASSERT_EQ(::mkdirat(fd, "a", 0755), 0);
      const int next = ::openat(fd, "a", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    const int file = ::openat(fd, "z.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(file, "xy", root == "F" ? 1 : 2), root == "F" ? 1 : 2);
    const struct timespec times[2] = {{1000, 0}, {1000, 0}};
    ::futimens(file, times);
    ::close(file);
    ::close(fd);
  }
  testutil::RunOptions options;
  options.cwd = tmp.path();
  // The limit of 64 descriptors is far below the 1000 levels the walk must go through.
  const auto r = testutil::run(
      {"/bin/sh", "-c", "ulimit -n 64 && exec \"$0\" F T -report", TARVEX_BIN}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto out = testutil::lines(r.out);
  // The root pair plus the 1000 levels give 1001 progress lines.
  EXPECT_EQ(std::count_if(out.begin(), out.end(),
                          [](const std::string& l) { return l.starts_with("comparing ["); }),
            1001);
  // The only samefile record ends its line with the "filesize" reason.
  EXPECT_NE(r.out.find("'filesize')]\n"), std::string::npos);
  EXPECT_NE(r.out.find("Compared    => files: 1, folders: 1001, symlinks: 0"), std::string::npos);
}

TEST(E2eWalkTest, UnreadableItemEndsTheRunWithTheFailureBlock) {
  // The probe runs tarvex with no arguments, which must end with status 1; an empty command means
  // this machine cannot run it unprivileged.
  const std::vector<std::string> nobody = e2e::nobodyCommand(TARVEX_BIN, {}, 1);
  if (nobody.empty()) GTEST_SKIP() << "needs root and setpriv";
  // FROM: a/b/c (a folder) and a/b/x.txt; TO: a/b/c.
  auto folders = [](const TempDir& tmp) {
    writeFile(tmp / "F/a/b/c/inner.txt", "");
    makeDirs(tmp / "T/a/b/c");
    writeFile(tmp / "F/a/b/x.txt", "");  // found, never reported
  };
  const std::vector<std::string> deep = {comparing("F", "T"), comparing("F/a", "T/a"),
                                         comparing("F/a/b", "T/a/b"),
                                         comparing("F/a/b/c", "T/a/b/c")};
  struct Row {
    const char* name;
    std::function<void(const TempDir&)> build;
    std::string unreadable;  // unreadable for all but root
    std::vector<std::string> options;
    std::vector<std::string> progress;  // the progress lines printed
  };
  const Row rows[] = {
      {"folder deep in FROM", folders, "F/a/b/c", {}, deep},
      {"folder deep in TO", folders, "T/a/b/c", {}, deep},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755);
    row.build(tmp);
    ::chmod((tmp / row.unreadable).c_str(), 0311);

    std::vector<std::string> argv = nobody;
    e2e::append(argv, {"F", "T", "-report"});
    argv.insert(argv.end(), row.options.begin(), row.options.end());
    testutil::RunOptions options;
    options.cwd = tmp.path();
    const auto r = testutil::run(argv, options);

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err, "");
    const std::vector<std::string> out = testutil::lines(r.out);
    std::vector<std::string> head{"tarvex 3.3 starting", e2e::kRule + " ",
                                  "*Collecting tree differences"};
    e2e::append(head, row.progress);
    // After the progress lines there are exactly the 8 lines of the failure block and no report.
    ASSERT_EQ(out.size(), head.size() + 8) << r.out;
    e2e::expectLines(
        std::vector<std::string>(out.begin(), out.begin() + static_cast<long>(head.size())), head);
    const auto block = out.begin() + static_cast<long>(head.size());
    EXPECT_EQ(block[0], "**Error during comparison phase");
    EXPECT_EQ(block[1], "...The tarvex run was terminated by a folder comparisons error,");
    EXPECT_EQ(block[2], "...to avoid a partial merge.  No data was changed.  Please resolve");
    EXPECT_TRUE(block[3].starts_with("...")) << block[3];
    EXPECT_EQ(block[4], "...the same folders:");
    EXPECT_TRUE(block[5].starts_with("EACCES Permission denied")) << block[5];
    EXPECT_EQ(block[6], "");
    EXPECT_TRUE(block[7].starts_with("...")) << block[7];
  }
}

// A file that cannot be peeked at fails its pair only: an "**Error" line in
// its place in the walk, no record, the summary's notice, and the run goes on.
TEST(E2eWalkTest, AFileThatCannotBePeekedAtFailsItsPairOnly) {
  const std::vector<std::string> nobody = e2e::nobodyCommand(TARVEX_BIN, {}, 1);
  if (nobody.empty()) GTEST_SKIP() << "needs root and setpriv";
  for (const char* side : {"F", "T"}) {
    SCOPED_TRACE(side);
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755);
    for (const char* tree : {"F", "T"}) {
      writeFile(tmp / tree + "/a/f.bin", "0123456789");
      setMtime(tmp / tree + "/a/f.bin", 1000);
      // The g.bin contents differ in their first byte and are 3 bytes long, so they differ by
      // "startbytes" and show that the pair after the failed one is still tested.
      writeFile(tmp / tree + "/a/g.bin", std::string(tree) + "xx");  // compared after it
      setMtime(tmp / tree + "/a/g.bin", 1000);
    }
    ::chmod((tmp / side + "/a/f.bin").c_str(), 0);
    std::vector<std::string> argv = nobody;
    e2e::append(argv, {"F", "T", "-report", "-peek"});
    testutil::RunOptions options;
    options.cwd = tmp.path();
    const auto r = testutil::run(argv, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> expected =
        e2e::reportRun({.walk = {comparing("F", "T"), comparing("F/a", "T/a"),
                                 "**Error peeking at file contents: skipped F/a/f.bin",
                                 "EACCES Permission denied: '" + std::string(side) + "/a/f.bin'"},
                        .samefile = {"[('g.bin', 'F/a', 'T/a', 'startbytes')]"},
                        .compared = "files: 2, folders: 2, symlinks: 0",
                        .differences = "samefile: 1, uniqueto: 0, uniquefrom: 0, mixedmode: 0"});
    // The notice goes before the last two lines, the rule and "Finished.", and f.bin still counts
    // among the 2 file pairs.
    expected.insert(expected.end() - 2,
                    "**There are error messages in the log file above: see \"**Error\"");
    e2e::expectLines(e2e::maskedLines(r.out), expected);
  }
}

// The same unreadable file is never opened without -peek.
TEST(E2eWalkTest, UnreadableFileIsNotOpenedWithoutPeek) {
  std::vector<std::string> argv = e2e::nobodyCommand(TARVEX_BIN, {}, 1);
  if (argv.empty()) GTEST_SKIP() << "needs root and setpriv";
  e2e::append(argv, {"F", "T", "-report"});
  TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);
  for (const char* side : {"F", "T"}) {
    writeFile(tmp / side + "/f.bin", "0123456789");
    setMtime(tmp / side + "/f.bin", 1000);
  }
  ::chmod((tmp / "F/f.bin").c_str(), 0);
  testutil::RunOptions options;
  options.cwd = tmp.path();
  const auto r = testutil::run(argv, options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  e2e::expectLines(e2e::maskedLines(r.out),
                   e2e::reportRun({.walk = {comparing("F", "T")},
                                   .compared = "files: 1, folders: 1, symlinks: 0"}));
}

}  // namespace
