#include "copier/sourceread.h"

#include <utility>

namespace copier {

SourceReader::~SourceReader() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SourceReader::follow(Work work) {
  {
    const std::lock_guard lock(mutex_);
    if (!work && !thread_.joinable()) return;
    pending_ = std::move(work);
    ++generation_;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_all();
}

void SourceReader::walked() {
  {
    const std::lock_guard lock(mutex_);
    ++walks_;
    if (!waiting_) return;
  }
  wake_.notify_all();
}

namespace {
// A step that failed (out of memory, say) ends its work: reading ahead is
// never worth a failure of the copy.
SourceReader::Step stepOf(SourceReader::Work& work) {
  try {
    return work();
  } catch (...) {
    return SourceReader::Step::done;
  }
}
}  // namespace

void SourceReader::run() {
  Work current;
  uint64_t have = 0;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (have != generation_) {
      // The old work goes here, off the lock: it may hold an open folder.
      Work old = std::exchange(current, std::move(pending_));
      have = generation_;
      lock.unlock();
      old = nullptr;
      lock.lock();
      continue;
    }
    if (!current) {
      wake_.wait(lock, [&] { return stopping_ || have != generation_; });
      continue;
    }
    const uint64_t walks = walks_;
    lock.unlock();
    Step step = stepOf(current);
    lock.lock();
    // Another step at once unless there is new work or a reason to wait.
    while (step == Step::began && have == generation_ && !stopping_) {
      lock.unlock();
      step = stepOf(current);
      lock.lock();
    }
    if (step == Step::done) {
      lock.unlock();
      current = nullptr;
      lock.lock();
    } else if (step == Step::ahead) {
      waiting_ = true;
      wake_.wait(lock, [&] { return stopping_ || have != generation_ || walks_ != walks; });
      waiting_ = false;
    }
  }
}

}  // namespace copier
