#include "platform/ordered_pool.h"

#include <sched.h>

#include <thread>

namespace vesk::platform {

unsigned Cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A mask too large for cpu_set_t means a machine of more than 1024 CPUs.
  if (sched_getaffinity(0, sizeof(set), &set) != 0) {
    return std::max(std::thread::hardware_concurrency(), 1u);
  }
  return std::max(CPU_COUNT(&set), 1);
}

}  // namespace vesk::platform
