// Levelled console messages of tarvex.
//
// trace(level, args...) prints its arguments, each in its text form and
// separated by one blank, as one console message when `level` is at most
// traceLevel. Level 2 marks detail messages that the product never shows.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include "support/console.h"
#include "support/failure.h"

namespace engine {

inline constexpr int traceLevel = 1;

// The shortest decimal form that reads back as the same double: plain
// notation with at least one digit after the point from 0.0001 up to 1e16,
// exponent notation with at least two exponent digits otherwise
// (0.0213, 12.0, 9.5e-05).
std::string shortestDecimal(double value);

inline std::string_view textOf(std::string_view s) {
  return s;
}
inline std::string_view textOf(const std::string& s) {
  return s;
}
inline std::string_view textOf(const char* s) {
  return s;
}
inline std::string textOf(std::integral auto n) {
  return std::to_string(n);
}
inline std::string textOf(double d) {
  return shortestDecimal(d);
}
inline std::string textOf(const support::Failure& f) {
  return support::detail(f);
}

template <typename... Args>
void trace(int level, const Args&... args) {
  if (level > traceLevel) return;
  // Keep converted texts alive for the duration of the print.
  auto print = [](const auto&... texts) { support::_print({std::string_view(texts)...}); };
  print(textOf(args)...);
}

}  // namespace engine
