/*
 * Holds the shared parts of PipeEnd and Child, while reset, readSome, terminate and wait come from
 * each system's own body. readLine calls readSome on the pipes still open until take has queued a
 * whole line, so lines from both streams come out in the order they were completed.
 */
#include "support/process.h"

#include <utility>

namespace support {

PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
  if (this != &other) {
    // The held end is closed before taking the other's, and the self-check keeps a self-move from
    // closing it.
    reset();
    raw_ = other.release();
  }
  return *this;
}

Child::Child(intptr_t process, PipeEnd output, PipeEnd errors) : process_(process) {
  output_.fd = std::move(output);
  errors_.fd = std::move(errors);
  errors_.stream = Stream::err;
}

// The moved-from child gets -1, so its destructor does not wait on the process.
Child::Child(Child&& other) noexcept
    : process_(std::exchange(other.process_, -1)),
      output_(std::move(other.output_)),
      errors_(std::move(other.errors_)),
      ready_(std::move(other.ready_)),
      startError_(other.startError_) {}

Child::~Child() {
  // Destroying a running child blocks until it ends.
  if (running()) wait();
}

// Moves the whole lines of `pipe` to the ready ones; at its end, the rest too.
void Child::take(Pipe& pipe, bool ended) {
  size_t start = 0;
  // Pending "a\nb" gives the line "a\n" and keeps "b"; at the pipe's end "b" goes out without a
  // line feed.
  for (size_t end; (end = pipe.pending.find('\n', start)) != std::string::npos; start = end + 1) {
    ready_.emplace_back(pipe.stream, pipe.pending.substr(start, end + 1 - start));
  }
  pipe.pending.erase(0, start);
  if (ended) {
    if (!pipe.pending.empty()) ready_.emplace_back(pipe.stream, std::move(pipe.pending));
    pipe.pending.clear();
    pipe.fd.reset();
  }
}

std::optional<std::string> Child::readLine(Stream* from) {
  while (ready_.empty()) {
    Pipe* open[2];
    size_t count = 0;
    for (Pipe* pipe : {&output_, &errors_}) {
      // A pipe that take has reset at its end has -1 and is skipped.
      if (pipe->fd.get() >= 0) open[count++] = pipe;
    }
    if (count == 0) return std::nullopt;
    readSome(open, count);
  }
  if (from) *from = ready_.front().first;
  std::string line = std::move(ready_.front().second);
  ready_.pop_front();
  return line;
}

}  // namespace support
