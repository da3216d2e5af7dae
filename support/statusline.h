// The status line: on a terminal, one self-overwriting line on standard error
// that shows how the changes of a run progress.
//
// It exists only while a Scope lives and standard error is a terminal; then
// it shows the items done of the total, the files and bytes copied, the rate
// and the item or file in hand, shortened to the terminal's width, redrawn at
// most ten times a second. Every ordinary line erases it first (the console
// calls beforeWrite), and the scope's end erases it. Otherwise (a pipe, a log
// file, the launcher) nothing is ever written, so the program's output is
// the same byte for byte whether or not anyone watches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace support::statusline {

class Scope {
 public:
  // `items`: how many items the run is to work through.
  explicit Scope(uint64_t items);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

// The run begins an item: `name` in the folder `folder`, as the messages
// show them.
void item(std::string_view folder, std::string_view name);
// A copy of one file or link begins.
void file(std::string_view path);
// `bytes` more were copied.
void copied(uint64_t bytes);

// The console's hook: `text` is about to be written to standard output
// (`toStdout`) or standard error.
void beforeWrite(std::string_view text, bool toStdout);

// For a signal handler, async-signal-safe: erases the line, or ends a line
// that a question left open, so that what follows starts a line of its own.
void endFromSignal() noexcept;

// What the line shows.
struct Figures {
  uint64_t itemsDone = 0;
  uint64_t itemsTotal = 0;
  uint64_t files = 0;
  uint64_t bytes = 0;
  double rate = -1;  // bytes a second; negative while unknown
  std::string_view current;
};

// The line's text for `figures` in at most `width` - 1 columns (the last
// column stays free, so that no terminal wraps it): the figures, then as
// much of the end of the current path as fits.
std::string render(const Figures& figures, size_t width);

// "1,234,567".
std::string withSeparators(uint64_t n);
// "999 B", "1.5 kB", "12.3 MB", "123 GB".
std::string byteSize(double bytes);

}  // namespace support::statusline
