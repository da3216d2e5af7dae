// The answers every program gives about itself: its help and its version,
// asked for by the one argument --help (or -h) or --version.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace support {

// "<program> 3.3": the program's name and the system's version.
std::string versionLine(std::string_view program);

// When the command line is exactly one of --help, -h or --version, writes
// `help` or the version line to standard output and gives the exit status:
// 0, or 1 when the text could not be written (a closed pipe, a full disk).
// Nothing, and nothing written, for any other command line, which the
// program then checks as it always does.
std::optional<int> answerAboutRequest(int argc, char** argv, std::string_view program,
                                      std::string_view help);

}  // namespace support
