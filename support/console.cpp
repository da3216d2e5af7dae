#include "support/console.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <utility>

#include "support/platform.h"
#include "support/statusline.h"
#include "support/textform.h"

namespace support {
namespace {

bool _printredefined = false;
ConsoleCapture* capture = nullptr;
bool errorLine = false;
int outError = 0;  // of the first failed write to standard output

bool reportsFailure(std::string_view message) {
  while (message.starts_with('.')) message.remove_prefix(1);
  return message.starts_with("**Error");
}

// Writes all of `text`; 0, or the error number of the failed write.
int writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {  // a descriptor made non-blocking by another program
      struct pollfd ready = {fd, POLLOUT, 0};
      ::poll(&ready, 1, -1);
      continue;
    }
    if (n < 0) return errno;
    if (n == 0) return EIO;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

void writeRaw(std::string_view text, Stream stream) {
  if (stream == Stream::err) {
    if (capture) {
      capture->err += text;
    } else {
      statusline::beforeWrite(text, false);
      writeAll(STDERR_FILENO, text);
    }
    return;
  }
  if (outError) return;  // nothing more reaches a failed output
  if (capture) {
    if (capture->failWith && capture->out.size() + text.size() > capture->failAfter) {
      outError = capture->failWith;
    } else {
      capture->out += text;
    }
    return;
  }
  statusline::beforeWrite(text, true);
  outError = writeAll(STDOUT_FILENO, text);
}

int outputError() {
  return outError;
}

void checkOutput() {
  if (outError) [[unlikely]]
    throw OutputFailed{outError};
}

void _print(std::initializer_list<std::string_view> parts, std::string_view sep,
            std::string_view end, Stream stream) {
  // One buffer per thread, kept: a line costs no allocation.
  thread_local std::string line;
  line.clear();
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) line += sep;
    first = false;
    if (RunningOnWindows && !isascii(part)) {
      line += escapedForm(part);
    } else {
      line += part;
    }
  }
  line += end;
  if (reportsFailure(line)) errorLine = true;
  writeRaw(line, stream);
}

bool errorLinePrinted() {
  return errorLine;
}

void resetErrorLines() {
  errorLine = false;
}

std::optional<std::string> readConsoleLine() {
  std::string line;
  char c;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') return line;
    line += c;
  }
}

void installConsolePrint() {
  if (_printredefined) return;
  // A reader that goes away must not kill a run half-way through a change.
  signal(SIGPIPE, SIG_IGN);
  if (RunningOnMac) return;  // the platform's own print stays in place there
  _printredefined = true;
}

bool consolePrintInstalled() {
  return _printredefined;
}

ConsolePrintReset::ConsolePrintReset() : saved_(_printredefined) {
  _printredefined = false;
}
ConsolePrintReset::~ConsolePrintReset() {
  _printredefined = saved_;
}

ConsoleCapture::ConsoleCapture()
    : saved_(capture),
      savedError_(std::exchange(outError, 0)),
      savedErrorLine_(std::exchange(errorLine, false)) {
  capture = this;
}
ConsoleCapture::~ConsoleCapture() {
  capture = saved_;
  outError = savedError_;
  errorLine = savedErrorLine_;
}

}  // namespace support
