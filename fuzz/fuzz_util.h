// Helpers shared by the fuzz targets.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/textform.h"

namespace fuzz {

// Ends the process, which is what libFuzzer takes for a finding, after
// saying which property failed.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz property failed: %s [%.*s]\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

inline std::string_view text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits at every NUL byte: the fields of one input.
inline std::vector<std::string_view> fields(std::string_view input) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t nul = input.find('\0');
    out.push_back(input.substr(0, nul));
    if (nul == std::string_view::npos) return out;
    input.remove_prefix(nul + 1);
  }
}

// Console output of the code under test goes nowhere: it would only slow the
// fuzzing down. Findings are told on standard error.
inline void quietStdout() {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
}

// A fresh scratch folder for the life of the process, removed at its end.
inline std::string scratchFolder() {
  static std::string made;
  const char* base = ::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarvex-fuzz.XXXXXX";
  check(made.empty() && ::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  made = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  });
  return pattern;
}

// Reads back one quoted literal that starts at `at` (its opening quote):
// the text it stands for, and `at` moved past its closing quote. Escapes
// \uDC80 to \uDCFF stand for a byte that is not UTF-8.
inline std::optional<std::string> unquote(std::string_view s, size_t& at) {
  if (at >= s.size() || (s[at] != '\'' && s[at] != '"')) return std::nullopt;
  const char quote = s[at++];
  std::string out;
  while (at < s.size()) {
    const char c = s[at++];
    if (c == quote) return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (at >= s.size()) return std::nullopt;
    const char kind = s[at++];
    int digits = 0;
    switch (kind) {
      case '\\':
      case '\'':
      case '"':
        out += kind;
        continue;
      case 't':
        out += '\t';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 'x':
        digits = 2;
        break;
      case 'u':
        digits = 4;
        break;
      case 'U':
        digits = 8;
        break;
      default:
        return std::nullopt;
    }
    if (at + static_cast<size_t>(digits) > s.size()) return std::nullopt;
    char32_t cp = 0;
    for (int k = 0; k < digits; ++k) {
      const char h = s[at++];
      const int v = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
      if (v < 0) return std::nullopt;
      cp = cp * 16 + static_cast<char32_t>(v);
    }
    if (cp >= 0xDC80 && cp <= 0xDCFF) {
      out += static_cast<char>(cp - 0xDC00);
    } else {
      support::appendUtf8(out, cp);
    }
  }
  return std::nullopt;
}

}  // namespace fuzz
