// Reading ahead of the comparison walk: worker threads read the folder pairs
// the walk will enter, in walk order, as far ahead as a bound allows. A worker
// that has read a pair hands its first sub-folder pairs to the pool at once,
// so the workers go down the tree on their own while the walk's thread
// compares and prints. Workers only read: they never print and never change
// anything; the walk's own thread does both, in walk order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/pairread.h"

namespace engine {

using SharedDir = std::shared_ptr<const support::fs::Dir>;

// A pair's place in the walk: the index of the common item at each level
// below the roots. The walk enters pairs in increasing order of these.
using WalkOrder = std::vector<uint32_t>;

struct PairJob;

// A sub-folder pair handed to the pool: the common item it is, and the job.
struct ChildJob {
  size_t item = 0;
  std::shared_ptr<PairJob> job;
};

// The sub-folder pairs of one read pair handed to the pool so far, in walk
// order, and the next common item to consider.
struct Spawned {
  std::vector<ChildJob> jobs;  // a few at most; most folders spawn none
  size_t next = 0;
};

// One sub-folder pair to read: where it is, and the result once read.
struct PairJob {
  std::shared_ptr<const support::fs::Dir> from, to;  // the open parents, until read
  std::string namefrom, nameto;
  support::fs::FileId idfrom, idto;
  WalkOrder order;
  enum class State { queued, running, done } state = State::queued;
  PairListing result;
  Spawned children;  // of the result, handed on by the worker that read it
};

class ReadAhead {
 public:
  // Starts `workers` threads; with none, nothing is read ahead and `take`
  // reads every pair on the calling thread.
  ReadAhead(int workers, const PairReadOptions& options);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Hands the next sub-folder pairs of `pair` (placed at `order`, its folders
  // open as `from` and `to`) to the workers, until `spawned` holds a few not
  // yet entered. Does nothing when there are no workers or the pair's
  // folders are closed.
  void topUp(const PairListing& pair, const SharedDir& from, const SharedDir& to,
             const WalkOrder& order, Spawned& spawned);

  // The result of a handed-on job: read here if no worker has begun it (its
  // sub-folder pairs are then handed on from here), else waited for.
  PairListing take(PairJob& job);

  // Withdraws the jobs of `spawned` that no worker has begun, so that they
  // let go of their parent folders; the walk reads those pairs itself.
  void withdraw(Spawned& spawned);

  // A store for the listings of a pair the walk reads itself: one handed back
  // before, or null (the reading makes one).
  std::unique_ptr<support::NameStore> spare();
  // Takes back the store of a pair the walk is done with, for a later pair.
  void recycle(std::unique_ptr<support::NameStore> store);

 private:
  void work();
  // Adds the next sub-folder pairs of `pair` to `spawned` without taking the
  // lock; gives the index in `spawned.jobs` of the first one added, for
  // `queueLocked`.
  size_t spawn(const PairListing& pair, const SharedDir& from, const SharedDir& to,
               const WalkOrder& order, Spawned& spawned) const;
  // Queues the jobs of `spawned` from index `first` on; the lock is held.
  // Wakes a waiting worker when there is work beyond `keep` jobs that the
  // calling thread will take itself.
  void queueLocked(const Spawned& spawned, size_t first, size_t keep, bool worker);
  // Wakes a waiting worker if a job may start besides the `keep` that the
  // calling thread (a worker or the walk) goes on to read itself.
  void wakeIfRoom(size_t keep, bool worker);
  // Reads the earliest queued job on the calling thread; the lock is held,
  // and let go of while reading.
  void runNext(std::unique_lock<std::mutex>& lock, bool worker);
  PairListing read(PairJob& job, std::unique_ptr<support::NameStore> store);
  std::unique_ptr<support::NameStore> spareLocked();
  bool mayStart() const {
    return !queue_.empty() && started_ < maxStarted_ && reading_ < readLimit_;
  }
  // Adjusts how many threads may read at once to how long a read took.
  void pace(std::chrono::steady_clock::duration took, const PairListing& pair);

  const PairReadOptions options_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a job may start, or the pool stops
  std::condition_variable done_;  // a job was read
  // Queued jobs, the latest in walk order first, so that the earliest is
  // taken from the back; new jobs mostly go near it (a read pair's sub-folders
  // come before its parent's later items).
  std::vector<std::shared_ptr<PairJob>> queue_;
  void enqueueLocked(const std::shared_ptr<PairJob>& job);
  void dequeueLocked(const PairJob& job);
  size_t started_ = 0;  // jobs begun by workers and not yet taken by the walk
  size_t maxStarted_ = 0;
  // Workers reading now, and how many may: while reads are quick, one fewer
  // than the cores, since the walk reads too whenever it would wait (more
  // would only take turns); every worker while reads wait for the disk (a
  // disk answers many requests at once).
  int quickLimit() const { return std::max(1, std::min(cores_ - 1, workers_)); }
  int reading_ = 0;
  int readLimit_ = 1;
  int cores_ = 1;
  int workers_ = 0;
  double nsPerEntry_ = 0;     // a running average over the pairs read
  int idle_ = 0;              // workers waiting for a job
  bool walkWaiting_ = false;  // the walk waits for a job to be read
  bool stopping_ = false;
  // Stores handed back, reset, each keeping its first block: listing a pair
  // then costs no allocation, and a pair let go of by the walk's thread is
  // not freed there block by block (only a store's extra blocks and the
  // stores beyond those kept are).
  std::vector<std::unique_ptr<support::NameStore>> spares_;
  std::vector<std::thread> threads_;
};

}  // namespace engine
