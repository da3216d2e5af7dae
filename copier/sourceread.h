// Reading ahead of a copy whose sources are not in memory: one thread asks
// the system to begin reading the files the walk copies next, so that their
// disk serves many at once instead of one file after the other, each read
// waiting in turn. It reads no data itself and changes nothing; the copy
// reads every file as before, and finds it in memory, or arriving.
//
// The walk hands it a piece of work that begins one file's read each time it
// is called, and replaces it as it moves from folder to folder; what it
// holds while it waits is that one piece of work.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace copier {

class SourceReader {
 public:
  // What one call of the work did: began one read; stopped, being far enough
  // ahead of the walk for now; or found nothing more to read.
  enum class Step { began, ahead, done };
  using Work = std::function<Step()>;

  SourceReader() = default;
  // Stops the thread; a read it began goes on in the system.
  ~SourceReader();
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;

  // From now on the thread does `work` (started with the first), letting go of
  // what it did before; an empty one: nothing.
  void follow(Work work);
  // The walk moved on: work that was far enough ahead may go on.
  void walked();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  Work pending_;             // guarded by mutex_, until the thread takes it
  uint64_t generation_ = 0;  // of pending_; the thread drops older work
  uint64_t walks_ = 0;
  bool waiting_ = false;  // for the walk to move on
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace copier
