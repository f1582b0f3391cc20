// Background: one job run beside the calling thread.
//
// The job starts on a thread of its own as the object is made, and Wait
// returns once it has run, throwing again what it threw. Without a thread
// (none asked for, or none can be started) the job runs at once on the
// calling thread, so a caller sees the same either way, only sooner or later.
// The destructor waits too, and drops what was thrown.
#ifndef VESK_PLATFORM_BACKGROUND_H_
#define VESK_PLATFORM_BACKGROUND_H_

#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

namespace vesk::platform {

class Background {
 public:
  Background(std::function<void()> job, bool thread) : job_(std::move(job)) {
    if (thread) {
      try {
        thread_ = std::jthread([this] { run(); });
        return;
      } catch (const std::system_error&) {
        // Out of threads: the job runs here instead.
      }
    }
    run();
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() {
    if (thread_.joinable()) thread_.join();
  }

  void Wait() {
    if (thread_.joinable()) thread_.join();
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  }

 private:
  void run() {
    try {
      job_();
    } catch (...) {
      thrown_ = std::current_exception();
    }
  }

  std::function<void()> job_;
  std::exception_ptr thrown_;
  std::jthread thread_;  // last: joined before the rest goes
};

}  // namespace vesk::platform

#endif  // VESK_PLATFORM_BACKGROUND_H_
