/*
 * Implements the test helpers: a temporary folder's lifetime, file makers and readers over raw
 * system calls, a program runner and a btrfs loop mount built on that runner. Every helper that
 * fails throws std::runtime_error through check(), which reads errno, so it has to run right after
 * the failing call. run() starts the program with posix_spawn on three pipes, then feeds standard
 * input and drains standard output and error through a single poll loop until both outputs close.
 * ReflinkMount calls run() for mkfs.btrfs and mount, and leaves why_ empty only when every step
 * worked.
 */
#include "testutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace testutil {
namespace {

// Turns a false result into an exception that carries errno's text, so it must come before any
// other call can change errno.
void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Gives the text before the last slash: "a/b/c" gives "a/b", while "name" and "/x" give an empty
// string, for which writeFile makes no folder.
std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// Uses TMPDIR when it is set and not empty, and /tmp otherwise; mkdtemp fills in the six X's in
// place, so pattern then holds the folder it created.
TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarvex-test.XXXXXX";
  check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  path_ = pattern;
}

// HasFailure covers the test now running, so a failed test keeps its data. Owner rights are added
// back to the top folder before removal, and errors go into ec, so the destructor never throws.
TempDir::~TempDir() {
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "Test data has been left in %s\n", path_.c_str());
    return;
  }
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void makeDirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) throw std::runtime_error("create_directories " + path + ": " + ec.message());
}

// O_TRUNC replaces an existing file; the loop repeats because write may take only part of the
// content in one call.
void writeFile(const std::string& path, const std::string& content) {
  const std::string parent = parentOf(path);
  if (!parent.empty()) makeDirs(parent);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  check(fd >= 0, "open " + path);
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    check(n > 0, "write " + path);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

void makeLink(const std::string& target, const std::string& path) {
  check(::symlink(target.c_str(), path.c_str()) == 0, "symlink " + path);
}

void makeFifo(const std::string& path) {
  check(::mkfifo(path.c_str(), 0644) == 0, "mkfifo " + path);
}

// Both entries of times get the same value, so the access time changes along with the modification
// time.
void setMtime(const std::string& path, time_t sec, long nsec, bool nofollow) {
  const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  check(::utimensat(AT_FDCWD, path.c_str(), times, nofollow ? AT_SYMLINK_NOFOLLOW : 0) == 0,
        "utimensat " + path);
}

// Reads in 64 KiB pieces until read returns zero or less.
std::string readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  check(fd >= 0, "open " + path);
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// lstat does not follow links, which is why a dangling symlink counts as present.
bool present(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// "a\n\nb\n" gives {"a", "", "b"}: a final line end adds no empty line, and empty text gives no
// lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// All three pipes are O_CLOEXEC; adddup2 clears that flag on the child's 0, 1 and 2, so the child
// keeps only those three ends.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  int in[2], out[2], err[2];
  check(::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0,
        "pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (options.outputFile.empty()) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    // The file is opened in the child without O_CREAT, so it must already exist. The out pipe is
    // still drained, and it reports end of file at once because only the parent's closed write end
    // ever held it.
    posix_spawn_file_actions_addopen(&actions, 1, options.outputFile.c_str(), O_WRONLY, 0);
  }
  // Shrinks the pipe to 4096 bytes so the program blocks soon after the reader stops.
  if (!options.closeOutputAt.empty()) ::fcntl(out[0], F_SETPIPE_SZ, 4096);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The extra entries replace inherited ones of the same name.
  std::vector<std::string> envStrings;
  // The name keeps its '=', so an extra "PATH=..." replaces "PATH=" but not "PATHX=". An inherited
  // entry without '=' gets an empty name, which every extra matches, so it is dropped whenever
  // extras are given.
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& extra : options.env) replaced = replaced || extra.starts_with(name);
    if (!replaced) envStrings.push_back(entry);
  }
  for (const std::string& e : options.env) envStrings.push_back(e);
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid;
  // args[0] is used as a path with no PATH search; posix_spawn returns its error code rather than
  // setting errno, hence the copy into errno before check.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  // The parent closes the child's ends; its own copies of out[1] and err[1] would otherwise keep
  // the pipes open, and the loop below would never see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    errno = rc;
    check(false, "posix_spawn " + argv[0]);
  }
  // Feed the input, then drain both outputs until they close.
  size_t fed = 0;
  // With no input, standard input is closed at once so the child reads end of file, and in[1] = -1
  // leaves the third pollfd out of poll.
  if (options.input.empty()) {
    ::close(in[1]);
    in[1] = -1;
  }
  RunResult result;
  struct pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
  // Counts only the two output pipes; the loop ends when both are closed, even if input is still
  // pending, which is why in[1] is closed again after it.
  int open = 2;
  while (open > 0) {
    ::poll(fds, in[1] >= 0 ? 3 : 2, -1);
    for (int k = 0; k < 2; ++k) {
      // POLLHUP is taken too, so that a closed pipe is read, returns zero and is closed.
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP))) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n > 0) (k == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      // The "\n" prefixes make the text match only at the start of a line: with "x", the output
      // "ax\nxb" stops at its second line. The line does not need to be complete.
      const bool stopReading =
          k == 0 && !options.closeOutputAt.empty() &&
          ("\n" + result.out).find("\n" + options.closeOutputAt) != std::string::npos;
      if (n <= 0 || stopReading) {
        ::close(fds[k].fd);
        fds[k].fd = -1;
        --open;
      }
    }
    // POLLERR and POLLHUP are taken too, so a child that stops reading makes the write fail and
    // the input close, instead of the loop waiting on it.
    if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(in[1], options.input.data() + fed, options.input.size() - fed);
      if (n > 0) fed += static_cast<size_t>(n);
      if (n <= 0 || fed == options.input.size()) {
        ::close(in[1]);
        in[1] = -1;
      }
    }
  }
  if (in[1] >= 0) ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal maps to 128 plus its number, so a child killed by SIGPIPE (13) reports 141.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Each failing step sets why_ and returns, leaving mounted() false and nothing mounted.
ReflinkMount::ReflinkMount(const std::string& path) : path_(path), image_(path + ".img") {
  if (::geteuid() != 0) {
    why_ = "mounting needs root";
    return;
  }
  std::string mkfs;
  for (const char* candidate : {"/usr/sbin/mkfs.btrfs", "/sbin/mkfs.btrfs"}) {
    if (::access(candidate, X_OK) == 0) {
      mkfs = candidate;
      break;
    }
  }
  if (mkfs.empty()) {
    why_ = "no mkfs.btrfs (btrfs-progs) here";
    return;
  }
  makeDirs(path_);
  const int fd = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // btrfs takes no less than about 114 MiB; the file has holes, not data.
  const bool sized = fd >= 0 && ::ftruncate(fd, 160 << 20) == 0;
  if (fd >= 0) ::close(fd);
  if (!sized) {
    why_ = "cannot make the image file";
    return;
  }
  const RunResult made = run({mkfs, "-q", image_});
  if (made.status != 0) {
    why_ = "mkfs.btrfs failed: " + made.err;
    return;
  }
  const RunResult mount = run({"/bin/mount", "-o", "loop", image_, path_});
  if (mount.status != 0) why_ = "no loop mount here: " + mount.err;
}

// Unmounts only after a successful mount; the image is unlinked in every case, and the mount
// folder stays for its TempDir to remove.
ReflinkMount::~ReflinkMount() {
  if (mounted()) run({"/bin/umount", path_});
  ::unlink(image_.c_str());
}

}  // namespace testutil
