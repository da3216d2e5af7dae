// The program's command-line arguments as UTF-8 text. Linux and macOS hand
// them to main as they are; on Windows main's narrow arguments are in the
// ANSI code page, which loses what it cannot spell, so they are taken from
// the UTF-16 command line instead (an unpaired surrogate as WTF-8).
#pragma once

#include <string>
#include <vector>

namespace support {

class Arguments {
 public:
  Arguments(int argc, char** argv);
  int argc() const { return static_cast<int>(pointers_.size()) - 1; }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;  // into words_, ended by a null pointer
};

}  // namespace support
