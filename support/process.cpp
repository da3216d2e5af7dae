#include "support/process.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace support {

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_(std::move(other.output_)),
      pending_(std::move(other.pending_)),
      taken_(other.taken_),
      ended_(other.ended_),
      startError_(other.startError_) {}

Child::~Child() {
  if (running()) wait();
}

std::optional<std::string> Child::readLine() {
  for (;;) {
    const size_t end = pending_.find('\n', taken_);
    if (end != std::string::npos) {
      std::string line = pending_.substr(taken_, end + 1 - taken_);
      taken_ = end + 1;
      return line;
    }
    // What is left moves to the front once, not after every line: a read
    // brings many lines.
    pending_.erase(0, taken_);
    taken_ = 0;
    if (ended_) {
      if (pending_.empty()) return std::nullopt;
      return std::exchange(pending_, std::string());
    }
    char buf[65536];
    const ssize_t n = ::read(output_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended_ = true;
    } else {
      pending_.append(buf, static_cast<size_t>(n));
    }
  }
}

int Child::wait(int* signal) {
  output_ = fs::Fd();
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (signal) *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Child startChild(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) return Child(ENOENT);
  fs::Fd readEnd;
  fs::Fd writeEnd;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.output == ChildOutput::pipe) {
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) {
      const int err = errno;
      posix_spawn_file_actions_destroy(&actions);
      return Child(err);
    }
    readEnd = fs::Fd(pipefd[0]);
    writeEnd = fs::Fd(pipefd[1]);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    if (options.joinStderr) {
      posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
    }
  }
  // Descriptors that a library opened without close-on-exec (the toolkit's
  // own pipes) would otherwise live on in the child and in whatever it
  // starts, holding pipes open and files busy.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Child(rc);
  return Child(pid, std::move(readEnd));
}

}  // namespace support
