// Child programs on POSIX: posix_spawnp, pipes, poll, waitpid.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include "support/process.h"

extern char** environ;

namespace support {

void PipeEnd::reset() {
  if (raw_ >= 0) ::close(static_cast<int>(release()));
}

// Reads what one of the `count` open pipes holds, waiting until one does,
// and takes its whole lines.
void Child::readSome(Pipe* const* open, size_t count) {
  struct pollfd fds[2];
  for (size_t k = 0; k < count; ++k) fds[k] = {static_cast<int>(open[k]->fd.get()), POLLIN, 0};
  if (count > 1 && ::poll(fds, static_cast<nfds_t>(count), -1) < 0) return;  // EINTR
  for (size_t k = 0; k < count; ++k) {
    if (count > 1 && fds[k].revents == 0) continue;
    char buf[65536];
    const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) open[k]->pending.append(buf, static_cast<size_t>(n));
    take(*open[k], n <= 0);
  }
}

void Child::terminate() {
  if (running()) ::kill(static_cast<pid_t>(process_), SIGTERM);
}

int Child::wait(int* signal) {
  output_.fd.reset();
  errors_.fd.reset();
  int status = 0;
  while (::waitpid(static_cast<pid_t>(process_), &status, 0) < 0 && errno == EINTR) {
  }
  process_ = -1;
  if (signal) *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

// A pipe whose two ends close on exec; the child gets one by dup2.
bool makePipe(PipeEnd& readEnd, PipeEnd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd = PipeEnd(fds[0]);
  writeEnd = PipeEnd(fds[1]);
  return true;
}

}  // namespace

Child startChild(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) return Child(ENOENT);
  PipeEnd outRead, outWrite, errRead, errWrite;
  const bool piped = options.output == ChildOutput::pipe;
  if (piped && !makePipe(outRead, outWrite)) return Child(errno);
  if (options.errors == ChildErrors::piped && !makePipe(errRead, errWrite)) return Child(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input == ChildInput::none) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  const int out = static_cast<int>(outWrite.get());
  if (piped) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (options.errors == ChildErrors::joined && piped) {
    posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO);
  } else if (options.errors == ChildErrors::piped) {
    posix_spawn_file_actions_adddup2(&actions, static_cast<int>(errWrite.get()), STDERR_FILENO);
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

void fillStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // The lowest free number is taken: this one, the lower ones being open.
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF)
      ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
}

std::optional<std::string> environmentValue(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void setEnvironmentValue(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::optional<std::string> signalName(int signal) {
#ifdef __GLIBC__
  const char* name = ::sigabbrev_np(signal);
#else
  const char* name = signal > 0 && signal < NSIG ? ::sys_signame[signal] : nullptr;
#endif
  return name ? std::optional<std::string>(name) : std::nullopt;
}

std::optional<std::string> shellOpen(const std::string&) {
  return std::string(::strerror(ENOSYS));
}

}  // namespace support
