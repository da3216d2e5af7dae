// The one thing the reader thread and the window's thread share: a queue of
// the child's raw output lines, ended by a marker that carries how the child
// ended.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "gui/rules.h"
#include "support/process.h"

namespace gui {

struct QueueItem {
  std::string line;  // one raw line with its line feed (the last may lack it)
  bool end = false;  // the end marker: no line, the child has been reaped
  ExitStatus how;    // with the end marker
};

// First in, first out. It holds a bounded amount of text: a reader that is
// far ahead of the window waits (and with it the child, on its full pipe),
// so that a window held up by anything never lets the lines pile up in
// memory. The window's thread never waits on it.
class LineQueue {
 public:
  explicit LineQueue(size_t maxBytes = kDefaultMaxBytes) : maxBytes_(maxBytes) {}

  // Adds an item; waits first while the queue holds `maxBytes` or more. The
  // end marker never waits.
  void put(QueueItem item);
  // The oldest item, or nothing when the queue is empty; never waits.
  std::optional<QueueItem> take();
  // Every item queued now, oldest first; never waits.
  std::deque<QueueItem> takeAll();

  static constexpr size_t kDefaultMaxBytes = 4 << 20;

 private:
  std::mutex mutex_;
  std::condition_variable roomMade_;
  std::deque<QueueItem> items_;
  size_t bytes_ = 0;
  size_t maxBytes_;
};

// Body of the reader thread: posts each line of the child's output the
// moment it is complete; at the end of the output reaps the child, so that no
// zombie stays, and posts the end marker with its exit status.
void streamreader(support::Child child, LineQueue& linequeue);

}  // namespace gui
