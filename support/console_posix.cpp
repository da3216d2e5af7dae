// The console's POSIX body: descriptors 0, 1 and 2.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "support/console_system.h"

namespace support::consolesystem {

int writeAll(Stream stream, std::string_view text) noexcept {
  const int fd = stream == Stream::err ? STDERR_FILENO : STDOUT_FILENO;
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // Waits with no timeout until the descriptor can take more, then retries the same remaining
    // text.
    if (n < 0 && errno == EAGAIN) {  // a descriptor made non-blocking by another program
      struct pollfd ready = {fd, POLLOUT, 0};
      ::poll(&ready, 1, -1);
      continue;
    }
    if (n < 0) return errno;
    // A write of zero bytes on a non-empty text is reported as EIO, so the loop cannot spin.
    if (n == 0) return EIO;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

std::optional<std::string> readLine() {
  std::string line;
  char c;
  for (;;) {
    // Reads one byte at a time, so nothing past the line feed is taken from standard input.
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // At end of input or on a read error, a partial last line is still given. An empty remainder,
    // as after a final line feed, gives nothing.
    if (n <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') return line;
    line += c;
  }
}

bool interactive() {
  return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
}

bool isTerminal(Stream stream) {
  return ::isatty(stream == Stream::err ? STDERR_FILENO : STDOUT_FILENO) == 1;
}

size_t terminalWidth() {
  struct winsize ws {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

void ignoreBrokenPipe() {
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace support::consolesystem
