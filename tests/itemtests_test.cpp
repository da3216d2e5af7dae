/*
 * Checks the engine's item comparisons: modification time matching, file comparison with optional
 * peeking at contents, and link comparison. PeekTest writes a pair of files with chosen contents
 * and equal times into F and T under a temporary folder, opens both folders and calls comparefiles
 * with their lstat results and a shared RunState, which counts comparisons and records whether any
 * error was reported. FaultGuard makes a chosen call on a chosen path fail, or runs an action at
 * that call, and ConsoleCapture collects what is reported.
 */
#include "engine/itemtests.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/console.h"
#include "support/failure.h"
#include "support/platform.h"
#include "testutil.h"

namespace engine {
namespace {

// A status with only its modification time set, as seconds and nanoseconds.
ItemStatus statAt(long long sec, int nsec) {
  ItemStatus st;
  st.modified = {sec, nsec};
  return st;
}

TEST(ModtimematchTest, TruncatesThenAllowsTwoSeconds) {
  struct Row {
    const char* name;
    long long s1;
    int n1;
    long long s2;
    int n2;
    bool match;
  };
  // Both times are truncated to whole seconds, then may differ by at most 2: 100.9 and 102.0
  // become 100 and 102, which match, while 103.0 gives a gap of 3 either way round.
  const Row rows[] = {
      {"100.9 vs 102.0", 100, 900000000, 102, 0, true},
      {"100.0 vs 102.99", 100, 0, 102, 990000000, true},
      {"100.9 vs 103.0", 100, 900000000, 103, 0, false},
      {"103.0 vs 100.9", 103, 0, 100, 900000000, false},
      {"equal", 5, 0, 5, 0, true},
      // -1.5 s is stored as -2 s + 0.5 s and truncates toward zero to -1.
      {"-1.5 vs 1.0", -2, 500000000, 1, 0, true},
      {"-2.5 vs 1.0", -3, 500000000, 1, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(modtimematch(statAt(row.s1, row.n1), statAt(row.s2, row.n2)), row.match);
  }
}

class PeekTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::makeDirs(tmp / "F");
    testutil::makeDirs(tmp / "T");
  }
  // Compares FROM/name and TO/name as the walk would: the why-code, or "".
  std::string why(const std::string& a, const std::string& b, bool dopeek) {
    testutil::writeFile(tmp / "F/f", a);
    testutil::writeFile(tmp / "T/f", b);
    // Equal times leave only size and contents to tell the pair apart.
    testutil::setMtime(tmp / "F/f", 1000);
    testutil::setMtime(tmp / "T/f", 1000);
    support::fs::Dir from = support::fs::openDir(tmp / "F");
    support::fs::Dir to = support::fs::openDir(tmp / "T");
    return std::string(comparefiles("f", "f", from, to, support::fs::lstatAt(from, "f"),
                                    support::fs::lstatAt(to, "f"), state, dopeek));
  }
  testutil::TempDir tmp;
  RunState state;  // what the comparisons counted and reported
};

TEST_F(PeekTest, PeekedWindows) {
  const std::string base(100, 'x');
  auto changed = [&](size_t at) {
    std::string s = base;
    s[at] = 'y';
    return s;
  };
  struct Row {
    const char* name;
    std::string a, b;
    bool dopeek;
    const char* why;
  };
  const std::string fifteen = "abcdefghijklmno";
  std::string middle = fifteen;
  middle[7] = '!';
  std::string seventh = fifteen;
  seventh[6] = '!';
  std::string eighth = fifteen;
  eighth[8] = '!';
  // With 100-byte files the peek reads the first and last ten bytes: a change at byte 3 is
  // startbytes, at 90 or 95 stopbytes, and at 10 to 89 unseen. For 15 bytes the windows are bytes
  // 0 to 6 and 8 to 14, so byte 7 is unread, and one-byte files that differ still match.
  const Row rows[] = {
      {"byte 95 without peek", base, changed(95), false, ""},
      {"byte 95 with peek", base, changed(95), true, "stopbytes"},
      {"byte 3 with peek", base, changed(3), true, "startbytes"},
      {"bytes 10 to 89 are never read", base, changed(10), true, ""},
      {"byte 89", base, changed(89), true, ""},
      {"byte 90", base, changed(90), true, "stopbytes"},
      {"one byte files", "a", "b", true, ""},
      {"empty files", "", "", true, ""},
      {"15 bytes, middle unread", fifteen, middle, true, ""},
      {"15 bytes, byte 6", fifteen, seventh, true, "startbytes"},
      {"15 bytes, byte 8", fifteen, eighth, true, "stopbytes"},
      {"sizes differ", "abc", "abcd", false, "filesize"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(why(row.a, row.b, row.dopeek), row.why);
  }
  // Every row counts as one file comparison, the sizes-differ row included.
  EXPECT_EQ(state.countcompare.files, 12);
}

// A file that cannot be peeked at fails that pair only: it is reported, the
// pair gets no record (so nothing replaces it), and the walk goes on. A file
// swapped for a named pipe between its status read and its open is refused
// at once: the open neither waits for a writer nor reads the pipe.
TEST_F(PeekTest, AFileThatCannotBePeekedAtFailsThatPairOnly) {
  // Replaces T/f with a named pipe; the fault runs it at the open instead of failing the call.
  const auto swap = [this] {
    ASSERT_EQ(::unlink((tmp / "T/f").c_str()), 0);
    testutil::makeFifo(tmp / "T/f");
  };
  const struct {
    const char* name;
    support::fs::Fault fault;
    std::string detail;
  } rows[] = {
      {"cannot be opened",
       {support::fs::Call::open, "T/f", 1, EACCES},
       "EACCES Permission denied: '" + tmp / "T/f" + "'"},
      {"cannot be read",
       {support::fs::Call::read, "F/f", 1, EIO},
       "EIO Input/output error: '" + tmp / "F/f" + "'"},
      {"swapped for a pipe",
       {support::fs::Call::open, "T/f", 1, 0, swap},
       "Error Not a regular file: '" + tmp / "T/f" + "'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh state for each row, so the counts and the error flag are that row's alone.
    state = RunState{};
    support::ConsoleCapture cap;
    std::string found;
    {
      support::fs::FaultGuard fault({row.fault});
      found = why("same", "same", true);
    }
    // A failed peek returns no why-code, like a match, but sets the error flag so the run is known
    // to have had a problem.
    EXPECT_EQ(found, "");
    EXPECT_EQ(cap.out, "**Error peeking at file contents: skipped " + tmp / "F/f" + "\n" +
                           row.detail + "\n");
    EXPECT_TRUE(state.anyErrorsReported);
    EXPECT_EQ(state.countcompare.files, 1);
  }
}

TEST_F(PeekTest, UnreadableLinkIsReportedAndSkipped) {
  testutil::makeLink("target", tmp / "F/l");
  testutil::makeLink("target", tmp / "T/l");
  testutil::setMtime(tmp / "F/l", 1000, 0, true);
  testutil::setMtime(tmp / "T/l", 1000, 0, true);
  support::fs::Dir from = support::fs::openDir(tmp / "F");
  support::fs::Dir to = support::fs::openDir(tmp / "T");
  // readlink on F/l fails with EIO; the pair is reported as an unreadable link, returns no
  // why-code, and is still counted.
  support::fs::FaultGuard fault({{support::fs::Call::readlink, "F/l", 1, EIO}});
  support::ConsoleCapture cap;
  EXPECT_EQ(comparelinks("l", "l", from, to, support::fs::lstatAt(from, "l"),
                         support::fs::lstatAt(to, "l"), state),
            "");
  EXPECT_EQ(cap.out, "Unreadable link skipped: " + tmp / "T/l" + "\n");
  EXPECT_EQ(state.countcompare.symlinks, 1);
}

TEST_F(PeekTest, LinkTimesAreIgnoredOnWindowsOnly) {
  testutil::makeLink("same", tmp / "F/l");
  testutil::makeLink("same", tmp / "T/l");
  testutil::setMtime(tmp / "F/l", 1000, 0, true);
  // The times are ten seconds apart, beyond the two-second allowance, so off Windows the links
  // differ by modtime.
  testutil::setMtime(tmp / "T/l", 1010, 0, true);
  support::fs::Dir from = support::fs::openDir(tmp / "F");
  support::fs::Dir to = support::fs::openDir(tmp / "T");
  const ItemStatus sf = support::fs::lstatAt(from, "l");
  const ItemStatus st = support::fs::lstatAt(to, "l");
  EXPECT_EQ(comparelinks("l", "l", from, to, sf, st, state), "modtime");
  // Under Windows the same pair matches, since link times are not compared there.
  support::PlatformOverride windows("win32");
  EXPECT_EQ(comparelinks("l", "l", from, to, sf, st, state), "");
}

}  // namespace
}  // namespace engine
