// The run driver of tarvex: start-up, the command line, the phases in series
// with their headers and run times, and the exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace engine {

// The checked command line.
struct cmdargs {
  std::string dirfrom;  // FROM, trailing separators removed
  std::string dirto;    // TO, likewise
  bool report = false;
  bool peek = false;
  bool auto_ = false;  // -auto ("auto" is a C++ keyword)
  bool verify = false;
  bool backup = false;
  bool restore = false;
  bool quiet = false;
  bool skipcruft = false;
};

// Checks the command-line arguments (without the program name). On failure
// prints the usage error and gives nothing.
std::optional<cmdargs> getargs(const std::vector<std::string>& args);

// The exit status of a run that stopped because its output could not be
// written (a closed pipe, a full disk): it ends between two changes.
inline constexpr int kOutputFailedStatus = 2;

// The whole program; gives the exit status.
int tarvexMain(int argc, char** argv);

}  // namespace engine
