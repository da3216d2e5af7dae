// Platform flags and the few host rules that depend on them.
//
// The flags are runtime values, not preprocessor switches, so that tests on
// Linux can run the Windows and macOS branches of the string logic built on
// them. Only the raw system calls differ at compile time.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace support {

// The platform name as the host reports it: "linux", "darwin" or "win32".
std::string_view platformName();

// True when the platform name begins with "win", "darwin" or "linux".
extern bool RunningOnWindows;
extern bool RunningOnMac;
extern bool RunningOnLinux;

// The host's path separator: a backslash on Windows, a slash elsewhere.
inline char hostSeparator() {
  return RunningOnWindows ? '\\' : '/';
}

// The local date and time of `when`, by the system's time zone rules.
std::tm localTime(std::time_t when);

// Keeps the heap of every thread in one arena where the C library would give
// each thread its own (glibc). A program whose threads allocate little and
// reuse what they hold then keeps the same work in the least memory; elsewhere
// nothing changes. Called once, at start-up, before any thread starts.
void useOneHeapArena();

// Makes the program behave as on the named platform until destroyed; for
// tests of the platform branches.
class PlatformOverride {
 public:
  explicit PlatformOverride(std::string_view name);
  ~PlatformOverride();
  PlatformOverride(const PlatformOverride&) = delete;
  PlatformOverride& operator=(const PlatformOverride&) = delete;

 private:
  std::string saved_;
};

}  // namespace support
