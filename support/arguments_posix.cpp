/*
 * Copies main's arguments, then points a null-ended array at the finished copies.
 */
#include "support/arguments.h"

namespace support {

Arguments::Arguments(int argc, char** argv) : words_(argv, argv + argc) {
  for (std::string& word : words_) pointers_.push_back(word.data());
  pointers_.push_back(nullptr);
}

}  // namespace support
