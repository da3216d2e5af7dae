/*
 * Answers the --help, -h and --version requests before a program checks its own arguments.
 * answerAboutRequest picks the text, and versionLine builds the name-and-version line. writeOut
 * sends the text to descriptor 1 with raw write calls, so the exit status shows whether every byte
 * got out.
 */
#include "support/about.h"

#include <errno.h>
#include <unistd.h>

#include "support/version.h"

namespace support {
namespace {

// Writes all of `text`; false when the output refuses it.
bool writeOut(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    // An interrupted write is retried; any other error, or a count of zero, ends the loop with
    // false.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string versionLine(std::string_view program) {
  return std::string(program) + " " + std::string(VERSION);
}

std::optional<int> answerAboutRequest(int argc, char** argv, std::string_view program,
                                      std::string_view help) {
  if (argc != 2) return std::nullopt;
  const std::string_view arg = argv[1];
  if (arg == "--help" || arg == "-h") return writeOut(help) ? 0 : 1;
  if (arg == "--version") return writeOut(versionLine(program) + "\n") ? 0 : 1;
  return std::nullopt;
}

}  // namespace support
