/*
 * Tests the set helpers `intersect` and `difference`, then `comparetrees` on real temporary folder
 * pairs. The tree comparison yields `TreeDifferences`: same-named pairs that differ, uniques
 * grouped per folder on each side, and mixes of unlike kinds. Each record holds a folder index
 * that `dirfrom` and `dirto` turn back into the two side paths. Other cases check the printed
 * progress, the counts in `RunState`, and the failures injected through `support::fs::FaultGuard`.
 * They also check that any worker count gives byte-identical results, and that very deep trees run
 * under a low descriptor limit. The last case checks that `reopenDirAt` refuses a folder that is
 * not the one it left.
 */
#include "engine/compare.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "engine/pairread.h"
#include "support/console.h"
#include "support/failure.h"
#include "support/fs.h"
#include "support/textform.h"
#include "testutil.h"

namespace engine {
namespace {

// Copies the pointed-to strings, so the pointer results of `intersect` and `difference` can be
// compared by value with a row's expected lists.
std::vector<std::string> texts(const std::vector<const std::string*>& items) {
  std::vector<std::string> out;
  for (const std::string* s : items) out.push_back(*s);
  return out;
}

// Each row expects results in the first list's order, with each occurrence judged alone. For
// example, {"a","b","a"} against {"a"} gives common {"a","a"} and leaves {"b"}. The last row uses
// 40 names n0..n39 against {"n39","n0","zz"}: common is {"n0","n39"} in first-list order, and
// only-first is n1..n38.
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
  // The fixture's `state` and `options` outlive each call, so a test can set options before
  // comparing and read the counts afterwards. The default skips are the two top-level names that
  // `SkipNamesOnlyAtTheTop` expects to be excluded.
  TreeDifferences compare(const std::vector<std::string>& skips = {"__bkp__", "__added__.txt"}) {
    TreeDifferences diffs;
    comparetrees(state, from(), to(), diffs, options, skips);
    return diffs;
  }
  std::string from() const { return tmp / "F"; }
  std::string to() const { return tmp / "T"; }

  testutil::TempDir tmp;
  CompareOptions options;
  RunState state;
};

TEST_F(CompareTreesTest, RecordsFollowTheWalkDepthFirst) {
  // One name per folder keeps the listing order fixed whatever the file system.
  testutil::makeDirs(from() + "/d/e");
  // Only the FROM side gets `e`'s file and only the TO side gets `old.txt`, so no pair of files is
  // ever compared: files stays 0.
  testutil::makeDirs(to() + "/d/e");
  testutil::writeFile(from() + "/d/e/new.txt", "n");
  testutil::writeFile(to() + "/d/old.txt", "o");
  support::ConsoleCapture cap;
  const TreeDifferences diffs = compare();
  ASSERT_EQ(diffs.uniques.to.size(), 1u);
  EXPECT_EQ(diffs.uniques.to[0].names, std::vector<std::string>{"old.txt"});
  // The one folder index in a record resolves to both sides' paths for that level.
  EXPECT_EQ(diffs.dirfrom(diffs.uniques.to[0].folder), from() + "/d");
  EXPECT_EQ(diffs.dirto(diffs.uniques.to[0].folder), to() + "/d");
  ASSERT_EQ(diffs.uniques.from.size(), 1u);
  EXPECT_EQ(diffs.dirfrom(diffs.uniques.from[0].folder), from() + "/d/e");
  // One progress line per folder pair, in depth-first order, gives folders: 3 (root, d, d/e).
  EXPECT_EQ(cap.out, "comparing [" + from() + "] [" + to() + "]\n" + "comparing [" + from() +
                         "/d] [" + to() + "/d]\n" + "comparing [" + from() + "/d/e] [" + to() +
                         "/d/e]\n");
  EXPECT_EQ(state.countcompare.text(), "files: 0, folders: 3, symlinks: 0");
}

// The FROM folder is spelled nfd and the TO folder nfc, and they still pair up. Their x.txt files
// share an mtime but hold 1 and 2 bytes, so the one record says "filesize". The record keeps each
// side's own spelling of the path.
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
  EXPECT_EQ(diffs.dirfrom(diffs.diffs[0].folder), from() + "/" + nfd);
  EXPECT_EQ(diffs.dirto(diffs.diffs[0].folder), to() + "/" + nfc);
  EXPECT_EQ(diffs.diffs[0].why, "filesize");
  // The notice names the spelling and the folder on the side where it was found.
  EXPECT_NE(cap.out.find("--Unicode normalized for name: " + nfd + " in: " + from() + "\n"),
            std::string::npos);
}

// U+212A KELVIN SIGN has the plain K as its normal form: a changed name can be
// pure ASCII, and is still reached under its own spelling.
TEST_F(CompareTreesTest, ANameWhoseNormalFormIsAsciiKeepsItsSpelling) {
  // `namefrom` keeps the FROM spelling, while `nameto()` gives the TO side's differing spelling
  // `K.txt`.
  const std::string kelvin = "\xe2\x84\xaa.txt";
  testutil::writeFile(from() + "/" + kelvin, "1");
  testutil::writeFile(to() + "/K.txt", "22");
  testutil::setMtime(from() + "/" + kelvin, 1000);
  testutil::setMtime(to() + "/K.txt", 1000);
  support::ConsoleCapture cap;
  const TreeDifferences diffs = compare();
  EXPECT_TRUE(diffs.uniques.from.empty());
  EXPECT_TRUE(diffs.uniques.to.empty());
  ASSERT_EQ(diffs.diffs.size(), 1u);
  EXPECT_EQ(diffs.diffs[0].namefrom, kelvin);
  EXPECT_EQ(diffs.diffs[0].nameto(), "K.txt");
  EXPECT_EQ(diffs.diffs[0].why, "filesize");
}

TEST_F(CompareTreesTest, QuietSilencesNormalisationLines) {
  testutil::makeDirs(from() + "/cafe\xcc\x81");
  testutil::makeDirs(to());
  // With `quiet` set, the normalisation notice for the FROM folder must not be printed at all.
  options.quiet = true;
  support::ConsoleCapture cap;
  compare();
  EXPECT_EQ(cap.out.find("--Unicode"), std::string::npos);
}

// `__bkp__` at the root is excluded on both sides, but the one inside `sub` is an ordinary unique.
// The six lines are the root's progress, four "excluding" lines, then `sub`'s progress.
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
  EXPECT_EQ(diffs.dirfrom(diffs.uniques.from[0].folder), from() + "/sub");
  EXPECT_TRUE(diffs.uniques.to.empty());
  const auto out = testutil::lines(cap.out);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[1], "excluding " + from() + "/__bkp__");
  EXPECT_EQ(out[2], "excluding " + to() + "/__bkp__");
  EXPECT_EQ(out[3], "excluding " + from() + "/__added__.txt");
  EXPECT_EQ(out[4], "excluding " + to() + "/__added__.txt");
}

// Three mismatches are set up: a folder against a file, a symlink against a folder, and a FIFO on
// both sides. All three become mixes. Their order is sorted away because it is not under test
// here.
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
  // Only the root is counted as a folder, since neither side of `dir_vs_file` or `link_vs_dir` is
  // entered.
  EXPECT_EQ(state.countcompare.folders, 1) << "no mixed folder is entered";
}

TEST_F(CompareTreesTest, StatusFailureEndsTheWalkWithItsPath) {
  testutil::writeFile(from() + "/sub/a.txt", "a");
  testutil::writeFile(to() + "/sub/a.txt", "a");
  // Makes `lstat` fail with EACCES on the TO copy of `sub/a.txt`.
  support::fs::FaultGuard fault({{support::fs::Call::lstat, "T/sub/a.txt", 1, EACCES}});
  support::ConsoleCapture cap;
  try {
    compare();
    FAIL() << "the walk went on";
  } catch (const support::Failure& f) {
    // The failure carries the errno name and the full path. The last printed line is `sub`'s
    // progress, so nothing is printed after the failing status call.
    EXPECT_EQ(f.kind, "EACCES");
    EXPECT_EQ(f.path, to() + "/sub/a.txt");
  }
  EXPECT_EQ(fault.hits(), 1);
  EXPECT_EQ(testutil::lines(cap.out).back(), "comparing [" + from() + "/sub] [" + to() + "/sub]");
}

TEST_F(CompareTreesTest, FolderThatCannotBeListedEndsTheWalk) {
  testutil::makeDirs(from() + "/a/b");
  testutil::makeDirs(to() + "/a/b");
  // Listing FROM's `a/b` fails. The three progress lines for root, `a` and `a/b` are all printed
  // first, so a folder's progress line comes before its listing.
  support::fs::FaultGuard fault({{support::fs::Call::opendir, "F/a/b", 1, EACCES}});
  support::ConsoleCapture cap;
  EXPECT_THROW(compare(), support::Failure);
  EXPECT_EQ(testutil::lines(cap.out).size(), 3u);
}

// The FROM root is itself a symlink to `real`. The walk lists through it, and `x.txt` shows up as
// unique.
TEST_F(CompareTreesTest, RootsAreListedThroughSymlinks) {
  testutil::writeFile(tmp / "real/x.txt", "x");
  testutil::makeLink(tmp / "real", from());
  testutil::makeDirs(to());
  support::ConsoleCapture cap;
  const TreeDifferences diffs = compare();
  ASSERT_EQ(diffs.uniques.from.size(), 1u);
  EXPECT_EQ(diffs.uniques.from[0].names, std::vector<std::string>{"x.txt"});
}

// --- The walk's own stack, its open folders, and reading ahead ------------------

// Everything a comparison gives: what it printed, its records and counts in
// one text, and the failure that ended it.
struct WalkResult {
  std::string out;
  std::string records;
  // Holds the failure as its kind and path joined by a space. It stays empty when the walk
  // finishes.
  std::optional<std::string> failure;
  bool operator==(const WalkResult&) const = default;
};

// Runs one comparison with `workers` and the given faults, and turns everything it produced into
// plain text. Runs with different worker counts can then be checked for equality with one `==`.
// The inner scope ends the fault plan and the capture before the records are read.
WalkResult walk(const std::string& from, const std::string& to, int workers,
                const std::vector<support::fs::Fault>& faults = {},
                const CompareOptions& options = {}) {
  RunState state;
  WalkResult result;
  TreeDifferences diffs;
  {
    support::fs::FaultGuard guard(faults);
    support::ConsoleCapture cap;
    try {
      comparetrees(state, from, to, diffs, options, {"__bkp__", "__added__.txt"}, workers);
    } catch (const support::Failure& f) {
      result.failure = f.kind + " " + f.path;
    }
    result.out = cap.out;
  }
  std::string& r = result.records;
  for (const DiffRecord& d : diffs.diffs) {
    r += "diff " + d.namefrom + "|" + d.nameto() + "|" + diffs.dirfrom(d.folder) + "|" +
         diffs.dirto(d.folder) + "|" + std::string(d.why) + "\n";
  }
  // The "--" after each side keeps a group from moving between FROM and TO unnoticed.
  for (const auto* side : {&diffs.uniques.from, &diffs.uniques.to}) {
    for (const UniqueGroup& g : *side) {
      r += "unique " + diffs.dirfrom(g.folder) + "|" + diffs.dirto(g.folder) + ":";
      for (const std::string& n : g.names) r += " " + n;
      r += "\n";
    }
    r += "--\n";
  }
  for (const MixRecord& m : diffs.mixes)
    r += "mix " + m.namefrom + "|" + diffs.dirfrom(m.folder) + "\n";
  r += state.countcompare.text();
  return result;
}

// A file of `content` with a fixed time, so that only what a case changes differs.
void fixedFile(const std::string& path, const std::string& content, time_t mtime = 1000) {
  testutil::writeFile(path, content);
  testutil::setMtime(path, mtime);
}

// Two trees with every kind of difference, a level deeper than the walk keeps
// open with items after each sub-folder (so closed levels are reopened), many
// sibling folders to read ahead, and names in both normal forms.
void makeBusyTrees(const std::string& from, const std::string& to) {
  const std::string nfc = "caf\xc3\xa9", nfd = "cafe\xcc\x81";
  std::string df = from, dt = to;
  for (int level = 0; level < 24; ++level) {
    df += "/d" + std::to_string(level);
    dt += "/d" + std::to_string(level);
    testutil::makeDirs(df);
    testutil::makeDirs(dt);
    fixedFile(df + "/z_after.txt", "same");
    fixedFile(dt + "/z_after.txt", level % 5 == 0 ? "longer" : "same");
  }
  for (int k = 0; k < 40; ++k) {
    const std::string sub = "/wide" + std::to_string(k);
    fixedFile(from + sub + "/f.txt", "x");
    fixedFile(to + sub + "/f.txt", "x", k % 7 == 0 ? 5000 : 1000);
    if (k % 3 == 0) fixedFile(from + sub + "/only_from", "");
    if (k % 4 == 0) fixedFile(to + sub + "/only_to", "");
    if (k % 6 == 0) testutil::makeLink("target" + std::to_string(k % 12), from + sub + "/link");
    if (k % 6 == 0) testutil::makeLink("target0", to + sub + "/link");
  }
  testutil::makeDirs(from + "/" + nfd + "/inner");
  testutil::makeDirs(to + "/" + nfc + "/inner");
  // Both inner files have the same name, size and time, and differ only in their one byte of
  // content.
  fixedFile(from + "/" + nfd + "/inner/" + nfd + ".txt", "a");
  fixedFile(to + "/" + nfc + "/inner/" + nfd + ".txt", "b");
  testutil::makeDirs(from + "/kind");
  // A folder against a file makes a mix, so `kind` is never entered.
  fixedFile(to + "/kind", "");
  // `__bkp__` is skipped at the top, so it adds to neither the records nor the folder count.
  testutil::makeDirs(from + "/__bkp__");
  testutil::makeDirs(to + "/__bkp__");
}

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override { makeBusyTrees(from(), to()); }
  std::string from() const { return tmp / "F"; }
  std::string to() const { return tmp / "T"; }
  testutil::TempDir tmp;
};

TEST_F(WalkTest, ReadingAheadChangesNothingThatIsPrintedOrRecorded) {
  const WalkResult single = walk(from(), to(), 0);
  ASSERT_FALSE(single.failure) << *single.failure;
  // 67 folders are counted: the root, the 24 chain levels, the 40 wide folders, and the normalised
  // folder with its `inner`. The diff at d5 is level 5's longer `z_after.txt`.
  EXPECT_NE(single.records.find("folders: 67"), std::string::npos) << single.records;
  EXPECT_NE(single.records.find("diff z_after.txt|z_after.txt|" + from() + "/d0/d1/d2/d3/d4/d5|"),
            std::string::npos);
  // Three rounds for each worker count give timing-dependent reading ahead several chances to
  // change the output or the record order.
  for (int workers : {1, 2, 4, 8}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(workers);
      EXPECT_EQ(walk(from(), to(), workers), single);
    }
  }
}

// For each plan, the run with no workers is the reference. Runs with 1, 3 and 8 workers must match
// its output, records and failure exactly. The plans cover status, open and listing faults on
// either side, both shallow and twelve levels deep.
TEST_F(WalkTest, FirstFailureInWalkOrderEndsTheWalkWhateverReadsAhead) {
  using support::fs::Call;
  const std::string deep = "d0/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11";
  const std::vector<std::vector<support::fs::Fault>> plans = {
      {{Call::lstat, "T/wide23/f.txt", 1, EACCES}},
      {{Call::opendir, "T/wide31", 1, EACCES}},
      {{Call::readdir, "F/wide5", 1, EIO}},
      {{Call::readdir, "T/" + deep, 1, EIO}},
      {{Call::lstat, "F/" + deep + "/z_after.txt", 1, EIO}},
      // Two failures: the one met first in walk order is reported, though the
      // later one lies in a folder that is read ahead first.
      {{Call::opendir, "F/wide39", 1, EACCES}, {Call::lstat, "T/d0/d1/z_after.txt", 1, EIO}},
      {{Call::lstat, "T/wide2", 1, EIO}},
  };
  for (const auto& plan : plans) {
    SCOPED_TRACE(plan[0].path);
    const WalkResult single = walk(from(), to(), 0, plan);
    ASSERT_TRUE(single.failure);
    for (int workers : {1, 3, 8}) EXPECT_EQ(walk(from(), to(), workers, plan), single);
  }
  // The walk reaches `d0/d1` before `wide39`, so the TO status failure there is the one reported.
  const WalkResult two = walk(from(), to(), 0, plans[5]);
  EXPECT_EQ(*two.failure, "EIO " + to() + "/d0/d1/z_after.txt");
}

// A peek that fails is reported in its place in the walk, which goes on.
TEST_F(WalkTest, PeekFailureComesInWalkOrderToo) {
  CompareOptions options;
  options.dopeek = true;
  const std::vector<support::fs::Fault> plan = {{support::fs::Call::read, "T/wide9/f.txt", 1, EIO}};
  // With `dopeek`, a failing read on the TO copy of `wide9/f.txt` throws nothing. Its two-line
  // report follows `wide9`'s progress line directly, and four workers print it in the same place.
  const WalkResult single = walk(from(), to(), 0, plan, options);
  EXPECT_FALSE(single.failure);
  const std::string report = "**Error peeking at file contents: skipped " + from() +
                             "/wide9/f.txt\nEIO Input/output error: '" + to() + "/wide9/f.txt'\n";
  EXPECT_NE(single.out.find("comparing [" + from() + "/wide9] [" + to() + "/wide9]\n" + report),
            std::string::npos);
  EXPECT_EQ(walk(from(), to(), 4, plan, options), single);
}

// The walk must list both sides of `sub` before printing their normalisation lines. When the TO
// listing fails, output ends at `sub`'s progress line, and no notice is printed even for the FROM
// side that was listed.
TEST(WalkNormalisationTest, LinesComeAfterBothListingsAndNotWhenOneFails) {
  testutil::TempDir tmp;
  const std::string nfd = "cafe\xcc\x81";
  testutil::makeDirs(tmp / ("F/sub/" + nfd));
  testutil::makeDirs(tmp / ("T/sub/" + nfd));
  const std::string progress = "comparing [" + (tmp / "F/sub") + "] [" + (tmp / "T/sub") + "]\n";
  const std::string lines = "--Unicode normalized for name: " + nfd + " in: " + (tmp / "F/sub") +
                            "\n--Unicode normalized for name: " + nfd + " in: " + (tmp / "T/sub") +
                            "\n";
  for (int workers : {0, 2}) {
    const WalkResult fine = walk(tmp / "F", tmp / "T", workers);
    EXPECT_NE(fine.out.find(progress + lines), std::string::npos) << fine.out;
    const WalkResult failed =
        walk(tmp / "F", tmp / "T", workers, {{support::fs::Call::readdir, "T/sub", 1, EIO}});
    EXPECT_TRUE(failed.out.ends_with(progress)) << failed.out;
  }
}

// The folder name holds a line break followed by text. Every path under it is shown through
// `quotedForm`, in progress lines and notices alike, so no output line can begin with that text.
TEST(WalkNamesTest, PathsThatCouldForgeALineAreShownQuoted) {
  testutil::TempDir tmp;
  const std::string name = "x\nFinished.";
  testutil::makeDirs(tmp / ("F/" + name + "/e\xcc\x81"));
  testutil::makeDirs(tmp / ("T/" + name));
  testutil::makeDirs(tmp / ("F/" + name + "/sub"));  // below it: quoted too
  testutil::makeDirs(tmp / ("T/" + name + "/sub"));
  const WalkResult r = walk(tmp / "F", tmp / "T", 2);
  const std::string from = support::quotedForm(tmp / ("F/" + name));
  EXPECT_NE(r.out.find("comparing [" + from + "] [" + support::quotedForm(tmp / ("T/" + name)) +
                       "]\n--Unicode normalized for name: e\xcc\x81 in: " + from + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("comparing [" + support::quotedForm(tmp / ("F/" + name + "/sub")) + "] [" +
                       support::quotedForm(tmp / ("T/" + name + "/sub")) + "]\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("\nFinished."), std::string::npos);
}

// When a folder holds both spellings, each name pairs only with its own bytes on the other side.
// No pair differs, nothing is reported as normalised, and the files counted equal the FROM names
// that found a partner.
TEST(WalkTwinsTest, NamesInBothFormsInOneFolderAreEachComparedByTheirOwnBytes) {
  const std::string nfc = "caf\xc3\xa9", nfd = "cafe\xcc\x81";
  using Names = std::vector<std::string>;
  struct Row {
    const char* name;
    Names from, to, onlyfrom, onlyto;
  };
  const Row rows[] = {
      {"both forms in FROM, none in TO", {nfc, nfd}, {}, {nfc, nfd}, {}},
      {"both forms in FROM, one in TO", {nfd, nfc}, {nfd}, {nfc}, {}},
      {"both forms in TO, one in FROM", {nfc}, {nfc, nfd}, {}, {nfd}},
      {"both forms on both sides", {nfc, nfd}, {nfd, nfc}, {}, {}},
  };
  // Flattens and sorts the names, because the grouping and its order are not what this test
  // checks.
  auto sorted = [](const std::vector<UniqueGroup>& groups) {
    Names names;
    for (const UniqueGroup& g : groups) names.insert(names.end(), g.names.begin(), g.names.end());
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testutil::TempDir tmp;
    testutil::makeDirs(tmp / "F");
    testutil::makeDirs(tmp / "T");
    for (const std::string& n : row.from) fixedFile(tmp / ("F/" + n), n);
    for (const std::string& n : row.to) fixedFile(tmp / ("T/" + n), n);
    RunState state;
    TreeDifferences diffs;
    support::ConsoleCapture cap;
    comparetrees(state, tmp / "F", tmp / "T", diffs, {}, {});
    Names onlyfrom = row.onlyfrom, onlyto = row.onlyto;
    std::sort(onlyfrom.begin(), onlyfrom.end());
    std::sort(onlyto.begin(), onlyto.end());
    EXPECT_EQ(sorted(diffs.uniques.from), onlyfrom);
    EXPECT_EQ(sorted(diffs.uniques.to), onlyto);
    EXPECT_TRUE(diffs.diffs.empty()) << "each pair is one name, spelled alike on both sides";
    EXPECT_EQ(state.countcompare.files, static_cast<long long>(row.from.size() - onlyfrom.size()));
    EXPECT_EQ(cap.out.find("--Unicode"), std::string::npos) << "twins are not normalised";
  }
}

// Builds two chains of 10,000 nested `a` folders by descriptor, level by level. No call is ever
// given the full path of about 20,000 characters.
TEST(WalkDepthTest, DeepChainsCompareWithFewFoldersOpen) {
  // 10,000 levels need 10,000 folder pairs on the stack and would need 20,000
  // descriptors if every level stayed open; the limit here allows 64.
  testutil::TempDir tmp;
  for (const char* root : {"F", "T"}) {
    // The root may not exist yet, so it is created and opened again.
    int fd = ::open((tmp / root).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
      testutil::makeDirs(tmp / root);
      fd = ::open((tmp / root).c_str(), O_RDONLY | O_DIRECTORY);
    }
    for (int level = 0; level < 10000; ++level) {
      ASSERT_EQ(::mkdirat(fd, "a", 0755), 0);
      const int next = ::openat(fd, "a", O_RDONLY | O_DIRECTORY);
      // Levels 999, 1999 … 9999 each get a `z.txt`, which makes 10 files per tree. Only TO's
      // deepest one gets a byte, so it is the single size difference.
      if (level % 1000 == 999 || level == 9999) {
        const int file = ::openat(next, "z.txt", O_WRONLY | O_CREAT, 0644);
        if (root[0] == 'T' && level == 9999) {
          ASSERT_EQ(::write(file, "x", 1), 1);
        }
        // One time for both trees, however long making them takes.
        const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
        // A fixed time on every file keeps mtimes from causing differences between the trees.
        ASSERT_EQ(::futimens(file, times), 0);
        ::close(file);
      }
      ::close(fd);
      fd = next;
    }
    ::close(fd);
  }
  // On the walk's thread alone under a limit of 64, and with threads reading
  // ahead under 256: reading ahead must keep its descriptors bounded too.
  for (const auto& [workers, limit] : {std::pair{0, 64}, std::pair{4, 256}}) {
    SCOPED_TRACE(workers);
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    RunState state;
    TreeDifferences diffs;
    std::optional<std::string> failure;
    // The progress lines alone are some 200 MB: they go nowhere.
    const int out = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
    try {
      comparetrees(state, tmp / "F", tmp / "T", diffs, {}, {}, workers);
    } catch (const support::Failure& f) {
      failure = support::detail(f);
    }
    ::dup2(out, STDOUT_FILENO);
    ::close(out);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_FALSE(failure) << *failure;
    // 10 files are compared, and 10,001 folders are counted: the root plus 10,000 levels.
    EXPECT_EQ(state.countcompare.text(), "files: 10, folders: 10001, symlinks: 0");
    ASSERT_EQ(diffs.diffs.size(), 1u);
    EXPECT_EQ(diffs.diffs[0].why, "filesize");
    // Each level adds "/a", so the deepest TO path is the root's length plus 2 × 10,000
    // characters.
    EXPECT_EQ(diffs.dirto(diffs.diffs[0].folder).size(), (tmp / "T").size() + 2 * 10000);
  }
}

// `reopenDirAt` takes the saved `FileId` and must reach the very folder it left. The first reopen
// succeeds. After a rename, a new `c` with the same name throws a `Failure` naming that path, and
// so does a symlink `c` pointing at the original folder.
TEST(WalkDepthTest, ReopenedFolderMustBeTheOneLeft) {
  testutil::TempDir tmp;
  testutil::makeDirs(tmp / "p/c");
  const support::fs::Dir parent = support::fs::openDir(tmp / "p");
  const support::fs::FileId id =
      support::fs::idOf(support::fs::openDirAt(parent, "c", tmp / "p/c"));
  EXPECT_NO_THROW(support::fs::reopenDirAt(parent, "c", tmp / "p/c", id, "compared"));
  ASSERT_EQ(::rename((tmp / "p/c").c_str(), (tmp / "p/c2").c_str()), 0);
  testutil::makeDirs(tmp / "p/c");
  try {
    support::fs::reopenDirAt(parent, "c", tmp / "p/c", id, "compared");
    FAIL() << "a replaced folder was taken for the one left";
  } catch (const support::Failure& f) {
    EXPECT_EQ(f.path, tmp / "p/c");
  }
  ASSERT_EQ(::rmdir((tmp / "p/c").c_str()), 0);
  testutil::makeLink("c2", tmp / "p/c");
  EXPECT_THROW(support::fs::reopenDirAt(parent, "c", tmp / "p/c", id, "compared"), support::Failure)
      << "a symlink to the folder left is not followed";
}

}  // namespace
}  // namespace engine
