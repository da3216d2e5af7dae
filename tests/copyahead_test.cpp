#include "copier/copyahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "copier/sourceread.h"

namespace {

using copier::AheadBatch;
using copier::CopyAhead;

// Takes every item of a batch of `count` in order, as the walk does, and
// gives what each take saw: the item's result, or the text of its failure.
std::vector<std::string> takeAll(CopyAhead& pool, size_t count, size_t failing) {
  std::vector<std::string> results(count);
  auto batch = std::make_shared<AheadBatch>(count, [&](size_t k) {
    if (k == failing) throw std::runtime_error("failed " + std::to_string(k));
    results[k] = "item " + std::to_string(k);
  });
  pool.enter(batch);
  std::vector<std::string> seen;
  for (size_t k = 0; k < count; ++k) {
    try {
      pool.take(k);
      seen.push_back(results[k]);
    } catch (const std::runtime_error& e) {
      seen.emplace_back(e.what());
    }
  }
  pool.leave();
  return seen;
}

// Whatever thread prepared an item, the walk sees results and failures in
// its own order, each at its own item.
TEST(CopyAheadTest, ResultsAndFailuresComeInTheWalksOrder) {
  for (const int workers : {0, 1, 3}) {
    SCOPED_TRACE(workers);
    CopyAhead pool(workers, 4);
    for (int round = 0; round < 20; ++round) {
      const std::vector<std::string> seen = takeAll(pool, 50, 7);
      ASSERT_EQ(seen.size(), 50u);
      for (size_t k = 0; k < seen.size(); ++k) {
        EXPECT_EQ(seen[k], (k == 7 ? "failed " : "item ") + std::to_string(k));
      }
    }
  }
}

// Never more than the window is prepared ahead of what the walk has taken,
// however many workers there are.
TEST(CopyAheadTest, WorkersStayWithinTheWindow) {
  constexpr size_t kWindow = 3;
  CopyAhead pool(4, kWindow);
  std::atomic<size_t> begun{0}, taken{0}, most{0};
  auto batch = std::make_shared<AheadBatch>(400, [&](size_t) {
    const size_t ahead = ++begun - taken.load();
    size_t seen = most.load();
    while (ahead > seen && !most.compare_exchange_weak(seen, ahead)) {
    }
  });
  pool.enter(batch);
  for (size_t k = 0; k < batch->size(); ++k) {
    pool.take(k);
    ++taken;
  }
  pool.leave();
  // The window, and the one item the walk prepares itself when it gets there
  // first.
  EXPECT_LE(most.load(), kWindow + 1);
  EXPECT_EQ(begun.load(), 400u);
}

// A folder left before its end (a copy that stopped) has its remaining items
// never begun; an enclosing folder's items go on where they were.
TEST(CopyAheadTest, LeavingAFolderEarlyBeginsNothingMoreOfIt) {
  CopyAhead pool(2, 4);
  std::vector<int> outerDone(10, 0), innerDone(1000, 0);
  auto outer = std::make_shared<AheadBatch>(10, [&](size_t k) { outerDone[k] = 1; });
  auto inner = std::make_shared<AheadBatch>(1000, [&](size_t k) { innerDone[k] = 1; });
  pool.enter(outer);
  pool.take(0);
  pool.enter(inner);
  pool.take(0);
  pool.take(1);
  pool.leave();
  int begunInside = 0;
  for (const int d : innerDone) begunInside += d;
  EXPECT_LE(begunInside, 2 + 4 + 2);  // taken, the window, one per worker at most in hand
  for (size_t k = 1; k < 10; ++k) pool.take(k);
  pool.leave();
  for (const int d : outerDone) EXPECT_EQ(d, 1);
}

}  // namespace

// Items a batch does not offer are prepared by the walk itself, also when
// offered ones stand among them.
TEST(CopyAheadTest, ItemsNotOfferedArePreparedByTheWalk) {
  CopyAhead pool(2, 4);
  const std::thread::id walk = std::this_thread::get_id();
  std::vector<std::thread::id> by(60);
  const auto run = [&](std::vector<bool> offered) {
    const size_t count = offered.size();
    auto batch = std::make_shared<AheadBatch>(
        count, [&](size_t k) { by[k] = std::this_thread::get_id(); }, std::move(offered));
    pool.enter(batch);
    for (size_t k = 0; k < count; ++k) pool.take(k);
    pool.leave();
  };
  run(std::vector<bool>(30, false));
  for (size_t k = 0; k < 30; ++k) EXPECT_EQ(by[k], walk) << k;

  std::vector<bool> everyThird(60, false);
  for (size_t k = 0; k < 60; k += 3) everyThird[k] = true;
  run(everyThird);
  for (size_t k = 0; k < 60; ++k) {
    if (k % 3 != 0) {
      EXPECT_EQ(by[k], walk) << k;
    }
  }
}

// --- Reading ahead -------------------------------------------------------------

using copier::SourceReader;
using Step = SourceReader::Step;

// A one-shot signal from the reader's thread to the test's.
struct Signal {
  std::promise<void> promise;
  std::future<void> future = promise.get_future();
  void give() { promise.set_value(); }
  void await() { future.wait(); }
};

// The reader does its work to the end, then takes the next; work replaced
// is let go of before the new work begins.
TEST(SourceReaderTest, DoesEachWorkToItsEndAndLetsGoOfWorkReplaced) {
  SourceReader reader;
  Signal firstDone, secondBegun;
  int steps = 0;
  auto held = std::make_shared<int>(0);
  reader.follow([&, held, n = 0]() mutable {
    if (++n <= 5) {
      ++steps;
      return Step::began;
    }
    firstDone.give();
    return Step::done;
  });
  firstDone.await();
  EXPECT_EQ(steps, 5);
  const std::weak_ptr<int> old = held;
  held.reset();
  bool oldGoneFirst = false;
  reader.follow([&, called = false]() mutable {
    if (!called) {
      oldGoneFirst = old.expired();
      secondBegun.give();
    }
    called = true;
    return Step::done;
  });
  secondBegun.await();
  EXPECT_TRUE(oldGoneFirst);
}

// Work far enough ahead waits until the walk moves on, and only then goes on.
TEST(SourceReaderTest, WorkAheadOfTheWalkWaitsForItToMoveOn) {
  SourceReader reader;
  Signal waiting, resumed;
  std::atomic<bool> walkedOn{false};
  bool resumedAfterWalk = false;
  reader.follow([&, n = 0]() mutable {
    if (++n == 1) {
      waiting.give();
      return Step::ahead;
    }
    resumedAfterWalk = walkedOn.load();
    resumed.give();
    return Step::done;
  });
  waiting.await();
  walkedOn = true;
  reader.walked();
  resumed.await();
  EXPECT_TRUE(resumedAfterWalk);
}

// A reader that never had work starts no thread and stops at once.
TEST(SourceReaderTest, EmptyWorkIsNothing) {
  SourceReader reader;
  reader.follow(nullptr);
  reader.walked();
}
