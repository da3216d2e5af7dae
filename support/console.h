// The console print routine through which every message of tarvex goes.
//
// A message is its parts joined by a separator and followed by an ending,
// written with one write call so that a reader on a pipe (the launcher) sees
// each line the moment it is printed. Text is written as the UTF-8 bytes the
// program holds, whatever the locale. On Windows every part that holds a
// character outside ASCII is shown in its escaped form instead.
//
// The launcher asks for UTF-8 text and unbuffered output through the
// environment variables TARVEX_OUTPUT_ENCODING=utf8 and TARVEX_UNBUFFERED=True.
// Both behaviours are the only ones this routine has, so the requests are
// honoured without being read.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace support {

enum class Stream { out, err };

// Writes one message. Write failures (a closed pipe) are ignored: a run that
// has begun to change TO is not cut short because nobody reads its output.
void _print(std::initializer_list<std::string_view> parts, std::string_view sep = " ",
            std::string_view end = "\n", Stream stream = Stream::out);

// Writes `text` as it stands, in one write call.
void writeRaw(std::string_view text, Stream stream = Stream::out);

// Installs the routine as the program's print; only the first request counts.
void installConsolePrint();
bool consolePrintInstalled();

// Collects what would be written to the console, for tests, until destroyed.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::string out;
  std::string err;

 private:
  ConsoleCapture* saved_;
};

}  // namespace support
