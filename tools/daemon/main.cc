// vesk-daemon: a ledger daemon stand-in for tests and demos.
//
//   vesk-daemon --socket PATH [--anchor TEXT] [--table FILE] [--log FILE]
//   vesk-daemon --socket PATH --genesis FILE [--log FILE]
//
// Serves until killed. With --genesis it decides with a real ledger grown
// from that genesis frame (a file of its bytes, or of their hexadecimal).
// Otherwise it answers from the table, and accepts every event without one.
#include <fcntl.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "tools/daemon/ledger_policy.h"
#include "tools/daemon/policy.h"
#include "tools/daemon/serve.h"

namespace {

int Fail(std::string_view message) {
  std::fprintf(stderr, "vesk-daemon: %.*s\n", static_cast<int>(message.size()), message.data());
  return 2;
}

vesk::Result<std::unique_ptr<vesk::daemon::Policy>> MakePolicy(
    const std::optional<std::string>& anchor, const std::string& table,
    const std::string& genesis) {
  using namespace vesk;
  if (!genesis.empty()) {
    if (anchor || !table.empty()) {
      return std::unexpected(Error::New("--genesis takes neither --anchor nor --table"));
    }
    std::ifstream in(genesis, std::ios::binary);
    if (!in.is_open()) return std::unexpected(Error::New("cannot open " + genesis));
    std::ostringstream content;
    content << in.rdbuf();
    Result<daemon::LedgerPolicy> p = daemon::LedgerPolicy::Open(content.str());
    if (!p) return std::unexpected(p.error());
    return std::make_unique<daemon::LedgerPolicy>(std::move(*p));
  }
  if (table.empty()) return std::make_unique<daemon::TablePolicy>(anchor);
  Result<daemon::TablePolicy> p = daemon::TablePolicy::Load(anchor, table);
  if (!p) return std::unexpected(p.error());
  return std::make_unique<daemon::TablePolicy>(std::move(*p));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vesk;
  std::string socket, table, genesis, log;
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
    } else if (name == "--genesis") {
      genesis = value;
    } else if (name == "--log") {
      log = value;
    } else {
      return Fail("unknown flag " + std::string(name));
    }
  }
  if (socket.empty()) return Fail("--socket is required");

  Result<std::unique_ptr<daemon::Policy>> policy = MakePolicy(anchor, table, genesis);
  if (!policy) return Fail(policy.error().Message());
  platform::Fd log_fd;
  if (!log.empty()) {
    log_fd = platform::Fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!log_fd.valid()) return Fail("cannot open " + log);
  }
  Result<platform::UnixListener> listener = platform::UnixListener::Listen(socket);
  if (!listener) return Fail(listener.error().Message());
  return Fail(daemon::Serve(*listener, **policy, log_fd.get()).Message());
}
