// Child programs: started with arguments passed whole (no shell), the
// environment inherited, standard output read through a pipe or shared, and
// no descriptor of ours but the three standard ones.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fs.h"

namespace support {

class Child {
 public:
  Child() = default;
  Child(pid_t pid, fs::Fd output) : pid_(pid), output_(std::move(output)) {}
  // A child that could not be started, for the reason `err` (an errno).
  explicit Child(int err) : startError_(err) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  bool running() const { return pid_ > 0; }
  // Why the child could not be started (an errno), or 0.
  int startError() const { return startError_; }
  // The next line of the child's output with its line feed (the last line
  // may lack one), or nothing at the end of the output.
  std::optional<std::string> readLine();
  // Waits for the child to end; gives its exit status, or 128 + signal. With
  // `signal`, that is set to the signal that ended the child, or 0.
  int wait(int* signal = nullptr);

 private:
  pid_t pid_ = -1;
  fs::Fd output_;
  std::string pending_;
  size_t taken_ = 0;  // bytes of pending_ already given out as lines
  bool ended_ = false;
  int startError_ = 0;
};

// Where the child's standard output goes.
enum class ChildOutput {
  pipe,   // a pipe that readLine reads
  shared  // ours, as standard input and standard error always are
};

struct ChildOptions {
  ChildOutput output = ChildOutput::pipe;
  bool joinStderr = false;  // standard error into the same pipe
};

// Starts `argv[0]`, found through the executable search path when it holds no
// slash, with its standard output on a pipe (or shared). The child gets only
// the three standard descriptors: nothing else this process has open, not
// even what a library opened without close-on-exec, reaches it. A program
// that cannot be started gives a Child that is not running, with the reason
// as its startError.
Child startChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

}  // namespace support
