/*
 * Sends every message either to the console or to a test capture. _print joins the parts in a
 * per-thread buffer, escapes the non-ASCII parts on Windows, notes an error line and hands the
 * result to writeRaw. writeRaw appends to the innermost ConsoleCapture, or shows the text to
 * statusline and then writes it through consolesystem. The file-wide state holds the first
 * standard-output error, the error-line flag, the installation marker and the active capture.
 * ConsoleCapture and ConsolePrintReset save this state when built and restore it when destroyed,
 * so they must nest.
 */
#include "support/console.h"

#include <utility>

#include "support/console_system.h"
#include "support/platform.h"
#include "support/statusline.h"
#include "support/textform.h"

namespace support {
namespace {

bool _printredefined = false;
ConsoleCapture* capture = nullptr;
bool errorLine = false;
int outError = 0;  // of the first failed write to standard output

// The dots are stripped first: "..**Error: x" counts, but "Note **Error" does not.
bool reportsFailure(std::string_view message) {
  while (message.starts_with('.')) message.remove_prefix(1);
  return message.starts_with("**Error");
}

}  // namespace

void writeRaw(std::string_view text, Stream stream) {
  if (stream == Stream::err) {
    if (capture) {
      capture->err += text;
    } else {
      statusline::beforeWrite(text, false);
      consolesystem::writeAll(Stream::err, text);
    }
    return;
  }
  // Standard error is not affected by this stop; it is checked only after the err branch has
  // returned.
  if (outError) return;  // nothing more reaches a failed output
  if (capture) {
    // For example, with failAfter 10, 8 bytes held and a 5-byte text, the whole text fails and
    // none of it is kept.
    if (capture->failWith && capture->out.size() + text.size() > capture->failAfter) {
      outError = capture->failWith;
    } else {
      capture->out += text;
    }
    return;
  }
  statusline::beforeWrite(text, true);
  outError = consolesystem::writeAll(Stream::out, text);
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
  // The test runs on the joined line after escaping, so only the start of the first part decides.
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
  return consolesystem::readLine();
}

bool consoleIsInteractive() {
  return consolesystem::interactive();
}

void installConsolePrint() {
  if (_printredefined) return;
  // A reader that goes away must not kill a run half-way through a change.
  consolesystem::ignoreBrokenPipe();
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
