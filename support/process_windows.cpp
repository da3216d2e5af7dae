// Child programs on Windows: CreateProcessW with one command line quoted by
// the rules that the C runtime and CommandLineToArgvW read back, so that
// every argument arrives whole, blanks, quotes and trailing backslashes
// included; never through cmd.exe, which would split at & and expand %VAR%.
#include <windows.h>

#include <cerrno>

#include "support/fs_windows.h"
#include "support/process.h"

namespace support {
namespace {

HANDLE handleOf(const PipeEnd& end) {
  return reinterpret_cast<HANDLE>(end.get());
}

// Appends `arg` to `line` as one word of a command line.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (size_t k = 0;; ++k) {
    size_t backslashes = 0;
    while (k < arg.size() && arg[k] == L'\\') {
      ++backslashes;
      ++k;
    }
    if (k == arg.size()) {
      line.append(backslashes * 2, L'\\');  // before the closing quote
      break;
    }
    if (arg[k] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += arg[k];
  }
  line += L'"';
}

// A pipe whose read end stays here and whose write end the child inherits.
bool makePipe(PipeEnd& readEnd, PipeEnd& writeEnd) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &inherit, 0)) return false;
  SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
  readEnd = PipeEnd(reinterpret_cast<intptr_t>(r));
  writeEnd = PipeEnd(reinterpret_cast<intptr_t>(w));
  return true;
}

// The command line of `argv`, each argument one word.
std::wstring commandLineOf(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& arg : argv) {
    std::wstring wide;
    windows::toWide(arg, wide);
    appendQuoted(line, wide);
  }
  return line;
}

}  // namespace

void PipeEnd::reset() {
  if (raw_ >= 0) CloseHandle(reinterpret_cast<HANDLE>(release()));
}

void Child::readSome(Pipe* const* open, size_t count) {
  // One pipe: wait on it. Two: look at each and read the one that holds
  // something, or has ended.
  for (;;) {
    for (size_t k = 0; k < count; ++k) {
      Pipe& pipe = *open[k];
      DWORD ready = 0;
      const bool peeked = PeekNamedPipe(handleOf(pipe.fd), nullptr, 0, nullptr, &ready, nullptr);
      if (count > 1 && peeked && ready == 0) continue;
      char buf[65536];
      DWORD got = 0;
      const bool read = ReadFile(handleOf(pipe.fd), buf, sizeof buf, &got, nullptr);
      if (got > 0) pipe.pending.append(buf, got);
      take(pipe, !read || got == 0);
      return;
    }
    Sleep(1);
  }
}

void Child::terminate() {
  if (running()) TerminateProcess(reinterpret_cast<HANDLE>(process_), 1);
}

int Child::wait(int* signal) {
  output_.fd.reset();
  errors_.fd.reset();
  const HANDLE process = reinterpret_cast<HANDLE>(process_);
  WaitForSingleObject(process, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process, &status);
  CloseHandle(process);
  process_ = -1;
  if (signal) *signal = 0;
  return static_cast<int>(status);
}

Child startChild(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) return Child(ENOENT);
  PipeEnd outRead, outWrite, errRead, errWrite;
  const bool piped = options.output == ChildOutput::pipe;
  if (piped && !makePipe(outRead, outWrite)) return Child(windows::errnoOfError(GetLastError()));
  if (options.errors == ChildErrors::piped && !makePipe(errRead, errWrite)) {
    return Child(windows::errnoOfError(GetLastError()));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = piped ? handleOf(outWrite) : GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = options.errors == ChildErrors::joined  ? out
                      : options.errors == ChildErrors::piped ? handleOf(errWrite)
                                                             : GetStdHandle(STD_ERROR_HANDLE);
  std::wstring line = commandLineOf(argv);
  PROCESS_INFORMATION started{};
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (options.noWindow ? CREATE_NO_WINDOW : 0);
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                      &startup, &started)) {
    return Child(windows::errnoOfError(GetLastError()));
  }
  CloseHandle(started.hThread);
  return Child(reinterpret_cast<intptr_t>(started.hProcess), std::move(outRead),
               std::move(errRead));
}

}  // namespace support
