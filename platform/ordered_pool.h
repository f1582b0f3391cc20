// OrderedPool: an ordered parallel map over a stream of items.
//
// The calling thread loads each item into a slot (fill), a worker does the
// costly part (make), and the calling thread takes the slots back in the order
// they were filled (take). The calling thread is a worker too: while the item
// it must take next is not made it makes one of the waiting items itself, so
// `workers` workers are that many threads, the calling one included. At most
// `window` items are in flight, so memory stays bounded; slots are reused, so
// what they hold keeps its storage from item to item.
//
// The run ends at the first failure in input order, as a loop that handled one
// item at a time would: a take that fails ends it at once and is returned; a
// fill that fails ends the input, the items filled before it are still taken,
// and its error is returned if none of them failed. Items made after the one
// that failed are never taken. An exception thrown by make (out of memory,
// say) is thrown again on the calling thread when its item's turn comes, so it
// too is met in input order. With one worker no thread is started: each item
// is filled, made and taken in turn on the calling thread; when no thread can
// be started the run goes on as with one worker, or with the threads it has.
#ifndef VESK_PLATFORM_ORDERED_POOL_H_
#define VESK_PLATFORM_ORDERED_POOL_H_

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vesk::platform {

// The number of CPUs this process may run on (its affinity mask), at least 1.
unsigned Cores();

template <typename Slot>
class OrderedPool {
 public:
  // workers and window are taken as at least 1.
  OrderedPool(unsigned workers, size_t window)
      : workers_(std::max(workers, 1u)),
        cells_(workers_ == 1 ? 1 : std::max<size_t>(window, 1)) {}

  unsigned workers() const { return workers_; }

  // fill: Result<bool>(Slot&), false when there is no more input;
  // make: void(unsigned worker, Slot&), worker below workers(), never run at
  //       once by two threads with the same worker number;
  // take: Error(Slot&).
  template <typename Fill, typename Make, typename Take>
  Error Run(Fill&& fill, Make&& make, Take&& take);

 private:
  // A cache line of its own per slot, so that neighbours made on different
  // cores do not share one.
  struct alignas(64) Cell {
    Slot slot;
    bool done = false;
    std::exception_ptr thrown;  // what make threw for this item
  };

  template <typename Fill, typename Make, typename Take>
  Error runInline(Fill& fill, Make& make, Take& take);

  // Makes item i on this thread, a throw kept for the calling thread.
  template <typename Make>
  void makeOne(unsigned worker, size_t i, Make& make);

  template <typename Make>
  void work(unsigned worker, Make& make);

  const unsigned workers_;
  std::vector<Cell> cells_;
  std::mutex mu_;
  // Signals go only to a thread that waits for them: an idle worker, or the
  // calling thread waiting for the very item just made.
  std::condition_variable queued_;  // an item filled, or stop
  std::condition_variable made_;    // the item awaited is made
  size_t filled_ = 0, claimed_ = 0;
  size_t awaited_ = SIZE_MAX;
  unsigned idle_ = 0;
  bool stop_ = false;
};

template <typename Slot>
template <typename Fill, typename Make, typename Take>
Error OrderedPool<Slot>::runInline(Fill& fill, Make& make, Take& take) {
  Slot& slot = cells_[0].slot;
  for (;;) {
    Result<bool> more = fill(slot);
    if (!more) return more.error();
    if (!*more) return {};
    make(0u, slot);
    if (Error err = take(slot)) return err;
  }
}

template <typename Slot>
template <typename Fill, typename Make, typename Take>
Error OrderedPool<Slot>::Run(Fill&& fill, Make&& make, Take&& take) {
  if (workers_ == 1) return runInline(fill, make, take);

  filled_ = claimed_ = 0;
  awaited_ = SIZE_MAX;
  idle_ = 0;
  stop_ = false;
  for (Cell& c : cells_) {
    c.done = false;
    c.thrown = nullptr;
  }
  // The calling thread is the last worker.
  const unsigned caller = workers_ - 1;
  std::vector<std::jthread> threads;
  threads.reserve(caller);
  // Stops the workers before they are joined, on every way out, an exception
  // included: a worker waiting for input would otherwise be waited for forever.
  struct Stop {
    OrderedPool* pool;
    ~Stop() {
      {
        std::lock_guard lock(pool->mu_);
        pool->stop_ = true;
      }
      pool->queued_.notify_all();
    }
  } stop{this};
  try {
    for (unsigned w = 0; w < caller; ++w) {
      threads.emplace_back([this, w, &make] { work(w, make); });
    }
  } catch (const std::system_error&) {
    // Out of threads (a process or memory limit): fewer workers do.
  }
  if (threads.empty()) return runInline(fill, make, take);

  Error fill_err;
  size_t taken = 0;
  bool input = true;
  for (;;) {
    // Keep the window full, then take the oldest item once it is made.
    while (input && filled_ - taken < cells_.size()) {
      Slot& slot = cells_[filled_ % cells_.size()].slot;
      Result<bool> more = fill(slot);
      if (!more) fill_err = more.error();
      if (!more || !*more) {
        input = false;
        break;
      }
      bool wake;
      {
        std::lock_guard lock(mu_);
        ++filled_;
        wake = idle_ > 0;
      }
      if (wake) queued_.notify_one();
    }
    if (taken == filled_) break;
    Cell& cell = cells_[taken % cells_.size()];
    {
      std::unique_lock lock(mu_);
      while (!cell.done) {
        if (claimed_ < filled_) {
          size_t i = claimed_++;
          lock.unlock();
          makeOne(caller, i, make);
          lock.lock();
          continue;
        }
        awaited_ = taken;
        made_.wait(lock, [&cell] { return cell.done; });
        awaited_ = SIZE_MAX;
      }
      cell.done = false;
    }
    ++taken;
    if (cell.thrown) std::rethrow_exception(std::exchange(cell.thrown, nullptr));
    if (Error err = take(cell.slot)) return err;
  }
  return fill_err;
}  // stop, then the workers are joined

template <typename Slot>
template <typename Make>
void OrderedPool<Slot>::work(unsigned worker, Make& make) {
  for (;;) {
    size_t i;
    {
      std::unique_lock lock(mu_);
      ++idle_;
      queued_.wait(lock, [this] { return stop_ || claimed_ < filled_; });
      --idle_;
      if (stop_) return;
      i = claimed_++;
    }
    makeOne(worker, i, make);
  }
}

template <typename Slot>
template <typename Make>
void OrderedPool<Slot>::makeOne(unsigned worker, size_t i, Make& make) {
  Cell& cell = cells_[i % cells_.size()];
  try {
    make(worker, cell.slot);
  } catch (...) {
    cell.thrown = std::current_exception();
  }
  bool wake;
  {
    std::lock_guard lock(mu_);
    cell.done = true;
    wake = awaited_ == i;
  }
  if (wake) made_.notify_one();
}

}  // namespace vesk::platform

#endif  // VESK_PLATFORM_ORDERED_POOL_H_
