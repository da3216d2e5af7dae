// The one thing the reader thread and the window's thread share: a queue of
// the child's raw output lines, ended by a marker that carries how the child
// ended.
#pragma once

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

class LineQueue {
 public:
  void put(QueueItem item);
  // The oldest item, or nothing when the queue is empty; never waits.
  std::optional<QueueItem> take();

 private:
  std::mutex mutex_;
  std::deque<QueueItem> items_;
};

// Body of the reader thread: posts each line of the child's output the
// moment it is complete; at the end of the output reaps the child, so that no
// zombie stays, and posts the end marker with its exit status.
void streamreader(support::Child child, LineQueue& linequeue);

}  // namespace gui
