#include "backup/addlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "backup/bkpstore.h"
#include "backup/rollback.h"
#include "runclock.h"
#include "support/console.h"
#include "support/fs.h"
#include "support/platform.h"
#include "testutil.h"

namespace backup {

void PrintTo(const RemovedCounts& c, std::ostream* os) {
  *os << c.files << " files, " << c.folders << " folders";
}

namespace {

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

std::string detailOf(const char* kind, const char* message, const std::string& path) {
  return std::string(kind) + " " + message + ": '" + path + "'";
}

const std::string kSkip = "**Error: restore skipped missing or unknown type file: ";
const std::string kMissing = "Error no file, symlink or folder there";
const std::string kNotInside = "Error not an item inside TO";
const std::string kReserved = "Error the backup root, the log or an item below the backup root";

class AddLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    makeDirs(to);
    makeDirs(from);
  }
  void TearDown() override { MAXBACKUPS = savedMax; }
  void writeLog(const std::string& bytes) { writeFile(from + "/__added__.txt", bytes); }
  RemovedCounts restore(bool dobackup = false, bool quiet = true) {
    return removeprioradds(session, from, to, dobackup ? Backups::on : Backups::off,
                           quiet ? SaveLines::once : SaveLines::each);
  }
  Lines out() const { return lines(console.out); }

  testutil::TempDir tmp;
  Session session;  // the run's; a new one for each run of a test
  const std::string to = tmp / "TO";
  const std::string from = tmp / "FROM";
  const std::string run = to + "/__bkp__/" + kRunName;
  const int savedMax = MAXBACKUPS;
  RunClockOverride clock{fixedClock};
  support::ConsoleCapture console;
};

TEST_F(AddLogTest, EachAdditionIsOneLineRelativeToTO) {
  noteaddition(session, to + "/sub/new.txt", to, Backups::off);
  EXPECT_FALSE(present(to + "/__bkp__"));

  noteaddition(session, to + "/sub/new.txt", to, Backups::on);
  noteaddition(session, to + "/pics", to, Backups::on);
  EXPECT_EQ(readFile(run + "/__added__.txt"), "sub/new.txt\npics\n");
  EXPECT_EQ(console.out, "");
}

TEST_F(AddLogTest, AFailedNoteIsReportedAndNeverAFailure) {
  const std::string item = to + "/new.txt";
  const std::string log = run + "/__added__.txt";
  const struct {
    const char* name;
    bool bkpIsFile;
    std::vector<Fault> faults;
    Lines prune;  // the prune's lines before the error
    std::string detail;
  } rows[] = {
      {"log cannot be opened",
       false,
       {{Call::open, "__added__.txt"}},
       {},
       detailOf("EIO", "Input/output error", log)},
      {"log cannot be written",
       false,
       {{Call::write, "__added__.txt"}},
       {},
       detailOf("EIO", "Input/output error", log)},
      {"backup root is a file",
       true,
       {},
       {"....prune failed, but note-add and tarvex continued",
        "....Error the backup root is not a folder (a symlink or a file): '" + to + "/__bkp__'"},
       detailOf("Error", "the backup root is not a folder (a symlink or a file)", to + "/__bkp__")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    session = Session{};
    console.out.clear();
    std::filesystem::remove_all(to + "/__bkp__");
    if (row.bkpIsFile) writeFile(to + "/__bkp__", "x");
    FaultGuard faults(row.faults);
    EXPECT_NO_THROW(noteaddition(session, item, to, Backups::on));
    Lines expected = row.prune;
    expected.push_back("**Error noting add of " + item);
    expected.push_back(row.detail);
    EXPECT_EQ(out(), expected);
  }
}

// A name that no log line holds is not listed, so the rollback can never
// take it for another item (the user's "dir" for "dir\nx").
TEST_F(AddLogTest, ANameNoLineCanHoldIsReportedAndNotListed) {
  noteaddition(session, to + "/first.txt", to, Backups::on);
  noteaddition(session, to + "/dir\nx", to, Backups::on);
  noteaddition(session, to + "/trail ", to, Backups::on);

  EXPECT_EQ(readFile(run + "/__added__.txt"), "first.txt\n");
  EXPECT_EQ(out(), (Lines{
                       "**Error noting add of '" + to + "/dir\\nx'",
                       "Error no log line can hold this name: it holds a line feed: 'dir\\nx'",
                       "**Error noting add of " + to + "/trail ",
                       "Error no log line can hold this name: it ends in white space: 'trail '",
                   }));
}

// The backup root and the log are refused by their exact names and by
// identity, never by folding case: on a case-sensitive TO "__BKP__" is an
// item a run may add. A hard link to the log being read stays.
TEST_F(AddLogTest, OnlyTheBackupRootAndTheLogThemselvesAreRefused) {
  writeFile(to + "/__BKP__/x.txt", "added");
  writeFile(to + "/__Added__.txt", "added");
  writeLog("__BKP__\n__Added__.txt\nloglink\n");
  ASSERT_EQ(::link((from + "/__added__.txt").c_str(), (to + "/loglink").c_str()), 0);

  EXPECT_EQ(restore(), (RemovedCounts{1, 1}));

  EXPECT_EQ(out(), (Lines{
                       "....removed listed dir: " + to + "/__BKP__",
                       "....removed listed file: " + to + "/__Added__.txt",
                       kSkip + to + "/loglink",
                       kReserved,
                   }));
  EXPECT_TRUE(present(to + "/loglink"));
}

// Every line rule at once: a BOM stays part of the first name, Windows
// separators and line ends, a lone CR, trailing blanks, a name that is not
// UTF-8 (bytes on this system), a missing item, a link to a folder, a last
// line without its end.
TEST_F(AddLogTest, TheRollbackFollowsEveryLineRule) {
  writeFile(to + "/bom.txt", "x");
  writeFile(to + "/sub/new.txt", "x");
  writeFile(to + "/sub/keep.txt", "x");
  writeFile(to + "/pics/a.txt", "x");
  writeFile(to + "/pics/b/c.txt", "x");
  writeFile(to + "/trail.txt", "x");
  writeFile(to + "/target/x.txt", "x");
  makeLink("target", to + "/lnk");
  writeFile(to + "/last.txt", "x");
  writeFile(to + "/\xff\xfe.txt", "x");
  writeLog(
      "\xEF\xBB\xBF"
      "bom.txt\r\n"
      "sub\\new.txt\r\n"
      "pics\r"
      "trail.txt \t\n"
      "\xff\xfe.txt\n"
      "gone.txt\n"
      "lnk\n"
      "last.txt");

  EXPECT_EQ(restore(), (RemovedCounts{5, 1}));

  const std::string bom = to + "/\xEF\xBB\xBF" + "bom.txt";
  EXPECT_EQ(out(),
            (Lines{
                "--Unicode morph failed for name: \xEF\xBB\xBF" + std::string("bom.txt in: ") + bom,
                kSkip + bom,
                kMissing,
                "....removed listed file: " + to + "/sub/new.txt",
                "....removed listed dir: " + to + "/pics",
                "....removed listed file: " + to + "/trail.txt",
                "....removed listed file: " + to + "/\xff\xfe.txt",
                "--Unicode morph failed for name: gone.txt in: " + to + "/gone.txt",
                kSkip + to + "/gone.txt",
                kMissing,
                "....removed listed file: " + to + "/lnk",
                "....removed listed file: " + to + "/last.txt",
            }));
  EXPECT_TRUE(present(to + "/bom.txt"));
  EXPECT_TRUE(present(to + "/sub/keep.txt"));
  EXPECT_TRUE(present(to + "/target/x.txt"));
  EXPECT_FALSE(present(to + "/pics"));
}

TEST_F(AddLogTest, ListedItemsAreSavedBeforeTheyAreDeleted) {
  writeFile(to + "/f.txt", "file");
  writeFile(to + "/dir/x.txt", "x");
  writeLog("f.txt\ndir\n");

  EXPECT_EQ(restore(true, false), (RemovedCounts{1, 1}));

  EXPECT_EQ(out(), (Lines{
                       "....backing up f.txt to " + run + "/f.txt",
                       "....removed listed file: " + to + "/f.txt",
                       "....backing up dir to " + run + "/dir",
                       "....removed listed dir: " + to + "/dir",
                   }));
  EXPECT_EQ(readFile(run + "/f.txt"), "file");
  EXPECT_EQ(readFile(run + "/dir/x.txt"), "x");
  EXPECT_FALSE(present(to + "/f.txt"));
  EXPECT_FALSE(present(to + "/dir"));
}

TEST_F(AddLogTest, AnItemWhoseSaveOrDeletionFailsIsRetained) {
  const std::string file = to + "/f.txt";
  const std::string dir = to + "/dir";
  const std::string eio = "EIO Input/output error: '";
  const struct {
    const char* name;
    const char* entry;
    bool dobackup;
    Fault fault;
    Lines lines;
  } rows[] = {
      {"file not saved",
       "f.txt",
       true,
       {Call::open, "TO/f.txt"},
       {"....backing up f.txt to " + run + "/f.txt", "....**Error backing up f.txt in " + to,
        "...." + eio + file + "'", "**Error: restore cannot delete file, retained: " + file,
        eio + file + "'"}},
      {"file not deleted",
       "f.txt",
       false,
       {Call::unlink, "TO/f.txt"},
       {"**Error: restore cannot delete file, retained: " + file, eio + file + "'"}},
      {"folder not saved",
       "dir",
       true,
       {Call::open, "TO/dir/x.txt"},
       {"....backing up dir to " + run + "/dir",
        "**Error copying " + dir + "/x.txt to " + run + "/dir/x.txt --skipped",
        eio + dir + "/x.txt'", "....**Error backing up dir in " + to,
        "...." + eio + dir + "/x.txt'", "**Error: restore cannot delete dir, retained: " + dir,
        eio + dir + "/x.txt'"}},
      {"folder not removed",
       "dir",
       false,
       {Call::unlink, "TO/dir/x.txt"},
       {"**Error: restore cannot delete dir, retained: " + dir, eio + dir + "/x.txt'"}},
  };
  writeFile(file, "f");
  writeFile(dir + "/x.txt", "x");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    session = Session{};
    console.out.clear();
    std::filesystem::remove_all(to + "/__bkp__");
    writeLog(std::string(row.entry) + "\n");
    FaultGuard faults({row.fault});
    EXPECT_EQ(restore(row.dobackup, false), (RemovedCounts{0, 0}));
    EXPECT_EQ(out(), row.lines);
    EXPECT_EQ(readFile(file), "f");
    EXPECT_EQ(readFile(dir + "/x.txt"), "x");
  }
}

// A log is data from elsewhere: whatever it says, only items strictly
// inside TO, reached through real folders, outside the backup root and the
// log's own name, are deleted.
TEST_F(AddLogTest, AHostileLogDeletesNothingOutsideWhatItMay) {
  writeFile(tmp / "outside/secret.txt", "secret");
  makeLink(tmp / "outside", to + "/link");
  writeFile(to + "/__bkp__/date230101-time000001/f.txt", "saved");
  writeFile(to + "/__added__.txt", "log");
  writeFile(to + "/a/b.txt", "b");
  writeFile(to + "/a/c.txt", "c");
  writeFile(to + "/keep.txt", "keep");
  const std::string secret = tmp / "outside/secret.txt";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {secret, kNotInside},
      {"../outside/secret.txt", kNotInside},
      {"a/../../outside/secret.txt", kNotInside},
      {"__bkp__/date230101-time000001/f.txt", kReserved},
      {"__bkp__", kReserved},
      {"./__bkp__/", kReserved},
      {"__added__.txt", kReserved},
      {".", kNotInside},
      {"./.", kNotInside},
      {"", kNotInside},
      {"/", kNotInside},
  };
  std::string log;
  for (const auto& [entry, why] : refused) log += entry + "\n";
  log += "   \t\n";            // nothing but blanks: the empty entry
  log += "\\tmp\\x\n";         // absolute once the separators are turned
  log += "link/secret.txt\n";  // through a symlinked folder
  log += "a/c.txt/x\n";        // through a file
  const std::string nul = std::string("keep.txt\0.bak", 13);
  log += nul + "\n";      // a NUL would cut the name to keep.txt
  log += "a//./b.txt\n";  // the one entry acted on
  writeLog(log);

  EXPECT_EQ(restore(true, true), (RemovedCounts{1, 0}));

  Lines expected;
  for (const auto& [entry, why] : refused) expected.insert(expected.end(), {kSkip + entry, why});
  expected.insert(expected.end(), {kSkip, kNotInside, kSkip + "/tmp/x", kNotInside});
  expected.insert(expected.end(), {kSkip + to + "/link/secret.txt", kMissing});
  expected.insert(expected.end(), {kSkip + to + "/a/c.txt/x", kMissing});
  // The shown form quotes the NUL.
  expected.insert(expected.end(), {kSkip + "'keep.txt\\x00.bak'", kNotInside});
  expected.push_back("....backing up all items to " + run);
  expected.push_back("....removed listed file: " + to + "/a/b.txt");
  EXPECT_EQ(out(), expected);
  EXPECT_EQ(readFile(secret), "secret");
  EXPECT_TRUE(present(to + "/link"));
  EXPECT_EQ(readFile(to + "/__bkp__/date230101-time000001/f.txt"), "saved");
  EXPECT_EQ(readFile(to + "/__added__.txt"), "log");
  EXPECT_EQ(readFile(to + "/a/c.txt"), "c");
  EXPECT_EQ(readFile(to + "/keep.txt"), "keep");
}

// A backup root that a save of the rollback itself makes is as much ours as
// one found at its start: reached under another name (a bind mount made
// after the first save), what it holds is kept.
TEST_F(AddLogTest, ABackupRootMadeByTheRollbackItselfIsReservedToo) {
  writeFile(to + "/a.txt", "a");
  makeDirs(to + "/alias");
  makeDirs(tmp / "probe");
  if (testutil::run({"/bin/mount", "--bind", tmp / "probe", to + "/alias"}).status != 0) {
    GTEST_SKIP() << "mount --bind is not available here";
  }
  testutil::run({"/bin/umount", to + "/alias"});
  const std::string saved = "alias/" + std::string(kRunName) + "/a.txt";
  writeLog("a.txt\n" + saved + "\n");
  bool mounted = false;
  {
    // After a.txt is saved, just before it is deleted.
    FaultGuard hook(
        {{Call::unlink, "TO/a.txt", 1, 0, [&] {
            mounted =
                testutil::run({"/bin/mount", "--bind", to + "/__bkp__", to + "/alias"}).status == 0;
          }}});
    const RemovedCounts counts = restore(true, true);
    if (mounted) testutil::run({"/bin/umount", to + "/alias"});
    EXPECT_EQ(counts, (RemovedCounts{1, 0}));
  }
  ASSERT_TRUE(mounted);
  EXPECT_TRUE(present(run + "/a.txt"));
  EXPECT_EQ(out(), (Lines{"....backing up all items to " + run,
                          "....removed listed file: " + to + "/a.txt", kSkip + to + "/" + saved,
                          kReserved}));
}

TEST_F(AddLogTest, NoLogMeansNothingToRemove) {
  EXPECT_EQ(restore(), (RemovedCounts{0, 0}));
  makeDirs(from + "/__added__.txt");
  EXPECT_EQ(restore(), (RemovedCounts{0, 0}));
  EXPECT_EQ(console.out, "");
}

TEST_F(AddLogTest, ALogThatCannotBeOpenedEndsTheRollback) {
  writeFile(to + "/f.txt", "x");
  writeLog("f.txt\n");
  FaultGuard faults({{Call::open, "FROM/__added__.txt", 1, EACCES}});
  EXPECT_EQ(restore(), (RemovedCounts{0, 0}));
  EXPECT_EQ(out(), (Lines{"**Error during prior adds removal",
                          detailOf("EACCES", "Permission denied", from + "/__added__.txt")}));
  EXPECT_TRUE(present(to + "/f.txt"));
}

// A read failure is taken as lasting: reported once, and the rest of the log
// is left; what was read before it was acted on.
TEST_F(AddLogTest, AReadFailureEndsTheLoopAfterOneReport) {
  writeFile(to + "/first.txt", "x");
  writeFile(to + "/third.txt", "x");
  writeLog("first.txt\n" + std::string(100000, 'x') + "\nthird.txt\n");
  FaultGuard faults({{Call::read, "FROM/__added__.txt", 2}});
  EXPECT_EQ(restore(), (RemovedCounts{1, 0}));
  EXPECT_EQ(out(), (Lines{
                       "....removed listed file: " + to + "/first.txt",
                       "**Error: restore cannot read added file name: file retained",
                       detailOf("EIO", "Input/output error", from + "/__added__.txt"),
                   }));
  EXPECT_TRUE(present(to + "/third.txt"));
}

// The log is read in chunks of 64 KiB; here the CR of a CR LF is the last
// byte of the first chunk and its LF the first of the second.
TEST_F(AddLogTest, ALineEndSplitBetweenTwoReadsIsOneLineEnd) {
  std::string log;
  const int count = 1400;
  for (int k = 0; k < count; ++k) {
    std::string name = "item-" + std::to_string(k) + "-";
    name.resize(k == 0 ? 35 : 48, 'n');
    writeFile(to + "/" + name, "x");
    log += name + "\r\n";
  }
  ASSERT_EQ(log.substr(65535, 2), "\r\n");
  writeLog(log);
  EXPECT_EQ(restore(), (RemovedCounts{count, 0}));
  EXPECT_EQ(console.out.find("**Error"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(to));
}

// A line longer than any listed path is skipped as it is read, never held
// whole, and reported; the lines around it are acted on. Lines that run over
// several chunks are read once each, whatever their length.
TEST_F(AddLogTest, ALineLongerThanAnyPathIsSkippedAndReported) {
  for (const char* end : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(end)));
    console.out.clear();
    const std::string near(100000, 'n');  // over a chunk, but a path may be this long
    writeFile(to + "/first.txt", "x");
    writeFile(to + "/last.txt", "x");
    writeLog("first.txt" + std::string(end) + std::string(3 << 20, 'x') + end + near + "/a" + end +
             "last.txt" + end);
    EXPECT_EQ(restore(), (RemovedCounts{2, 0}));
    Lines got = out();
    // The long entry that is read is looked for, and not found.
    std::erase_if(got,
                  [](const std::string& l) { return l.starts_with("--Unicode morph failed"); });
    const Lines expected = {
        "....removed listed file: " + to + "/first.txt",
        "**Error: restore cannot read added file name: file retained",
        "Error line 2 is longer than any listed path (over 1048576 bytes): '" + from +
            "/__added__.txt'",
        kSkip + to + "/" + near + "/a",
        kMissing,
        "....removed listed file: " + to + "/last.txt",
    };
    // Compared without printing the long lines.
    EXPECT_TRUE(got == expected) << got.size() << " lines, the first: " << got.front();
  }
}

TEST_F(AddLogTest, ListedNamesAreFoundInTheirStoredNormalForm) {
  const std::string nfcFolder = "caf\xC3\xA9";      // café, composed
  const std::string nfdName = "Lin\xCC\x83ux.png";  // Liñux.png, decomposed
  const std::string nfcName = "Li\xC3\xB1ux.png";   // Liñux.png, composed
  const std::string stored = to + "/" + nfcFolder + "/" + nfdName;
  for (bool quiet : {true, false}) {
    SCOPED_TRACE(quiet);
    console.out.clear();
    writeFile(stored, "x");
    writeLog(nfcFolder + "/" + nfcName + "\n");
    EXPECT_EQ(restore(false, quiet), (RemovedCounts{1, 0}));
    EXPECT_FALSE(present(stored));
    Lines got = out();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "....removed listed file: " + stored);
    got.pop_back();
    const Lines morphed = {"--Unicode morphed for name: " + nfcName + " in: " + stored};
    if (quiet) {
      EXPECT_EQ(got, Lines{});
    } else {
      EXPECT_EQ(got.back(), morphed.back());
      got.pop_back();
      for (const std::string& line : got) EXPECT_TRUE(line.starts_with("--Path okay: ")) << line;
    }
  }
}

TEST_F(AddLogTest, ARestoreNeverPrunesItsOwnFrom) {
  const std::string bkp = to + "/__bkp__";
  for (int k = 1; k <= 12; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "date230101-time0000%02d", k);
    writeFile(bkp + "/" + name + "/old.txt", "old");
  }
  const std::string source = bkp + "/date230101-time000001";
  writeFile(source + "/__added__.txt", "new.txt\n");
  writeFile(to + "/new.txt", "new");
  MAXBACKUPS = 10;

  EXPECT_EQ(
      removeprioradds(session, bkp + "/./date230101-time000001", to, Backups::on, SaveLines::each),
      (RemovedCounts{1, 0}));

  EXPECT_EQ(out(), (Lines{
                       "....pruning " + bkp + "/date230101-time000003",
                       "....pruning " + bkp + "/date230101-time000002",
                       "....backing up new.txt to " + run + "/new.txt",
                       "....removed listed file: " + to + "/new.txt",
                   }));
  EXPECT_EQ(readFile(source + "/__added__.txt"), "new.txt\n");
  EXPECT_EQ(readFile(run + "/new.txt"), "new");
}

TEST_F(AddLogTest, WindowsNamesLoseTheCharactersWindowsForbids) {
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } rows[] = {
      {"colon in a name", "C:\\TO\\notes:old.txt", "C:\\TO\\notes_old.txt"},
      {"nothing forbidden", "C:\\TO\\plain.txt", "C:\\TO\\plain.txt"},
      {"network share", "\\\\server\\share\\a?b*c", "\\\\server\\share\\a_b_c"},
      {"both separators stay", "C:/TO\\x|y<z>\"q", "C:/TO\\x_y_z__q"},
      {"NUL", std::string("C:\\TO\\nul\0x", 11), "C:\\TO\\nul_x"},
      {"device path", "\\\\?\\C:\\TO\\a:b", "\\\\?\\C:\\TO\\a_b"},
  };
  support::PlatformOverride windows("win32");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    console.out.clear();
    EXPECT_EQ(trymangle(row.before), row.after);
    const Lines expected =
        row.before == row.after
            ? Lines{}
            : Lines{"....--Name mangled: \"" + row.before + "\" => \"" + row.after + "\""};
    EXPECT_EQ(out(), expected);
  }
}

}  // namespace
}  // namespace backup
