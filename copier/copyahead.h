// Copies made ahead: a few worker threads prepare the items of a folder (a
// file's whole copy under its temporary name, say) ahead of the thread that
// walks the tree, which takes each item's result in its own order, commits
// it and prints its line, exactly as if it had done the work itself.
//
// The workers take the items of the innermost folder, in the walk's order,
// then (while it has none left to begin) those of the folders that enclose
// it, and never more than `window` results wait at once to be taken: what
// is held (temporaries, their folders) stays bounded whatever the tree. An
// item that no worker has begun when the walk reaches it is prepared on the
// walk's thread, so the walk never waits for a worker that is busy elsewhere.
//
// A batch may offer only some of its items to the workers: handing an item
// to another thread and back costs a few wake-ups, more than a small item's
// whole work, so the walk prepares those itself. The threads start with the
// first batch that offers an item.
// A failure (any exception) of a preparation is kept and thrown again, to the
// walk, when it takes that item.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace copier {

// The items of one folder: `prepare(index)` does item `index`'s work, on a
// worker or on the walk's thread, and keeps its result where the caller
// finds it (one place per index, so that no two threads share one).
class AheadBatch {
 public:
  // `offered[k]` tells whether workers may prepare item k; empty: all.
  AheadBatch(size_t count, std::function<void(size_t)> prepare, std::vector<bool> offered = {})
      : prepare_(std::move(prepare)),
        offered_(offered.empty() ? std::vector<bool>(count, true) : std::move(offered)),
        byWorker_(count, false),
        done_(count, false),
        errors_(count) {}
  size_t size() const { return done_.size(); }

 private:
  friend class CopyAhead;
  std::function<void(size_t)> prepare_;
  const std::vector<bool> offered_;
  std::vector<bool> byWorker_;  // begun by a worker; these three guarded by the pool's lock
  std::vector<bool> done_;
  std::vector<std::exception_ptr> errors_;
  size_t next_ = 0;   // the next index the walk takes
  size_t begun_ = 0;  // workers begin no index below this one
  size_t held_ = 0;   // begun by workers, not yet taken
  size_t running_ = 0;
  bool ahead_ = true;  // false once the walk has stopped the workers' part
};

class CopyAhead {
 public:
  // Has `workers` threads, started with the first item offered to them (none:
  // every item is prepared on the walk's thread when taken).
  CopyAhead(int workers, size_t window);
  // Stops the workers once the items in hand are prepared.
  ~CopyAhead();
  CopyAhead(const CopyAhead&) = delete;
  CopyAhead& operator=(const CopyAhead&) = delete;

  // The walk enters a folder: its batch is now the one the workers prepare
  // from first.
  void enter(const std::shared_ptr<AheadBatch>& batch);
  // The walk leaves the innermost folder: items of its batch that nobody has
  // begun never will be; returns once those in hand are prepared, so that
  // the caller may let go of the batch and what its results hold.
  void leave();

  // From now on only the walk prepares the items of `batch` (its folders are
  // about to be closed: what the walk prepares itself, it reaches through
  // folders it opens again). Returns once no worker prepares one of them,
  // with the number of its items prepared and not yet taken.
  size_t stopAhead(AheadBatch& batch);

  // Item `index` of the innermost batch, which must be the next one the walk
  // has not taken: prepared here when no worker has begun it, else waited
  // for. Throws again what its preparation threw.
  void take(size_t index);

  // The number of workers a copy of a tree uses on this machine.
  static int workersHere();

 private:
  void work();
  AheadBatch* pickLocked();
  void startLocked(const AheadBatch& batch);

  std::mutex mutex_;
  std::condition_variable wake_;                      // work may begin, or the pool stops
  std::condition_variable done_;                      // an item was prepared
  std::vector<std::shared_ptr<AheadBatch>> batches_;  // enclosing first
  size_t window_;
  int workers_;
  size_t held_ = 0;  // begun by workers, not yet taken
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace copier
