/*
 * Holds the platform name and the three flags made from it, first from the host set at compile
 * time and then from any PlatformOverride. setFlags keeps the flags in step with the name on each
 * change, and an override restores the name it saved when destroyed, so nested overrides must end
 * in reverse order.
 */
#include "support/platform.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace support {
namespace {

#if defined(_WIN32)
constexpr std::string_view kHostPlatform = "win32";
#elif defined(__APPLE__)
constexpr std::string_view kHostPlatform = "darwin";
#else
constexpr std::string_view kHostPlatform = "linux";
#endif

std::string currentName{kHostPlatform};

void setFlags(std::string_view name) {
  // Prefix tests: "win32" sets only RunningOnWindows.
  RunningOnWindows = name.starts_with("win");
  RunningOnMac = name.starts_with("darwin");
  RunningOnLinux = name.starts_with("linux");
}

}  // namespace

// Set statically from the constant, before any override calls setFlags.
bool RunningOnWindows = kHostPlatform.starts_with("win");
bool RunningOnMac = kHostPlatform.starts_with("darwin");
bool RunningOnLinux = kHostPlatform.starts_with("linux");

std::tm localTime(std::time_t when) {
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &when);
#else
  localtime_r(&when, &local);
#endif
  return local;
}

void useOneHeapArena() {
#if defined(__GLIBC__)
  ::mallopt(M_ARENA_MAX, 1);
#endif
}

std::string_view platformName() {
  return currentName;
}

PlatformOverride::PlatformOverride(std::string_view name) : saved_(currentName) {
  currentName = name;
  setFlags(name);
}

PlatformOverride::~PlatformOverride() {
  currentName = saved_;
  setFlags(saved_);
}

}  // namespace support
