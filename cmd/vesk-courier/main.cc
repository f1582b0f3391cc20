#include <fcntl.h>

#include <cerrno>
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

}  // namespace

int main(int argc, char** argv) {
  if (!HoldStandardDescriptors()) return 1;
  std::vector<std::string> args(argv, argv + argc);
  return vesk::cmd::Main(args, vesk::cmd::Streams{});
}
