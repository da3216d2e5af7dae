// The one failure type of the program.
//
// Every failed file-system call becomes a Failure built by throwOsError: the
// kind (the errno name, such as ENOENT), the system's message for it, the path
// of the item concerned and the call that failed. It is thrown to the owner of
// the item, which reports it and decides whether to go on.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace support {

struct Failure : std::exception {
  std::string kind;     // errno name ("EACCES"), or "Error" for failures of our own
  std::string message;  // the system's text for it, or our own sentence
  std::string path;     // the item concerned as the caller built it; may be empty
  std::string op;       // the call that failed ("openat", "fstatat"), for traces
  int code = 0;         // errno, or 0

  Failure(std::string kind, std::string message, std::string path, std::string op, int code);
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// Throws the Failure of system call `op` on `path` with error number `err`.
[[noreturn]] void throwOsError(std::string_view op, std::string path, int err);

// Throws a Failure of our own making (no errno behind it).
[[noreturn]] void throwError(std::string message, std::string path = {});

// The errno name of `err` ("ENOENT"), or "E<number>" for a code without one.
std::string errnoName(int err);

// The detail line of a reported failure: kind, a blank, the message, and the
// path in quoted form when there is one: EACCES Permission denied: '/a/b'.
std::string detail(const Failure& f);

}  // namespace support
