// Child programs on Windows: CreateProcessW with one command line quoted by
// the rules that the C runtime and CommandLineToArgvW read back, so that
// every argument arrives whole, blanks, quotes and trailing backslashes
// included; never through cmd.exe, which would split at & and expand %VAR%.
// The child inherits its three standard handles and nothing else. Files and
// web addresses go to the shell's opener, the path as one whole item.
#include <windows.h>
// These need what <windows.h> declares first.
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <memory>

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

// The null device, open for reading and inheritable.
bool openNullInput(PipeEnd& end) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  end = PipeEnd(reinterpret_cast<intptr_t>(h));
  return true;
}

// The list of the handles that a child inherits, for its start-up
// attributes: only these, whatever else of ours is inheritable (the write end
// of another child's pipe would otherwise keep that pipe open in this child).
class InheritedHandles {
 public:
  // `handles`: the child's standard handles; the missing ones, those that
  // cannot be inherited and repeats are left out.
  explicit InheritedHandles(std::initializer_list<HANDLE> handles) {
    for (HANDLE h : handles) {
      DWORD flags = 0;
      if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetHandleInformation(h, &flags) ||
          !(flags & HANDLE_FLAG_INHERIT) ||
          std::find(handles_.begin(), handles_.end(), h) != handles_.end()) {
        continue;
      }
      handles_.push_back(h);
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    list_ = list;
    if (!handles_.empty() &&
        !UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~InheritedHandles() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  // The attribute list, or nothing when it could not be made.
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }
  // Whether the child inherits any handle at all.
  bool any() const { return !handles_.empty(); }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The text of Win32 error `code`, in UTF-8, without its closing line end.
std::string errorText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n > 0 && text) windows::appendUtf8(out, std::wstring_view(text, n));
  if (text) LocalFree(text);
  // Without its closing line end and full stop: it goes inside a sentence.
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  if (out.empty()) out = "Windows error " + std::to_string(code);
  return out;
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
  PipeEnd outRead, outWrite, errRead, errWrite, nullInput;
  const bool piped = options.output == ChildOutput::pipe;
  if (piped && !makePipe(outRead, outWrite)) return Child(windows::errnoOfError(GetLastError()));
  if (options.errors == ChildErrors::piped && !makePipe(errRead, errWrite)) {
    return Child(windows::errnoOfError(GetLastError()));
  }
  if (options.input == ChildInput::none && !openNullInput(nullInput)) {
    return Child(windows::errnoOfError(GetLastError()));
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput =
      options.input == ChildInput::none ? handleOf(nullInput) : GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = piped ? handleOf(outWrite) : GetStdHandle(STD_OUTPUT_HANDLE);
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = options.errors == ChildErrors::joined ? out
                                  : options.errors == ChildErrors::piped
                                      ? handleOf(errWrite)
                                      : GetStdHandle(STD_ERROR_HANDLE);
  const InheritedHandles inherited{startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput,
                                   startup.StartupInfo.hStdError};
  if (!inherited.list()) return Child(windows::errnoOfError(GetLastError()));
  startup.lpAttributeList = inherited.list();
  std::wstring line = commandLineOf(argv);
  PROCESS_INFORMATION started{};
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                      (options.noWindow ? CREATE_NO_WINDOW : 0);
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherited.any(), flags, nullptr,
                      nullptr, &startup.StartupInfo, &started)) {
    return Child(windows::errnoOfError(GetLastError()));
  }
  CloseHandle(started.hThread);
  return Child(reinterpret_cast<intptr_t>(started.hProcess), std::move(outRead),
               std::move(errRead));
}

void fillStandardDescriptors() {}

std::optional<std::string> environmentValue(const std::string& name) {
  std::wstring wide;
  if (!windows::toWide(name, wide)) return std::nullopt;
  SetLastError(ERROR_SUCCESS);
  const DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (n == 0) {
    // Set but empty gives 0 as well, without an error.
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(wide.c_str(), value.data(), n));
  std::string out;
  windows::appendUtf8(out, value);
  return out;
}

void setEnvironmentValue(const std::string& name, const std::optional<std::string>& value) {
  std::wstring wideName, wideValue;
  if (!windows::toWide(name, wideName) || (value && !windows::toWide(*value, wideValue))) return;
  // The process's own block, which CreateProcessW hands on, and the C
  // runtime's copy, which getenv reads (an empty value removes it there).
  SetEnvironmentVariableW(wideName.c_str(), value ? wideValue.c_str() : nullptr);
  _wputenv_s(wideName.c_str(), wideValue.c_str());
}

std::optional<std::string> signalName(int) {
  return std::nullopt;
}

std::optional<std::string> shellOpen(const std::string& target) {
  std::wstring wide;
  if (!windows::toWide(target, wide)) return errorText(ERROR_INVALID_NAME);
  // The shell's opener may hand the item on through COM; the window's
  // thread has it set up already (Tk's dialogs need it), else it is here.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No message box of the shell's own: the caller says what went wrong.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = wide.c_str();
  info.nShow = SW_SHOWNORMAL;
  const bool opened = ShellExecuteExW(&info);
  const DWORD err = opened ? ERROR_SUCCESS : GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  if (opened) return std::nullopt;
  return errorText(err);
}

}  // namespace support
