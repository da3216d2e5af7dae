// The console's Windows body: the standard handles, written as bytes. Every
// message is pure ASCII here (the console module escapes the rest), so no
// code page changes what a console shows.
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "support/console_system.h"
#include "support/fs_windows.h"

namespace support::consolesystem {
namespace {

HANDLE handleOf(Stream stream) {
  return GetStdHandle(stream == Stream::err ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

}  // namespace

int writeAll(Stream stream, std::string_view text) noexcept {
  const HANDLE h = handleOf(stream);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return EBADF;
  while (!text.empty()) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 30));
    if (!WriteFile(h, text.data(), want, &put, nullptr)) {
      return windows::errnoOfError(GetLastError());
    }
    if (put == 0) return EIO;
    text.remove_prefix(put);
  }
  return 0;
}

std::optional<std::string> readLine() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  std::string line;
  for (;;) {
    char c;
    DWORD got = 0;
    if (!ReadFile(in, &c, 1, &got, nullptr) || got == 0) {
      return line.empty() ? std::nullopt : std::optional<std::string>(line);
    }
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    line += c;
  }
}

bool interactive() {
  return isConsole(GetStdHandle(STD_INPUT_HANDLE)) && isConsole(handleOf(Stream::out));
}

bool isTerminal(Stream stream) {
  return isConsole(handleOf(stream));
}

size_t terminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(handleOf(Stream::err), &info)) {
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return static_cast<size_t>(width);
  }
  return 80;
}

void ignoreBrokenPipe() {}  // a write to a closed pipe fails there, never ends the program

}  // namespace support::consolesystem
