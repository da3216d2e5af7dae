// The system calls of the console module, one body per system
// (console_posix.cpp, console_windows.cpp). Only support/console*.cpp and the
// other console users of support include it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/console.h"

namespace support::consolesystem {

// Writes all of `text` to the stream; 0, or the errno of the failed write.
int writeAll(Stream stream, std::string_view text) noexcept;

// One line of standard input without its line feed; nothing at its end.
std::optional<std::string> readLine();

// True when standard input and standard output are both terminals.
bool interactive();

// True when standard error (`stream` err) or output is a terminal.
bool isTerminal(Stream stream);

// The terminal's width in columns, or 80 when it cannot be told.
size_t terminalWidth();

// A reader that goes away ends no run: writes to a closed pipe fail instead
// of ending the program.
void ignoreBrokenPipe();

}  // namespace support::consolesystem
