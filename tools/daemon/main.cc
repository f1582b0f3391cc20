// vesk-daemon: a ledger daemon stand-in for tests and demos.
//
//   vesk-daemon --socket PATH [--anchor TEXT] [--table FILE] [--log FILE]
//
// Serves until killed. Without a table it accepts every event.
#include <fcntl.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "tools/daemon/policy.h"
#include "tools/daemon/serve.h"

namespace {

int Fail(std::string_view message) {
  std::fprintf(stderr, "vesk-daemon: %.*s\n", static_cast<int>(message.size()), message.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vesk;
  std::string socket, table, log;
  std::optional<std::string> anchor;
  for (int i = 1; i < argc; i += 2) {
    std::string_view name = argv[i];
    if (i + 1 == argc) return Fail("missing value for " + std::string(name));
    std::string value = argv[i + 1];
    if (name == "--socket") {
      socket = value;
    } else if (name == "--anchor") {
      anchor = value;
    } else if (name == "--table") {
      table = value;
    } else if (name == "--log") {
      log = value;
    } else {
      return Fail("unknown flag " + std::string(name));
    }
  }
  if (socket.empty()) return Fail("--socket is required");

  Result<daemon::TablePolicy> policy = daemon::TablePolicy(anchor);
  if (!table.empty()) policy = daemon::TablePolicy::Load(anchor, table);
  if (!policy) return Fail(policy.error().Message());
  platform::Fd log_fd;
  if (!log.empty()) {
    log_fd = platform::Fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!log_fd.valid()) return Fail("cannot open " + log);
  }
  Result<platform::UnixListener> listener = platform::UnixListener::Listen(socket);
  if (!listener) return Fail(listener.error().Message());
  return Fail(daemon::Serve(*listener, *policy, log_fd.get()).Message());
}
