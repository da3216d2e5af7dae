// End-to-end runs of tarvex as a user at a terminal sees them: the status
// line on standard error while the changes go on, and a run stopped by
// Ctrl-C or SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "support/textform.h"
#include "testutil.h"

namespace {

using testutil::makeDirs;
using testutil::writeFile;

// A running tarvex with its three standard streams in the test's hands:
// standard input and output on pipes, standard error on a pipe or on a
// pseudo-terminal `columns` wide.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& cwd, int columns) {
    int inPipe[2], outPipe[2], errEnds[2] = {-1, -1};
    EXPECT_EQ(::pipe2(inPipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
    if (columns > 0) {
      struct winsize size {};
      size.ws_col = static_cast<unsigned short>(columns);
      size.ws_row = 24;
      EXPECT_EQ(::openpty(&errEnds[0], &errEnds[1], nullptr, nullptr, &size), 0);
      ::fcntl(errEnds[0], F_SETFD, FD_CLOEXEC);
      ::fcntl(errEnds[1], F_SETFD, FD_CLOEXEC);
      struct termios raw {};
      ::tcgetattr(errEnds[1], &raw);
      ::cfmakeraw(&raw);
      ::tcsetattr(errEnds[1], TCSANOW, &raw);
    } else {
      EXPECT_EQ(::pipe2(errEnds, O_CLOEXEC), 0);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(inPipe[0], 0);
      ::dup2(outPipe[1], 1);
      ::dup2(errEnds[1], 2);
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      std::vector<std::string> argv{TARVEX_BIN};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> ptrs;
      for (std::string& a : argv) ptrs.push_back(a.data());
      ptrs.push_back(nullptr);
      ::execv(ptrs[0], ptrs.data());
      ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errEnds[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    err_ = errEnds[0];
  }
  ~Child() {
    for (const int fd : {in_, out_, err_}) {
      if (fd >= 0) ::close(fd);
    }
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Reads both outputs until standard output ends with `text` written since
  // the last call (true), or until both have ended (false).
  bool readUntil(const std::string& text) {
    const auto found = [&] {
      if (text.empty() || out.size() <= mark_ || !out.ends_with(text)) return false;
      mark_ = out.size();
      return true;
    };
    while (out_ >= 0 || err_ >= 0) {
      if (found()) return true;
      struct pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      if (::poll(fds, 2, 60000) <= 0) {
        ADD_FAILURE() << "no output for a minute; so far:\n" << out;
        return false;
      }
      for (int k = 0; k < 2; ++k) {
        if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[65536];
        const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
        int& fd = k == 0 ? out_ : err_;
        if (n <= 0) {  // a terminal gives EIO once the program has closed it
          ::close(fd);
          fd = -1;
        } else {
          (k == 0 ? out : err).append(buf, static_cast<size_t>(n));
        }
      }
    }
    return found();
  }

  void answer(const std::string& line) {
    EXPECT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  void signal(int sig) { ::kill(pid_, sig); }

  // Reads to the end and waits: the exit status, or 128 + the signal.
  int finish() {
    readUntil("");
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

  std::string out;
  std::string err;

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  int status_ = -1;
  size_t mark_ = 0;  // how much of the output the last readUntil took
};

// FROM with a changed file, a new folder of files and a large new file; TO
// with the old file and an item to delete.
void makeTrees(const std::string& root) {
  std::filesystem::remove_all(root + "/F");
  std::filesystem::remove_all(root + "/T");
  writeFile(root + "/F/changed.txt", "new");
  for (int k = 0; k < 30; ++k) writeFile(root + "/F/album/" + std::to_string(k) + ".jpg", "jpg");
  writeFile(root + "/F/big.bin", std::string(3000000, 'b'));
  writeFile(root + "/T/changed.txt", "old text");
  testutil::setMtime(root + "/T/changed.txt", 1000000000);
  writeFile(root + "/T/gone.txt", "");
}

size_t columnsOf(const std::string& text) {
  size_t n = 0;
  for (size_t pos = 0; pos < text.size(); pos += support::decodeAt(text, pos).bytes) ++n;
  return n;
}

// On a terminal the status line is drawn on standard error and erased again
// before every ordinary line and at the end; standard output is the same
// byte for byte as without a terminal, and without a terminal standard error
// stays empty.
TEST(E2eTerminalTest, TheStatusLineIsOnlyOnATerminalAndLeavesTheOutputAlone) {
  testutil::TempDir tmp;
  const std::vector<std::string> args = {"F", "T", "-auto", "-backup"};
  makeTrees(tmp.path());
  Child plain(args, tmp.path(), 0);
  EXPECT_EQ(plain.finish(), 0) << plain.out << plain.err;
  EXPECT_EQ(plain.err, "");
  const auto bkp = e2e::listing(tmp / "T/__bkp__");

  makeTrees(tmp.path());
  constexpr int kColumns = 50;
  Child watched(args, tmp.path(), kColumns);
  EXPECT_EQ(watched.finish(), 0) << watched.out << watched.err;
  // The run folder's name is the time of the run.
  std::string expected = plain.out;
  const auto bkp2 = e2e::listing(tmp / "T/__bkp__");
  ASSERT_EQ(bkp.size(), 1u);
  ASSERT_EQ(bkp2.size(), 1u);
  for (size_t at = 0; (at = expected.find(bkp[0], at)) != std::string::npos; at += bkp2[0].size()) {
    expected.replace(at, bkp[0].size(), bkp2[0]);
  }
  EXPECT_EQ(e2e::maskedLines(watched.out), e2e::maskedLines(expected));

  // Standard error holds drawn lines and erasures, nothing else: each piece
  // begins with a carriage return and ends with an erase to the line's end.
  const std::string& err = watched.err;
  ASSERT_TRUE(err.starts_with("\r")) << err;
  EXPECT_TRUE(err.ends_with("\r\x1b[K")) << "not erased at the end";
  size_t drawn = 0;
  for (size_t at = 0; at < err.size();) {
    const size_t end = err.find("\x1b[K", at);
    ASSERT_NE(end, std::string::npos) << err.substr(at);
    ASSERT_EQ(err[at], '\r');
    const std::string line = err.substr(at + 1, end - at - 1);
    EXPECT_LT(columnsOf(line), static_cast<size_t>(kColumns)) << line;
    if (!line.empty()) {
      ++drawn;
      EXPECT_NE(line.find(" items"), std::string::npos) << line;
    }
    at = end + 3;
  }
  // The first item is drawn at once, none of the four (changed.txt, gone.txt,
  // album, big.bin) done yet.
  EXPECT_GE(drawn, 1u);
  EXPECT_TRUE(err.starts_with("\r0/4 items  ")) << err;
}

// Ctrl-C while a question waits, and SIGTERM after a change: the run ends by
// the signal, and one line on standard error says how to finish the run or
// undo it; the command it names undoes it.
TEST(E2eTerminalTest, AnInterruptedRunSaysHowToFinishOrUndoIt) {
  testutil::TempDir tmp;
  writeFile(tmp / "F/a.txt", "a");
  writeFile(tmp / "F/b.txt", "b");
  makeDirs(tmp / "T");
  {
    Child run({"F", "T", "-backup"}, tmp.path(), 0);
    ASSERT_TRUE(run.readUntil("copy to TO tree?"));
    run.signal(SIGINT);
    EXPECT_EQ(run.finish(), 128 + SIGINT);
    EXPECT_EQ(run.err,
              "**Run interrupted by SIGINT: To finish the run, run the same command again. It "
              "had saved and added nothing yet, so it has nothing to undo.\n");
    EXPECT_EQ(e2e::listing(tmp / "T"), std::vector<std::string>{});
  }
  Child run({"F", "T", "-backup"}, tmp.path(), 0);
  ASSERT_TRUE(run.readUntil("copy to TO tree?"));
  run.answer("y\n");
  ASSERT_TRUE(run.readUntil("copy to TO tree?"));
  run.signal(SIGTERM);
  EXPECT_EQ(run.finish(), 128 + SIGTERM);
  const std::vector<std::string> folders = e2e::listing(tmp / "T/__bkp__");
  ASSERT_EQ(folders.size(), 1u);
  const std::string undo = "tarvex T/__bkp__/" + folders[0] + " T -restore -auto";
  EXPECT_EQ(
      run.err,
      "**Run interrupted by SIGTERM: TO may be partly updated. To finish the run, run the same "
      "command again; to undo it, run: " +
          undo + "\n");
  EXPECT_EQ(e2e::listing(tmp / "T").size(), 2u);  // one file and __bkp__
  const auto restore =
      e2e::tarvex({"T/__bkp__/" + folders[0], "T", "-restore", "-auto"}, tmp.path());
  EXPECT_EQ(restore.status, 0) << restore.out;
  EXPECT_EQ(e2e::listing(tmp / "T"), std::vector<std::string>{"__bkp__"});
}

}  // namespace
