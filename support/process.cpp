#include "support/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace support {

Child::Child(pid_t pid, fs::Fd output, fs::Fd errors) : pid_(pid) {
  output_.fd = std::move(output);
  errors_.fd = std::move(errors);
  errors_.stream = Stream::err;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_(std::move(other.output_)),
      errors_(std::move(other.errors_)),
      ready_(std::move(other.ready_)),
      startError_(other.startError_) {}

Child::~Child() {
  if (running()) wait();
}

// Moves the whole lines of `pipe` to the ready ones; at its end, the rest too.
void Child::take(Pipe& pipe, bool ended) {
  size_t start = 0;
  for (size_t end; (end = pipe.pending.find('\n', start)) != std::string::npos; start = end + 1) {
    ready_.emplace_back(pipe.stream, pipe.pending.substr(start, end + 1 - start));
  }
  pipe.pending.erase(0, start);
  if (ended) {
    if (!pipe.pending.empty()) ready_.emplace_back(pipe.stream, std::move(pipe.pending));
    pipe.pending.clear();
    pipe.fd = fs::Fd();
  }
}

std::optional<std::string> Child::readLine(Stream* from) {
  while (ready_.empty()) {
    Pipe* open[2];
    struct pollfd fds[2];
    nfds_t count = 0;
    for (Pipe* pipe : {&output_, &errors_}) {
      if (pipe->fd.get() < 0) continue;
      open[count] = pipe;
      fds[count++] = {pipe->fd.get(), POLLIN, 0};
    }
    if (count == 0) return std::nullopt;
    if (count > 1 && ::poll(fds, count, -1) < 0) continue;  // EINTR
    for (nfds_t k = 0; k < count; ++k) {
      if (count > 1 && fds[k].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) open[k]->pending.append(buf, static_cast<size_t>(n));
      take(*open[k], n <= 0);
    }
  }
  if (from) *from = ready_.front().first;
  std::string line = std::move(ready_.front().second);
  ready_.pop_front();
  return line;
}

void Child::terminate() {
  if (running()) ::kill(pid_, SIGTERM);
}

int Child::wait(int* signal) {
  output_.fd = fs::Fd();
  errors_.fd = fs::Fd();
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (signal) *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

// A pipe whose two ends close on exec; the child gets one by dup2.
bool makePipe(fs::Fd& readEnd, fs::Fd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd = fs::Fd(fds[0]);
  writeEnd = fs::Fd(fds[1]);
  return true;
}

}  // namespace

Child startChild(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) return Child(ENOENT);
  fs::Fd outRead, outWrite, errRead, errWrite;
  if (options.output == ChildOutput::pipe && !makePipe(outRead, outWrite)) return Child(errno);
  if (options.errors == ChildErrors::piped && !makePipe(errRead, errWrite)) return Child(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.output == ChildOutput::pipe) {
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
  }
  if (options.errors == ChildErrors::joined && options.output == ChildOutput::pipe) {
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDERR_FILENO);
  } else if (options.errors == ChildErrors::piped) {
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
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
  return Child(pid, std::move(outRead), std::move(errRead));
}

}  // namespace support
