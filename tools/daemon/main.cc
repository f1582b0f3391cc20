// vesk-daemon: a ledger daemon stand-in for tests and demos.
//
//   vesk-daemon --socket PATH [--anchor TEXT] [--table FILE] [--log FILE]
//   vesk-daemon --socket PATH --genesis FILE [--log FILE]
//
// Serves until killed. With --genesis it decides with a real ledger grown
// from that genesis frame (a file of its bytes, or of their hexadecimal).
// Otherwise it answers from the table, and accepts every event without one.
// A socket file left by a daemon that is gone is replaced; nothing else is.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "tools/cli/cli.h"
#include "tools/daemon/ledger_policy.h"
#include "tools/daemon/policy.h"
#include "tools/daemon/serve.h"

namespace {

constexpr char kUsage[] =
    "usage: vesk-daemon --socket PATH [--anchor TEXT] [--table FILE] [--log FILE]\n"
    "       vesk-daemon --socket PATH --genesis FILE [--log FILE]\n"
    "\n"
    "A ledger daemon stand-in for trying vesk-courier apply. Serves at PATH until\n"
    "killed; replaces a socket file there only when nobody listens on it.\n"
    "\n"
    "  --genesis FILE  decide with a ledger grown from this genesis frame\n"
    "  --anchor TEXT   the anchor to report (without --genesis)\n"
    "  --table FILE    fixed answers per event (without --genesis)\n"
    "  --log FILE      append every request line to FILE\n";

int Fail(std::string_view message) { return vesk::cli::Fail("vesk-daemon", message, 2); }

// Removes path when it is a socket that refuses connections: one left by a
// daemon that is gone. Anything else at path stays, and Listen reports it.
vesk::Error RemoveStaleSocket(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return {};
  std::memcpy(addr.sun_path, path.data(), path.size());
  vesk::platform::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return vesk::platform::SysError("socket", errno);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    return vesk::Errorf("%s: a daemon is listening there already", {path});
  }
  if (errno != ECONNREFUSED) return {};
  if (::unlink(path.c_str()) != 0) return vesk::platform::SysError("remove " + path, errno);
  std::fprintf(stderr, "vesk-daemon: replaced the stale socket %s\n", path.c_str());
  return {};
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
  if (cli::WantsHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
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
  if (Error err = RemoveStaleSocket(socket)) return Fail(err.Message());
  Result<platform::UnixListener> listener = platform::UnixListener::Listen(socket);
  if (!listener) return Fail(listener.error().Message());
  std::fprintf(stderr, "vesk-daemon: listening on %s\n", socket.c_str());
  return Fail(daemon::Serve(*listener, **policy, log_fd.get()).Message());
}
