#include "copier/copyahead.h"

#include <algorithm>
#include <cassert>

namespace copier {

CopyAhead::CopyAhead(int workers, size_t window)
    : window_(std::max<size_t>(window, 1)), workers_(workers) {}

void CopyAhead::startLocked(const AheadBatch& batch) {
  if (!threads_.empty() || workers_ == 0) return;
  if (std::find(batch.offered_.begin(), batch.offered_.end(), true) == batch.offered_.end()) return;
  for (int k = 0; k < workers_; ++k) threads_.emplace_back([this] { work(); });
}

CopyAhead::~CopyAhead() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    // Nothing more is begun; what is in hand is finished below.
    for (const auto& batch : batches_) batch->begun_ = batch->size();
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

int CopyAhead::workersHere() {
  // Two workers beside the walk keep two cores busy while one of the three
  // waits for the disk; more only take turns on a small machine.
  const unsigned cores = std::thread::hardware_concurrency();
  return cores <= 1 ? 1 : static_cast<int>(std::min(cores, 4u));
}

// The innermost batch with an item to begin within the window; when it has
// none, an enclosing one, whose items the walk takes once it is back, but
// only while half the window is free for the items it takes first.
AheadBatch* CopyAhead::pickLocked() {
  for (size_t k = batches_.size(); k-- > 0;) {
    if (held_ >= (k + 1 == batches_.size() ? window_ : window_ / 2)) return nullptr;
    AheadBatch& batch = *batches_[k];
    if (!batch.ahead_) continue;
    // Items not offered are left to the walk.
    while (batch.begun_ < batch.size() && !batch.offered_[batch.begun_]) ++batch.begun_;
    if (batch.begun_ < batch.size()) return &batch;
  }
  return nullptr;
}

void CopyAhead::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    AheadBatch* batch = nullptr;
    wake_.wait(lock, [&] { return stopping_ || (batch = pickLocked()) != nullptr; });
    if (!batch) return;
    const size_t index = batch->begun_++;
    batch->byWorker_[index] = true;
    ++held_;
    ++batch->held_;
    ++batch->running_;
    lock.unlock();
    std::exception_ptr error;
    try {
      batch->prepare_(index);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    batch->errors_[index] = error;
    batch->done_[index] = true;
    --batch->running_;
    done_.notify_all();
  }
}

void CopyAhead::enter(const std::shared_ptr<AheadBatch>& batch) {
  {
    const std::lock_guard lock(mutex_);
    batches_.push_back(batch);
    startLocked(*batch);
  }
  wake_.notify_all();
}

void CopyAhead::leave() {
  std::unique_lock lock(mutex_);
  assert(!batches_.empty());
  const std::shared_ptr<AheadBatch> batch = batches_.back();
  batches_.pop_back();
  done_.wait(lock, [&] { return batch->running_ == 0; });
  // Those begun by workers and not taken, of a copy that stopped, are let go
  // of with the batch.
  held_ -= batch->held_;
  lock.unlock();
  wake_.notify_all();
}

size_t CopyAhead::stopAhead(AheadBatch& batch) {
  std::unique_lock lock(mutex_);
  batch.ahead_ = false;
  done_.wait(lock, [&] { return batch.running_ == 0; });
  return batch.held_;
}

void CopyAhead::take(size_t index) {
  std::unique_lock lock(mutex_);
  AheadBatch& batch = *batches_.back();
  assert(index == batch.next_);
  ++batch.next_;
  if (!batch.byWorker_[index]) {
    // Nobody has begun it: the walk does it now, without waiting.
    batch.begun_ = std::max(batch.begun_, index + 1);
    lock.unlock();
    batch.prepare_(index);
    return;
  }
  done_.wait(lock, [&] { return static_cast<bool>(batch.done_[index]); });
  --held_;
  --batch.held_;
  const std::exception_ptr error = batch.errors_[index];
  lock.unlock();
  wake_.notify_all();
  if (error) std::rethrow_exception(error);
}

}  // namespace copier
