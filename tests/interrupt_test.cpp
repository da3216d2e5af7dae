#include "support/interrupt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "testutil.h"

namespace support::interrupt {
namespace {

TEST(InterruptTest, ShellWordsCopyAsOneWord) {
  const std::pair<const char*, const char*> rows[] = {
      {"T/__bkp__/date240101-time120000", "T/__bkp__/date240101-time120000"},
      {"/mnt/drive-1/a_b+c,d:e@f%g=h", "/mnt/drive-1/a_b+c,d:e@f%g=h"},
      {"My Files", "'My Files'"},
      {"it's", "'it'\\''s'"},
      {"$HOME;rm *", "'$HOME;rm *'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
      {"", "''"},
      // No terminal gets a control character: the quoted form instead.
      {"a\nb", "'a\\nb'"},
      {"a\x1b[2Jb", "'a\\x1b[2Jb'"},
  };
  for (const auto& [text, word] : rows) EXPECT_EQ(shellWord(text), word) << text;
}

TEST(InterruptTest, TheAdviceFollowsTheRun) {
  {
    Scope scope("T", false);
    EXPECT_EQ(adviceForTests(),
              "TO may be partly updated. To finish the run, run the same command again (a run "
              "without -backup cannot be undone).\n");
  }
  noteRunFolder("ignored outside a scope");
  Scope scope("My TO", true);
  EXPECT_EQ(adviceForTests(),
            "To finish the run, run the same command again. It had saved and added nothing yet, "
            "so it has nothing to undo.\n");
  noteRunFolder("My TO/__bkp__/date240101-time120000");
  EXPECT_EQ(adviceForTests(),
            "TO may be partly updated. To finish the run, run the same command again; to undo it, "
            "run: tarvex 'My TO/__bkp__/date240101-time120000' 'My TO' -restore -auto\n");
}

struct Ended {
  int signal = 0;  // the signal that ended the child, 0 when it exited
  std::string err;
};

// Runs `body` in a child whose standard error goes to a file, and tells how
// it ended.
template <typename Body>
Ended inChild(const testutil::TempDir& tmp, Body body) {
  const std::string errFile = tmp / "stderr";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    body();
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return {WIFSIGNALED(status) ? WTERMSIG(status) : 0, testutil::readFile(errFile)};
}

// The signal removes the temporaries held, and only those, says how to go
// on, and ends the program by itself, as it did without the handler.
TEST(InterruptTest, ASignalRemovesTheTemporariesHeldThenEndsTheProgram) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    testutil::TempDir tmp;
    testutil::writeFile(tmp / "T/.tarvex-copy-aaaaaa", "half");
    testutil::writeFile(tmp / "T/.tarvex-copy-bbbbbb", "done, renamed since");
    testutil::writeFile(tmp / "T/kept.txt", "");
    const int dir = ::open((tmp / "T").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    const Ended ended = inChild(tmp, [&] {
      const Scope scope("T", true);
      noteRunFolder("T/__bkp__/date240101-time120000");
      holdTemp(dir, ".tarvex-copy-aaaaaa");
      releaseTemp(holdTemp(dir, ".tarvex-copy-bbbbbb"));
      ::raise(sig);
    });
    ::close(dir);
    EXPECT_EQ(ended.signal, sig);
    const char* name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
    EXPECT_EQ(ended.err, std::string("**Run interrupted by ") + name +
                             ": TO may be partly updated. To finish the run, run the same command "
                             "again; to undo it, run: tarvex T/__bkp__/date240101-time120000 T "
                             "-restore -auto\n");
    EXPECT_FALSE(testutil::present(tmp / "T/.tarvex-copy-aaaaaa"));
    EXPECT_TRUE(testutil::present(tmp / "T/.tarvex-copy-bbbbbb"));
    EXPECT_TRUE(testutil::present(tmp / "T/kept.txt"));
  }
}

// Once the scope has ended, the signals have their former action again.
TEST(InterruptTest, OutsideAScopeASignalDoesAsBefore) {
  testutil::TempDir tmp;
  const Ended ended = inChild(tmp, [] {
    { const Scope scope("T", false); }
    ::raise(SIGTERM);
  });
  EXPECT_EQ(ended.signal, SIGTERM);
  EXPECT_EQ(ended.err, "");
}

}  // namespace
}  // namespace support::interrupt
