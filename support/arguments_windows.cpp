// clang-format off: <shellapi.h> needs what <windows.h> declares first.
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "support/arguments.h"
#include "support/fs_windows.h"

namespace support {

Arguments::Arguments(int, char**) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int k = 0; wide && k < count; ++k) {
    std::string word;
    windows::appendUtf8(word, wide[k]);
    words_.push_back(std::move(word));
  }
  if (wide) LocalFree(wide);
  for (std::string& word : words_) pointers_.push_back(word.data());
  pointers_.push_back(nullptr);
}

}  // namespace support
