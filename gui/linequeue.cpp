#include "gui/linequeue.h"

#include <utility>

namespace gui {

void LineQueue::put(QueueItem item) {
  const std::lock_guard lock(mutex_);
  items_.push_back(std::move(item));
}

std::optional<QueueItem> LineQueue::take() {
  const std::lock_guard lock(mutex_);
  if (items_.empty()) return std::nullopt;
  QueueItem item = std::move(items_.front());
  items_.pop_front();
  return item;
}

void streamreader(support::Child child, LineQueue& linequeue) {
  while (auto line = child.readLine()) linequeue.put({std::move(*line), false, {}});
  QueueItem end{{}, true, {}};
  end.how.code = child.wait(&end.how.signal);
  if (end.how.signal != 0) end.how.code = 0;
  linequeue.put(std::move(end));
}

}  // namespace gui
