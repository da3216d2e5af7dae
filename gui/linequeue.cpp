/*
 * Implements the bounded output queue and the reader thread's loop: put blocks the producer while
 * the byte count is at its bound, and take and takeAll never block and wake any waiting producer.
 */
#include "gui/linequeue.h"

#include <utility>

namespace gui {

void LineQueue::put(QueueItem item) {
  std::unique_lock lock(mutex_);
  // The end marker skips the wait, so posting it never blocks.
  if (!item.end) roomMade_.wait(lock, [&] { return bytes_ < maxBytes_; });
  bytes_ += item.line.size();
  items_.push_back(std::move(item));
}

std::optional<QueueItem> LineQueue::take() {
  std::optional<QueueItem> item;
  {
    const std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    item = std::move(items_.front());
    items_.pop_front();
    bytes_ -= item->line.size();
  }
  roomMade_.notify_all();
  return item;
}

std::deque<QueueItem> LineQueue::takeAll() {
  std::deque<QueueItem> all;
  {
    const std::lock_guard lock(mutex_);
    all.swap(items_);
    bytes_ = 0;
  }
  roomMade_.notify_all();
  return all;
}

void streamreader(support::Child child, LineQueue& linequeue) {
  while (auto line = child.readLine()) linequeue.put({std::move(*line), false, {}});
  QueueItem end{{}, true, {}};
  end.how.code = child.wait(&end.how.signal);
  // A signal death zeroes the code.
  if (end.how.signal != 0) end.how.code = 0;
  linequeue.put(std::move(end));
}

}  // namespace gui
