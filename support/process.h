// Child programs: started with arguments passed whole (no shell), the
// environment inherited, standard output read through a pipe or shared, and
// no descriptor of ours but the three standard ones.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "support/console.h"

namespace support {

// Where a child's standard output goes.
enum class ChildOutput {
  pipe,   // a pipe that readLine reads
  shared  // ours, as standard input always is
};

// Where a child's standard input comes from.
enum class ChildInput {
  shared,  // ours
  none     // the null device: the child reads nothing
};

// Where a child's standard error goes.
enum class ChildErrors {
  inherited,  // this program's own standard error
  joined,     // into the pipe of its standard output
  piped,      // a pipe of its own, read line by line beside the output
};

// One end of a pipe, owned: closed when destroyed. It holds the system's own
// value (a descriptor, or a handle as a number), which only this module's
// bodies use.
class PipeEnd {
 public:
  PipeEnd() = default;
  explicit PipeEnd(intptr_t raw) : raw_(raw) {}
  PipeEnd(PipeEnd&& other) noexcept : raw_(other.release()) {}
  PipeEnd& operator=(PipeEnd&& other) noexcept;
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;
  ~PipeEnd() { reset(); }
  intptr_t get() const { return raw_; }
  intptr_t release() {
    const intptr_t raw = raw_;
    raw_ = -1;
    return raw;
  }
  void reset();

 private:
  intptr_t raw_ = -1;
};

class Child {
 public:
  Child() = default;
  // `process`: the system's own value for the child (a process id, or a
  // handle as a number).
  Child(intptr_t process, PipeEnd output, PipeEnd errors);
  // A child that could not be started, for the reason `err` (an errno).
  explicit Child(int err) : startError_(err) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  bool running() const { return process_ > 0; }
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
    PipeEnd fd;
    std::string pending;
    Stream stream = Stream::out;
  };
  void take(Pipe& pipe, bool ended);
  // The system's part of readLine: reads from one of the `count` open
  // pipes, waiting until one has something or ends, and takes its lines.
  void readSome(Pipe* const* open, size_t count);

  intptr_t process_ = -1;
  Pipe output_, errors_;
  std::deque<std::pair<Stream, std::string>> ready_;  // whole lines, in order
  int startError_ = 0;
};

struct ChildOptions {
  ChildInput input = ChildInput::shared;
  ChildOutput output = ChildOutput::pipe;
  ChildErrors errors = ChildErrors::inherited;
  // On Windows, no console window for a child started from a program that
  // has none (the launcher); elsewhere it means nothing.
  bool noWindow = false;
};

// Starts `argv[0]`, found through the executable search path when it holds no
// slash, with its standard output on a pipe (or shared); each argument
// reaches the child whole, never through a shell. The child gets only the
// three standard descriptors: nothing else this process has open, not even
// what a library opened without close-on-exec, reaches it. A program that
// cannot be started gives a Child that is not running, with the reason as its
// startError.
Child startChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Opens descriptors 0 to 2 on the null device where this program was started
// without them, so that no pipe or file of ours takes their numbers and
// reaches a child as its standard input or output. Nothing on Windows, where
// a child gets as standard handles only those it is given.
void fillStandardDescriptors();

// The value of the environment variable `name`, or nothing when it is not
// set. Names are matched as the system does: on Windows without regard to
// case.
std::optional<std::string> environmentValue(const std::string& name);

// Sets the environment variable `name` of this process to `value`, or
// removes it when `value` is nothing; the children it starts from then on
// inherit it so.
void setEnvironmentValue(const std::string& name, const std::optional<std::string>& value);

// The short name of signal `signal` without its "SIG" ("TERM"), or nothing
// when the system has none for it (always on Windows, which has no signals).
std::optional<std::string> signalName(int signal);

// Hands `target`, a file's path or a web address, to the system's own opener
// (Windows: the shell's "open" verb, ShellExecuteW), which shows it in the
// program the user chose for its kind. The target is passed whole, as the
// item to open, never inside a command line. Gives why it could not be
// opened, or nothing. Elsewhere the default viewer is a program that the
// caller starts itself (xdg-open, open), and this always fails.
std::optional<std::string> shellOpen(const std::string& target);

}  // namespace support
