// Reading ahead of the comparison walk: worker threads read the folder pairs
// that the walk will enter next (pairread.h), so that listings and statuses
// are at hand when the walk reaches them. Workers only read: they never print
// and never change anything; the walk's own thread does both, in walk order.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/pairread.h"

namespace engine {

// One sub-folder pair to read: where it is, and the result once read.
struct PairJob {
  std::shared_ptr<const support::fs::Dir> from, to;  // the open parent folders
  std::string namefrom, nameto, pathfrom, pathto;
  PairReadOptions options;
  // Walk order among the queued jobs: deeper first, then listing order (the
  // walk enters the sub-folders of its deepest folder pair before it comes
  // back to the later sub-folders of an outer one).
  std::pair<int, size_t> order;
  enum class State { queued, running, done } state = State::queued;
  PairListing result;
};

class ReadAhead {
 public:
  // Starts `workers` threads; none reads nothing ahead and `take` reads itself.
  explicit ReadAhead(int workers);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  bool active() const { return !threads_.empty(); }

  // Queues a pair to be read.
  void submit(const std::shared_ptr<PairJob>& job);

  // The result of a submitted job: read here if no worker has begun it, else
  // waited for.
  PairListing take(PairJob& job);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable queued_;  // a job was queued, or the pool stops
  std::condition_variable done_;    // a job was read
  std::map<std::pair<int, size_t>, std::shared_ptr<PairJob>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Reads the pair of a job on the calling thread.
PairListing readJob(const PairJob& job);

}  // namespace engine
