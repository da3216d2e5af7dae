// The console print routine through which every message of tarvex goes.
//
// A message is its parts joined by a separator and followed by an ending,
// written with one write call and no buffer in between, on every platform:
// that is the flush after each message, so a reader on a pipe (the launcher)
// sees each line the moment it is printed. Text is written as the UTF-8 bytes
// the program holds, whatever the locale. On Windows every part that holds a
// character of code 128 or more is replaced by its escaped form (textform.h),
// so that every message there is pure ASCII whatever the code page; a
// pure-ASCII part, a number's text included, stays as it is.
//
// The launcher asks for UTF-8 text and unbuffered output through the
// environment variables TARVEX_OUTPUT_ENCODING=utf8 and TARVEX_UNBUFFERED=True.
// Both behaviours are the only ones this routine has, so the requests are
// honoured without being read.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace support {

enum class Stream { out, err };

// Writes one message. The Windows escaping applies to either stream, whether
// or not installation was requested: this routine is the program's only
// print. A write to standard output that fails (a closed pipe, a full disk)
// is remembered, and nothing more is written there: the run then stops at its
// next safe point (checkOutput). Failures on standard error are ignored.
void _print(std::initializer_list<std::string_view> parts, std::string_view sep = " ",
            std::string_view end = "\n", Stream stream = Stream::out);

// True once a message that reports a failure has been written since the last
// reset: one that begins "**Error", behind the dots that indent the lines of
// the backup store if any. Every such message, in every phase and from every
// module, counts alike, so the summary's error notice appears exactly when
// the output holds an error line. The run driver resets it at the start of a
// run.
bool errorLinePrinted();
void resetErrorLines();

// Writes `text` as it stands, in one write call, never escaped; a failure
// on standard output is remembered as for _print.
void writeRaw(std::string_view text, Stream stream = Stream::out);

// The error number of the first failed write to standard output, or 0.
int outputError();

// Thrown by checkOutput once standard output has failed: nobody can learn
// what the run does any more, so it ends, between two changes, never in the
// middle of one.
struct OutputFailed {
  int error;  // errno of the failed write
};

// Throws OutputFailed when a write to standard output has failed. Called
// where a run may stop with nothing half done: before each change, between
// phases, between the walk's steps.
void checkOutput();

// Reads one line of console input (standard input) without its line feed:
// the one place where the program reads its console. Nothing once the input
// has ended (end of file or a read error); a last line without a line feed
// is still given.
std::optional<std::string> readConsoleLine();

// True when standard input and standard output are both terminals: a person
// at a console may be asked a question.
bool consoleIsInteractive();

// Installs the routine as the program's print, once, at start-up: ignores
// SIGPIPE (on every platform, so that a gone reader ends no run) and, on
// Windows and Linux, sets the marker _printredefined. A request while the
// marker is set does nothing: the routine is never installed twice. On macOS
// nothing is installed and the marker stays unset; its output is unbuffered
// all the same, since every write of this module is.
void installConsolePrint();
bool consolePrintInstalled();

// Clears the installation marker until destroyed, then puts it back; for
// tests that request installation afresh.
class ConsolePrintReset {
 public:
  ConsolePrintReset();
  ~ConsolePrintReset();
  ConsolePrintReset(const ConsolePrintReset&) = delete;
  ConsolePrintReset& operator=(const ConsolePrintReset&) = delete;

 private:
  bool saved_;
};

// Collects what would be written to the console, for tests, until destroyed;
// what it sees of failed output and error lines is its own.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::string out;
  std::string err;
  // When set, writes to standard output fail with this error number, as on
  // a closed pipe or a full disk, once `out` holds `failAfter` bytes.
  int failWith = 0;
  size_t failAfter = 0;

 private:
  ConsoleCapture* saved_;
  int savedError_;
  bool savedErrorLine_;
};

}  // namespace support
