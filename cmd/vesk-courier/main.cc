#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cmd/vesk-courier/entry.h"

namespace {

// A standard descriptor left closed by the caller would be handed to the next
// file opened, and the messages meant for it would land in that file. Fills
// each gap with /dev/null; false when that cannot be done.
bool HoldStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lower descriptors are open, so this one is the lowest free.
    if (open("/dev/null", O_RDWR) != fd) return false;
  }
  return true;
}

// Throwing std::bad_alloc takes memory too. Where even that fails, the
// runtime ends the process through here, without an exception or with that
// one, and the failure is still reported as what it is.
[[noreturn]] void Terminate() {
  bool memory = true;
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
    } catch (...) {
      memory = false;
    }
  }
  if (!memory) std::abort();
  static constexpr char kMessage[] = "error: out of memory\n";
  ssize_t ignored = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  (void)ignored;
  ::_exit(1);
}

// Set before the program's other static objects are made, since making
// them can run out of memory too.
struct TerminateHandler {
  TerminateHandler() { std::set_terminate(Terminate); }
} const kTerminateHandler __attribute__((init_priority(101)));

}  // namespace

int main(int argc, char** argv) {
  if (!HoldStandardDescriptors()) return 1;
  std::vector<std::string> args(argv, argv + argc);
  return vesk::cmd::Main(args, vesk::cmd::Streams{});
}
