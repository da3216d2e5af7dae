// Tree copies on real temporary trees, run in-process: the tallies, the exact
// lines printed, and the trees left on disk, failures included.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "copier/arbocopy.h"
#include "support/console.h"
#include "support/failure.h"
#include "support/fs.h"
#include "support/skipcruft.h"
#include "support/textform.h"
#include "testutil.h"

namespace copier {
namespace {

namespace stdfs = std::filesystem;
using support::fs::Call;
using support::fs::Fault;
using support::fs::FaultGuard;
using testutil::lines;
using testutil::makeDirs;
using testutil::makeFifo;
using testutil::makeLink;
using testutil::readFile;
using testutil::setMtime;
using testutil::TempDir;
using testutil::writeFile;

using Lines = std::vector<std::string>;

// One item of a tree as a copy must reproduce it: kind, content or link
// text, permission bits of files, modification time to the nanosecond.
struct Item {
  char kind;  // 'f', 'd', 'l'
  std::string data;
  mode_t mode = 0;
  long long mtimeNs = 0;
  bool operator==(const Item&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Item& item) {
  return os << item.kind << " '" << item.data << "' " << std::oct << item.mode << std::dec << " "
            << item.mtimeNs;
}

Item itemAt(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  Item item{'?', "", 0, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  if (S_ISREG(st.st_mode)) item = {'f', readFile(path), st.st_mode & 07777, item.mtimeNs};
  if (S_ISDIR(st.st_mode)) item.kind = 'd';
  if (S_ISLNK(st.st_mode)) item = {'l', stdfs::read_symlink(path).string(), 0, item.mtimeNs};
  return item;
}

// Every item of the tree at `root` by its path inside it, the root as ".".
std::map<std::string, Item> treeAt(const std::string& root) {
  std::map<std::string, Item> tree{{".", itemAt(root)}};
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    tree[stdfs::relative(entry.path(), root).string()] = itemAt(entry.path().string());
  }
  return tree;
}

// Gives `path` (a folder made earlier) a modification time of its own, after
// its content is in place.
void stampFolder(const std::string& path, long nsec) {
  setMtime(path, 1500000000, nsec);
}

class TreeCopyTest : public ::testing::Test {
 public:
  void SetUp() override {
    makeDirs(tmp / "F");
    makeDirs(tmp / "T");
  }
  void TearDown() override { support::useCruftSettings({}); }
  bool errorsReported = false;  // the copies' flag
  std::string F(const std::string& rel = "") const {
    return rel.empty() ? tmp / "F" : tmp / ("F/" + rel);
  }
  std::string T(const std::string& rel = "") const {
    return rel.empty() ? tmp / "T" : tmp / ("T/" + rel);
  }
  std::string detail(int err, const std::string& path) const {
    return support::errnoName(err) + " " + std::strerror(err) + ": '" + path + "'";
  }

  TempDir tmp;
};

TEST_F(TreeCopyTest, CopiesEveryItemWithItsTimesAndCountsIt) {
  struct Row {
    const char* name;
    std::function<void(const TreeCopyTest&)> make;  // builds F
    CopyTallies tallies;
    std::function<Lines(const TreeCopyTest&)> out;
  };
  const Row rows[] = {
      {"empty folder",
       [](const TreeCopyTest&) {},
       {0, 0, 0},
       [](const TreeCopyTest&) { return Lines{}; }},
      {"three files, two folders, one link",
       [](const TreeCopyTest& t) {
         writeFile(t.F("a.txt"), "a");
         writeFile(t.F("s1/b.bin"), std::string(3000000, 'b'));
         writeFile(t.F("s1/s2/c"), "");
         ::chmod(t.F("s1/s2/c").c_str(), 0400);
         makeLink("../a.txt", t.F("s1/up"));
         setMtime(t.F("a.txt"), 1400000000, 1);
         setMtime(t.F("s1/up"), 1400000000, 2, true);
         stampFolder(t.F("s1/s2"), 3);
         stampFolder(t.F("s1"), 4);
       },
       {3, 2, 1},
       [](const TreeCopyTest& t) { return Lines{"propagating symlink " + t.F("s1/up")}; }},
      {"a link to a folder is copied as a link, never descended",
       [](const TreeCopyTest& t) {
         writeFile(t.F("d/x"), "x");
         makeLink("d", t.F("ld"));
         makeLink(".", t.F("d/loop"));
         stampFolder(t.F("d"), 5);
       },
       {1, 1, 2},
       [](const TreeCopyTest& t) {
         return Lines{"propagating symlink " + t.F("ld"), "propagating symlink " + t.F("d/loop")};
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    stdfs::remove_all(F());
    stdfs::remove_all(T());
    makeDirs(F());
    makeDirs(T());
    row.make(*this);
    stampFolder(F(), 6);
    support::ConsoleCapture console;

    EXPECT_EQ(copytree(F(), T(), errorsReported), row.tallies);

    // Link lines come in listing order, which is the file system's.
    Lines out = lines(console.out);
    Lines expected = row.out(*this);
    std::sort(out.begin(), out.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(out, expected);
    EXPECT_EQ(treeAt(T()), treeAt(F()));
    EXPECT_FALSE(errorsReported);
  }
}

TEST_F(TreeCopyTest, CruftNamesAreLeftOutSilently) {
  support::useCruftSettings({false, {".DS_Store", "Thumbs.db"}, {}});
  writeFile(F(".DS_Store"), "cruft");
  writeFile(F("sub/Thumbs.db"), "cruft");
  writeFile(F("sub/keep"), "keep");
  support::ConsoleCapture console;
  EXPECT_EQ(copytree(F(), T(), errorsReported, OnFailure::skipItem, Cruft::leaveOut),
            (CopyTallies{1, 1, 0}));
  EXPECT_EQ(console.out, "");
  EXPECT_FALSE(stdfs::exists(T(".DS_Store")));
  EXPECT_FALSE(stdfs::exists(T("sub/Thumbs.db")));
  EXPECT_EQ(readFile(T("sub/keep")), "keep");

  makeDirs(tmp / "T2");
  EXPECT_EQ(copytree(F(), tmp / "T2", errorsReported), (CopyTallies{3, 1, 0}))
      << "without skipcruft, all";
}

// Names from the tree never forge a line: a name holding a line feed or an
// escape sequence is shown in quoted form in every line of the copy.
TEST_F(TreeCopyTest, NamesWithControlCharactersAreShownQuoted) {
  const std::string link = "l\n**Error fake";
  const std::string pipe = "p\x1b[31m";
  const std::string file = "f\rFinished.";
  makeLink("target", F(link));
  makeFifo(F(pipe));
  writeFile(F(file), "data");
  support::ConsoleCapture console;
  FaultGuard fault({{Call::create, "T/" + file, 1, EIO}});
  copytree(F(), T(), errorsReported);
  const auto quoted = [](const std::string& path) { return support::quotedForm(path); };
  Lines expected = {"propagating symlink " + quoted(F(link)),
                    "**Unsupported file type not copied: " + quoted(F(pipe)),
                    "**Error copying " + quoted(F(file)) + " to " + quoted(T(file)) + " --skipped",
                    "EIO Input/output error: " + quoted(T(file))};
  Lines out = lines(console.out);
  std::sort(out.begin(), out.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(out, expected);
}

// Each row: F holds a.txt, s/b and the item of the row; one thing fails.
TEST_F(TreeCopyTest, FailuresAreReportedAtTheirOwnLevel) {
  struct Row {
    const char* name;
    std::function<void(const TreeCopyTest&)> make;
    std::vector<Fault> faults;
    std::function<Lines(const TreeCopyTest&)> out;
    bool flag;                         // errorsReported afterwards
    std::optional<CopyTallies> loose;  // without strict; nothing: the call fails
    bool strictFails;                  // with strict
  };
  const Row rows[] = {
      {"unreadable file",
       [](const TreeCopyTest& t) { writeFile(t.F("x"), "x"); },
       {{Call::open, "F/x", 0, EACCES}},
       [](const TreeCopyTest& t) {
         return Lines{"**Error copying " + t.F("x") + " to " + t.T("x") + " --skipped",
                      t.detail(EACCES, t.F("x"))};
       },
       true,
       CopyTallies{2, 1, 0},
       true},
      {"link that cannot be made",
       [](const TreeCopyTest& t) { makeLink("a.txt", t.F("l")); },
       {{Call::symlink, "T/l", 0, EPERM}},
       [](const TreeCopyTest& t) {
         return Lines{"propagating symlink " + t.F("l"),
                      "**Error copying " + t.F("l") + " to " + t.T("l") + " --skipped",
                      t.detail(EPERM, t.T("l"))};
       },
       true,
       CopyTallies{2, 1, 0},
       true},
      {"sub-folder that exists already",
       [](const TreeCopyTest& t) {
         writeFile(t.F("x/y"), "y");
         makeDirs(t.T("x"));
       },
       {},
       [](const TreeCopyTest& t) {
         return Lines{"**Error creating " + t.T("x") + " --skipped", t.detail(EEXIST, t.T("x"))};
       },
       true,
       CopyTallies{2, 1, 0},
       true},
      {"sub-folder that cannot be listed",
       [](const TreeCopyTest& t) { writeFile(t.F("x/y"), "y"); },
       {{Call::opendir, "F/x", 0, EACCES}},
       [](const TreeCopyTest& t) {
         return Lines{"**Error creating " + t.T("x") + " --skipped", t.detail(EACCES, t.F("x"))};
       },
       true,
       CopyTallies{2, 1, 0},
       true},
      {"pipe",
       [](const TreeCopyTest& t) { makeFifo(t.F("p")); },
       {},
       [](const TreeCopyTest& t) {
         return Lines{"**Unsupported file type not copied: " + t.F("p")};
       },
       false,
       CopyTallies{2, 1, 0},
       false},
      {"item gone after the listing",
       [](const TreeCopyTest& t) { writeFile(t.F("x"), "x"); },
       {{Call::lstat, "F/x", 0, ENOENT}},
       [](const TreeCopyTest& t) {
         return Lines{"**Unsupported file type not copied: " + t.F("x")};
       },
       false,
       CopyTallies{2, 1, 0},
       false},
      {"folder times that cannot be set",
       [](const TreeCopyTest&) {},
       {{Call::utimens, "T", 0, EPERM}},
       [](const TreeCopyTest&) {
         return Lines{"Could not propagate source-folder times: ignored"};
       },
       false,
       CopyTallies{2, 1, 0},
       false},
      {"top folder that cannot be listed",
       [](const TreeCopyTest&) {},
       {{Call::opendir, "F", 0, EACCES}},
       [](const TreeCopyTest&) { return Lines{}; },
       false,
       std::nullopt,
       true},
  };
  for (const Row& row : rows) {
    for (const OnFailure onFailure : {OnFailure::skipItem, OnFailure::stopCopy}) {
      const bool strict = onFailure == OnFailure::stopCopy;
      SCOPED_TRACE(std::string(row.name) + (strict ? ", strict" : ""));
      stdfs::remove_all(F());
      stdfs::remove_all(T());
      writeFile(F("a.txt"), "a");
      writeFile(F("s/b"), "b");
      makeDirs(T());
      row.make(*this);
      errorsReported = false;
      support::ConsoleCapture console;
      FaultGuard faults(row.faults);

      const bool fails = strict ? row.strictFails : !row.loose;
      if (fails) {
        EXPECT_THROW(copytree(F(), T(), errorsReported, onFailure), support::Failure);
      } else {
        EXPECT_EQ(copytree(F(), T(), errorsReported, onFailure), row.loose.value_or(CopyTallies{}));
      }
      EXPECT_EQ(lines(console.out), row.out(*this));
      EXPECT_EQ(errorsReported, row.flag);
      if (!strict && row.loose) {
        EXPECT_EQ(readFile(T("a.txt")), "a") << "the other items are copied";
        EXPECT_EQ(readFile(T("s/b")), "b");
      }
    }
  }
}

TEST_F(TreeCopyTest, StrictFailureTravelsUpThroughEveryEnclosingFolder) {
  writeFile(F("s1/s2/bad"), "unreadable");
  setMtime(F("s1/s2"), 1400000000, 7);
  setMtime(F("s1"), 1400000000, 8);
  setMtime(F(), 1400000000, 9);
  FaultGuard fault({{Call::open, "F/s1/s2/bad", 0, EACCES}});
  const std::string why = detail(EACCES, F("s1/s2/bad"));

  support::ConsoleCapture console;
  try {
    copytree(F(), T(), errorsReported, OnFailure::stopCopy);
    ADD_FAILURE() << "a strict copy passes the failure on";
  } catch (const support::Failure& f) {
    EXPECT_EQ(f.path, F("s1/s2/bad"));
  }
  EXPECT_EQ(lines(console.out),
            (Lines{"**Error copying " + F("s1/s2/bad") + " to " + T("s1/s2/bad") + " --skipped",
                   why, "**Error creating " + T("s1/s2") + " --skipped", why,
                   "**Error creating " + T("s1") + " --skipped", why}));
  EXPECT_TRUE(errorsReported);
  for (const char* folder : {"s1/s2", "s1", ""}) {
    SCOPED_TRACE(folder);
    EXPECT_NE(itemAt(T(folder)).mtimeNs, itemAt(F(folder)).mtimeNs) << "no times on the way up";
  }

  // Without strict the same failure is reported once and the folders are
  // finished, times included.
  stdfs::remove_all(T());
  makeDirs(T());
  console.out.clear();
  EXPECT_EQ(copytree(F(), T(), errorsReported), (CopyTallies{0, 2, 0}));
  EXPECT_EQ(
      lines(console.out),
      (Lines{"**Error copying " + F("s1/s2/bad") + " to " + T("s1/s2/bad") + " --skipped", why}));
  for (const char* folder : {"s1/s2", "s1", ""}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(itemAt(T(folder)).mtimeNs, itemAt(F(folder)).mtimeNs);
  }
}

// The copy's workers run ahead of the walk, yet what it prints, fails and
// counts comes in listing order, as on one thread: many files and links over
// a few folders, some failing at chosen calls, copied again and again (each
// time the workers and the walk meet at other moments). In strict mode the
// first failure in listing order is the one reported, whatever the workers
// had prepared beyond it, and nothing they prepared is left behind.
TEST_F(TreeCopyTest, OutputAndFailuresKeepTheListingOrderWhateverTheWorkersDo) {
  std::vector<Fault> faults;
  for (const std::string dir : {"", "a/", "a/b/"}) {
    for (int k = 0; k < 60; ++k) {
      const std::string name = dir + "f" + std::to_string(k);
      writeFile(F(name), std::string(static_cast<size_t>(k * 37), 'x'));
      if (k % 17 == 5) faults.push_back({Call::create, "T/" + name, 0, EIO});
    }
    makeLink("f1", F(dir + "link"));
  }
  // What one thread would print: each folder's names in listing order, a
  // sub-folder's lines in its place.
  std::function<void(const std::string&, Lines&)> expected = [&](const std::string& dir,
                                                                 Lines& out) {
    support::fs::Dir open = support::fs::openDir(F(dir));
    std::vector<std::string> names;
    support::fs::listNames(open, names);
    for (const std::string& name : names) {
      const std::string rel = dir + name;
      const bool fails = std::any_of(faults.begin(), faults.end(),
                                     [&](const Fault& f) { return f.path == "T/" + rel; });
      if (name == "link") out.push_back("propagating symlink " + F(rel));
      if (std::filesystem::is_directory(std::filesystem::symlink_status(F(rel)))) {
        expected(rel + "/", out);
      } else if (fails) {
        out.push_back("**Error copying " + F(rel) + " to " + T(rel) + " --skipped");
        out.push_back(detail(EIO, T(rel)));
      }
    }
  };
  Lines all;
  expected("", all);
  const auto noTemporaries = [&] {
    for (const auto& e : std::filesystem::recursive_directory_iterator(T())) {
      EXPECT_FALSE(support::fs::isTempName(e.path().filename().string())) << e.path();
    }
  };
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove_all(T());
    makeDirs(T());
    support::ConsoleCapture console;
    FaultGuard guard(faults);
    bool flag = false;
    EXPECT_EQ(copytree(F(), T(), flag), (CopyTallies{180 - 12, 2, 3}));
    EXPECT_EQ(lines(console.out), all);
    noTemporaries();
  }
  // Strict: the lines up to the first failure, then its enclosing folders.
  const auto first = std::find_if(all.begin(), all.end(),
                                  [](const std::string& l) { return l.starts_with("**Error"); });
  ASSERT_NE(first, all.end());
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove_all(T());
    makeDirs(T());
    support::ConsoleCapture console;
    FaultGuard guard(faults);
    bool flag = false;
    EXPECT_THROW(copytree(F(), T(), flag, OnFailure::stopCopy), support::Failure);
    const Lines got = lines(console.out);
    ASSERT_GE(got.size(), static_cast<size_t>(first - all.begin() + 2));
    EXPECT_EQ(Lines(got.begin(), got.begin() + (first - all.begin() + 2)),
              Lines(all.begin(), first + 2));
    for (size_t k = static_cast<size_t>(first - all.begin() + 2); k < got.size(); ++k) {
      EXPECT_TRUE(got[k].starts_with("**Error creating ") || got[k].starts_with("EIO")) << got[k];
    }
    noTemporaries();
  }
}

// Where the sources are not in memory (a probe planned to find so), the
// files ahead of the walk are read ahead; where they are, nothing is. The
// walk looks at one small file in sixteen, its first included. Either way
// the copy, its lines and its tallies are those of a plain copy.
TEST_F(TreeCopyTest, SourcesNotInMemoryAreReadAheadAndTheCopyIsTheSame) {
  for (const std::string dir : {"", "a/", "a/b/"}) {
    for (int k = 0; k < 40; ++k) writeFile(F(dir + "f" + std::to_string(k)), "data " + dir);
    writeFile(F(dir + "empty"), "");
  }
  makeLink("f1", F("a/link"));
  for (const bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory);
    std::filesystem::remove_all(T());
    makeDirs(T());
    support::ConsoleCapture console;
    std::vector<Fault> plan{{Call::cached, "", inMemory ? -1 : 0, EIO}, {Call::readahead, "", -1}};
    int probes = 0, reads = 0;
    {
      FaultGuard guard(plan);
      EXPECT_EQ(copytree(F(), T(), errorsReported), (CopyTallies{123, 2, 1}));
      probes = guard.seen(0);
      reads = guard.seen(1);
    }
    EXPECT_EQ(lines(console.out), Lines{"propagating symlink " + F("a/link")});
    EXPECT_EQ(treeAt(T()), treeAt(F()));
    EXPECT_EQ(probes, 8);  // 123 files, one in sixteen
    // What the reader began before the walk got there: racing the walk, but
    // never a file the walk had left behind nor an empty one.
    if (inMemory) {
      EXPECT_EQ(reads, 0);
    } else {
      EXPECT_LE(reads, 120);
    }
  }
}

}  // namespace
}  // namespace copier
