#include "platform/ordered_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/background.h"

namespace vesk::platform {
namespace {

struct Slot {
  size_t index = 0;
  std::string text;  // made from the index; keeps its storage between items
  Error err;
};

// Runs the pool over n items; make fails on the items in fail (slowly for
// the first of them, so that later ones finish before it) and fill fails at
// fill_fails. Returns the run's error; taken gets the indexes taken, in order.
Error Map(unsigned workers, size_t n, std::vector<size_t> fail, size_t fill_fails,
          std::vector<size_t>& taken, std::vector<std::string>* texts = nullptr) {
  OrderedPool<Slot> pool(workers, 4);
  size_t next = 0;
  return pool.Run(
      [&](Slot& s) -> Result<bool> {
        if (next == fill_fails) return std::unexpected(Errorf("fill %d", {next}));
        if (next == n) return false;
        s.index = next++;
        return true;
      },
      [&](unsigned worker, Slot& s) {
        EXPECT_LT(worker, std::max(workers, 1u));
        s.text.assign(s.index % 7 + 1, static_cast<char>('a' + s.index % 26));
        s.err = {};
        for (size_t f : fail) {
          if (s.index != f) continue;
          if (f == fail.front()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          s.err = Errorf("item %d", {f});
        }
      },
      [&](Slot& s) -> Error {
        taken.push_back(s.index);
        if (texts != nullptr) texts->push_back(s.text);
        return s.err;
      });
}

std::vector<size_t> Upto(size_t n) {
  std::vector<size_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

TEST(OrderedPool, SeveralWorkersGiveWhatOneGives) {
  std::vector<size_t> taken_one, taken_many;
  std::vector<std::string> one, many;
  ASSERT_FALSE(Map(1, 500, {}, SIZE_MAX, taken_one, &one));
  ASSERT_FALSE(Map(4, 500, {}, SIZE_MAX, taken_many, &many));
  EXPECT_EQ(taken_one, Upto(500));
  EXPECT_EQ(taken_many, taken_one);
  EXPECT_EQ(many, one);
}

TEST(OrderedPool, NoItems) {
  for (unsigned workers : {1u, 3u}) {
    std::vector<size_t> taken;
    EXPECT_FALSE(Map(workers, 0, {}, SIZE_MAX, taken));
    EXPECT_TRUE(taken.empty());
  }
}

// Whatever finishes first, the failure earliest in input order is reported,
// after exactly the items before it were taken.
TEST(OrderedPool, FirstFailureInInputOrder) {
  struct Case {
    const char* name;
    std::vector<size_t> fail;
    size_t fill_fails;
    std::string want;
    size_t taken;
  } cases[] = {
      {"one failing item", {5}, SIZE_MAX, "item 5", 6},
      {"a slow failure before a fast one", {3, 5}, SIZE_MAX, "item 3", 4},
      {"a failing item before the input fails", {3}, 5, "item 3", 4},
      {"the input fails first", {8}, 5, "fill 5", 5},
      {"the first item", {0}, SIZE_MAX, "item 0", 1},
      {"the input fails at once", {}, 0, "fill 0", 0},
  };
  for (const Case& c : cases) {
    for (unsigned workers : {1u, 2u, 4u}) {
      SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(workers));
      std::vector<size_t> taken;
      Error err = Map(workers, 50, c.fail, c.fill_fails, taken);
      EXPECT_EQ(err.Message(), c.want);
      EXPECT_EQ(taken, Upto(c.taken));
    }
  }
}

TEST(OrderedPool, WindowBoundsTheItemsInFlight) {
  OrderedPool<Slot> pool(3, 5);
  size_t filled = 0, taken = 0, most = 0;
  Error err = pool.Run(
      [&](Slot& s) -> Result<bool> {
        if (filled == 200) return false;
        s.index = filled++;
        most = std::max(most, filled - taken);
        return true;
      },
      [](unsigned, Slot&) {},
      [&](Slot& s) -> Error {
        EXPECT_EQ(s.index, taken);
        ++taken;
        return {};
      });
  EXPECT_FALSE(err);
  EXPECT_EQ(taken, 200u);
  EXPECT_LE(most, 5u);
}

// Two workers are two threads: the calling one makes items too, under its
// own worker number, so the pool does not oversubscribe the CPUs it counts.
// Each make waits until both threads have begun one, so that neither makes
// every item alone however the threads are scheduled.
TEST(OrderedPool, TheCallingThreadIsOneOfTheWorkers) {
  OrderedPool<Slot> pool(2, 8);
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mu;
  std::condition_variable joined;
  std::set<std::thread::id> threads;
  std::set<unsigned> callers_numbers;
  size_t next = 0;
  Error err = pool.Run(
      [&](Slot& s) -> Result<bool> {
        if (next == 40) return false;
        s.index = next++;
        return true;
      },
      [&](unsigned worker, Slot&) {
        std::unique_lock lock(mu);
        threads.insert(std::this_thread::get_id());
        if (std::this_thread::get_id() == caller) callers_numbers.insert(worker);
        joined.notify_all();
        joined.wait(lock, [&] { return threads.size() == 2; });
      },
      [](Slot&) { return Error(); });
  EXPECT_FALSE(err);
  EXPECT_EQ(threads.size(), 2u);
  EXPECT_EQ(callers_numbers, std::set<unsigned>{1});
}

TEST(OrderedPool, CoresCountsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
  EXPECT_EQ(Cores(), static_cast<unsigned>(CPU_COUNT(&saved)));
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  EXPECT_EQ(Cores(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
}

// What make throws (out of memory, say) reaches the caller in input order:
// after the items before it are taken, and not at all when one of those
// fails first.
TEST(OrderedPool, AThrowComesInInputOrder) {
  for (unsigned workers : {1u, 4u}) {
    for (size_t fails_at : {size_t{3}, SIZE_MAX}) {
      OrderedPool<Slot> pool(workers, 4);
      size_t next = 0;
      std::vector<size_t> taken;
      auto run = [&] {
        return pool.Run(
            [&](Slot& s) -> Result<bool> {
              if (next == 100) return false;
              s.index = next++;
              return true;
            },
            [](unsigned, Slot& s) {
              if (s.index == 5) throw std::bad_alloc();
            },
            [&](Slot& s) -> Error {
              taken.push_back(s.index);
              return s.index == fails_at ? Error::New("take") : Error();
            });
      };
      SCOPED_TRACE(testing::Message() << workers << " workers, take fails at " << fails_at);
      if (fails_at == SIZE_MAX) {
        EXPECT_THROW((void)run(), std::bad_alloc);
        EXPECT_EQ(taken, Upto(5));
      } else {
        EXPECT_EQ(run().Message(), "take");
        EXPECT_EQ(taken, Upto(4));
      }
    }
  }
}

// A job runs once, on a thread of its own when one is asked for, and what it
// throws comes out of Wait.
TEST(Background, RunsBesideTheCallerOrAtOnce) {
  for (bool thread : {true, false}) {
    std::thread::id ran_on;
    int runs = 0;
    Background job(
        [&] {
          ran_on = std::this_thread::get_id();
          ++runs;
        },
        thread);
    job.Wait();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ran_on != std::this_thread::get_id(), thread);

    Background fails([] { throw std::runtime_error("no"); }, thread);
    EXPECT_THROW(fails.Wait(), std::runtime_error);
    fails.Wait();  // thrown once
  }
}

}  // namespace
}  // namespace vesk::platform
