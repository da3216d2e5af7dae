#include "engine/readahead.h"

#include <algorithm>
#include <limits>

namespace engine {
namespace fs = support::fs;

namespace {

// Sub-folder pairs of one pair handed on and not yet entered: enough to keep
// the workers busy, few enough that a wide folder costs no memory.
constexpr size_t kSpawnAhead = 8;

// Pairs begun and not yet taken by the walk, per worker: the bound on how far
// the reading runs ahead (memory, open folders).
constexpr size_t kStartedPerWorker = 32;

// Stores kept for reuse: about as many as pairs are let go of while others
// are read; a few blocks of memory.
constexpr size_t kSpareStores = 16;

// Descriptors left to the walk's own kept levels and to the changes it makes.
constexpr size_t kReservedDescriptors = 128;

// How many pairs may be begun at once: per worker, and no more than the
// descriptor limit allows with four open for each (its two folders and the
// parents its queued sub-folder jobs hold).
size_t startedBound(int workers) {
  const size_t wanted = kStartedPerWorker * static_cast<size_t>(workers);
  const uint64_t limit = fs::openFilesLimit();
  if (limit >= std::numeric_limits<size_t>::max()) return wanted;
  const size_t cur = static_cast<size_t>(limit);
  const size_t budget = cur > kReservedDescriptors ? (cur - kReservedDescriptors) / 4 : 0;
  return std::max<size_t>(1, std::min(wanted, budget));
}

// The next common item of `pair` at or after `from` that is a folder on both
// sides and comes before any status failure; the end of the statuses if none.
size_t nextSubfolder(const PairListing& pair, size_t from) {
  const size_t end = std::min(pair.common.size(), pair.statfrom.size());
  for (size_t k = from; k < end; ++k) {
    if (pair.statfrom[k].kind == support::fs::Kind::folder &&
        pair.statto[k].kind == support::fs::Kind::folder) {
      return k;
    }
  }
  return end;
}

}  // namespace

ReadAhead::ReadAhead(int workers, const PairReadOptions& options)
    : options_(options), maxStarted_(startedBound(workers)) {
  cores_ = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  workers_ = workers;
  readLimit_ = quickLimit();
  for (int k = 0; k < workers; ++k) threads_.emplace_back([this] { work(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

size_t ReadAhead::spawn(const PairListing& pair, const SharedDir& from, const SharedDir& to,
                        const WalkOrder& order, Spawned& spawned) const {
  const size_t first = spawned.jobs.size();
  if (threads_.empty() || !from || !to) return first;
  const size_t end = std::min(pair.common.size(), pair.statfrom.size());
  while (spawned.jobs.size() < kSpawnAhead && spawned.next < end) {
    const size_t k = nextSubfolder(pair, spawned.next);
    spawned.next = k == end ? end : k + 1;
    if (k == end) break;
    const std::string_view name = pair.from.list.names[pair.common[k]];
    auto job = std::make_shared<PairJob>();
    job->from = from;
    job->to = to;
    job->namefrom = support::onDiskName(pair.from.list, name);
    job->nameto = support::onDiskName(pair.to.list, name);
    job->idfrom = pair.statfrom[k].id;
    job->idto = pair.statto[k].id;
    job->order.reserve(order.size() + 1);
    job->order = order;
    job->order.push_back(static_cast<uint32_t>(k));
    spawned.jobs.push_back({k, std::move(job)});
  }
  return first;
}

namespace {

bool laterInWalk(const std::shared_ptr<PairJob>& a, const std::shared_ptr<PairJob>& b) {
  return b->order < a->order;
}

}  // namespace

void ReadAhead::enqueueLocked(const std::shared_ptr<PairJob>& job) {
  queue_.insert(std::upper_bound(queue_.begin(), queue_.end(), job, laterInWalk), job);
}

void ReadAhead::dequeueLocked(const PairJob& job) {
  const auto at = std::lower_bound(queue_.begin(), queue_.end(), job.order,
                                   [](const std::shared_ptr<PairJob>& queued,
                                      const WalkOrder& order) { return order < queued->order; });
  if (at != queue_.end() && at->get() == &job) queue_.erase(at);
}

void ReadAhead::queueLocked(const Spawned& spawned, size_t first, size_t keep, bool worker) {
  for (size_t j = first; j < spawned.jobs.size(); ++j) enqueueLocked(spawned.jobs[j].job);
  wakeIfRoom(keep, worker);
}

void ReadAhead::wakeIfRoom(size_t keep, bool worker) {
  const int reading = reading_ + (worker ? static_cast<int>(keep) : 0);
  if (idle_ > 0 && queue_.size() > keep && started_ + keep < maxStarted_ && reading < readLimit_) {
    wake_.notify_one();
  }
}

void ReadAhead::pace(std::chrono::steady_clock::duration took, const PairListing& pair) {
  // Far above what a status costs from the cache: the reads wait for a disk.
  constexpr double kDiskNsPerEntry = 20000;
  const double entries =
      static_cast<double>(pair.from.list.names.size() + pair.to.list.names.size() + 2);
  const double ns = static_cast<double>(std::chrono::nanoseconds(took).count()) / entries;
  nsPerEntry_ += (ns - nsPerEntry_) / 8;
  const int limit = nsPerEntry_ > kDiskNsPerEntry ? workers_ : quickLimit();
  if (limit > readLimit_ && idle_ > 0) wake_.notify_all();
  readLimit_ = limit;
}

void ReadAhead::topUp(const PairListing& pair, const SharedDir& from, const SharedDir& to,
                      const WalkOrder& order, Spawned& spawned) {
  const size_t first = spawn(pair, from, to, order, spawned);
  if (first == spawned.jobs.size()) return;
  std::lock_guard lock(mutex_);
  queueLocked(spawned, first, 0, false);
}

std::unique_ptr<support::NameStore> ReadAhead::spareLocked() {
  if (spares_.empty()) return nullptr;
  std::unique_ptr<support::NameStore> store = std::move(spares_.back());
  spares_.pop_back();
  return store;
}

std::unique_ptr<support::NameStore> ReadAhead::spare() {
  std::lock_guard lock(mutex_);
  return spareLocked();
}

void ReadAhead::recycle(std::unique_ptr<support::NameStore> store) {
  if (!store) return;
  store->reset();
  std::lock_guard lock(mutex_);
  if (spares_.size() < kSpareStores) spares_.push_back(std::move(store));
}

PairListing ReadAhead::read(PairJob& job, std::unique_ptr<support::NameStore> store) {
  PairListing pair = readSubPair(
      *job.from, *job.to, job.namefrom, job.nameto, fs::joinPath(job.from->path(), job.namefrom),
      fs::joinPath(job.to->path(), job.nameto), job.idfrom, job.idto, options_, std::move(store));
  // The parents are not needed any more: their descriptors go now, not when
  // the walk drops the job.
  job.from.reset();
  job.to.reset();
  return pair;
}

void ReadAhead::runNext(std::unique_lock<std::mutex>& lock, bool worker) {
  const std::shared_ptr<PairJob> job = std::move(queue_.back());
  queue_.pop_back();
  job->state = PairJob::State::running;
  ++started_;
  if (worker) ++reading_;
  std::unique_ptr<support::NameStore> store = spareLocked();
  lock.unlock();
  const auto start = std::chrono::steady_clock::now();
  PairListing result = read(*job, std::move(store));
  const auto took = std::chrono::steady_clock::now() - start;
  const size_t first = spawn(result, result.from.dir, result.to.dir, job->order, job->children);
  lock.lock();
  if (worker) --reading_;
  pace(took, result);
  job->result = std::move(result);
  job->state = PairJob::State::done;
  if (walkWaiting_) done_.notify_one();
  // This thread goes on with the earliest job itself; others wake for more.
  queueLocked(job->children, first, 1, worker);
}

PairListing ReadAhead::take(PairJob& job) {
  std::unique_lock lock(mutex_);
  if (job.state == PairJob::State::queued) {
    dequeueLocked(job);
    job.state = PairJob::State::running;
    std::unique_ptr<support::NameStore> store = spareLocked();
    lock.unlock();
    PairListing pair = read(job, std::move(store));
    topUp(pair, pair.from.dir, pair.to.dir, job.order, job.children);
    return pair;
  }
  // While a worker reads the pair, the walk reads the next ones rather than
  // sleep: it costs no wake-up, and keeps both cores at work.
  while (job.state != PairJob::State::done) {
    if (!queue_.empty() && started_ < maxStarted_) {
      runNext(lock, false);
      continue;
    }
    walkWaiting_ = true;
    done_.wait(lock);
    walkWaiting_ = false;
  }
  --started_;
  wakeIfRoom(0, false);
  return std::move(job.result);
}

void ReadAhead::withdraw(Spawned& spawned) {
  std::lock_guard lock(mutex_);
  std::erase_if(spawned.jobs, [&](const ChildJob& c) {
    if (c.job->state != PairJob::State::queued) return false;
    dequeueLocked(*c.job);
    return true;
  });
}

void ReadAhead::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!stopping_ && !mayStart()) {
      ++idle_;
      wake_.wait(lock, [&] { return stopping_ || mayStart(); });
      --idle_;
    }
    if (stopping_) return;
    runNext(lock, true);
  }
}

}  // namespace engine
