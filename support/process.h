// Child programs: started with arguments passed whole (no shell), the
// environment inherited, standard output read through a pipe or shared, and
// no descriptor of ours but the three standard ones.
#pragma once

#include <sys/types.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "support/console.h"
#include "support/fs.h"

namespace support {

// Where a child's standard output goes.
enum class ChildOutput {
  pipe,   // a pipe that readLine reads
  shared  // ours, as standard input always is
};

// Where a child's standard error goes.
enum class ChildErrors {
  inherited,  // this program's own standard error
  joined,     // into the pipe of its standard output
  piped,      // a pipe of its own, read line by line beside the output
};

class Child {
 public:
  Child() = default;
  Child(pid_t pid, fs::Fd output, fs::Fd errors);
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
  // The next line the child wrote, with its line feed (a last line may lack
  // one), or nothing once its pipes have ended. With a pipe for standard
  // error, lines come in the order they were completed, and `from` tells
  // which stream each came from.
  std::optional<std::string> readLine(Stream* from = nullptr);
  // Asks the child to end (SIGTERM), as when nobody can read what it writes.
  void terminate();
  // Waits for the child to end; gives its exit status, or 128 + signal. With
  // `signal`, that is set to the signal that ended the child, or 0.
  int wait(int* signal = nullptr);

 private:
  // One of the child's pipes, and the part of a line read from it.
  struct Pipe {
    fs::Fd fd;
    std::string pending;
    Stream stream = Stream::out;
  };
  void take(Pipe& pipe, bool ended);

  pid_t pid_ = -1;
  Pipe output_, errors_;
  std::deque<std::pair<Stream, std::string>> ready_;  // whole lines, in order
  int startError_ = 0;
};

struct ChildOptions {
  ChildOutput output = ChildOutput::pipe;
  ChildErrors errors = ChildErrors::inherited;
};

// Starts `argv[0]`, found through the executable search path when it holds no
// slash, with its standard output on a pipe (or shared). The child gets only
// the three standard descriptors: nothing else this process has open, not
// even what a library opened without close-on-exec, reaches it. A program
// that cannot be started gives a Child that is not running, with the reason
// as its startError.
Child startChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

}  // namespace support
