#include "engine/readahead.h"

namespace engine {

PairListing readJob(const PairJob& job) {
  return readSubPair(*job.from, *job.to, job.namefrom, job.nameto, job.pathfrom, job.pathto,
                     job.options);
}

ReadAhead::ReadAhead(int workers) {
  for (int k = 0; k < workers; ++k) threads_.emplace_back([this] { work(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  queued_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ReadAhead::submit(const std::shared_ptr<PairJob>& job) {
  {
    std::lock_guard lock(mutex_);
    queue_.emplace(job->order, job);
  }
  queued_.notify_one();
}

PairListing ReadAhead::take(PairJob& job) {
  std::unique_lock lock(mutex_);
  if (job.state == PairJob::State::queued) {
    queue_.erase(job.order);
    job.state = PairJob::State::running;
    lock.unlock();
    return readJob(job);
  }
  done_.wait(lock, [&] { return job.state == PairJob::State::done; });
  return std::move(job.result);
}

void ReadAhead::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    const std::shared_ptr<PairJob> job = queue_.begin()->second;
    queue_.erase(queue_.begin());
    job->state = PairJob::State::running;
    lock.unlock();
    PairListing result = readJob(*job);
    lock.lock();
    // The parents are not needed any more: their descriptors go now, not when
    // the walk drops the job.
    job->from.reset();
    job->to.reset();
    job->result = std::move(result);
    job->state = PairJob::State::done;
    done_.notify_all();
  }
}

}  // namespace engine
