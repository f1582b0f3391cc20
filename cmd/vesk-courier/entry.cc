/*
 * Dispatches the command word to one of three handlers and turns the handler's error into an exit
 * status. It also holds the passphrase and shortText helpers that the commands share.
 */
#include "cmd/vesk-courier/entry.h"

#include <sys/prctl.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "cmd/vesk-courier/commands.h"

namespace vesk::cmd {

namespace {

struct Command {
  std::string_view word;
  Error (*run)(std::span<const std::string>, const Streams&);
};

constexpr std::array<Command, 3> kCommands = {{
    {"bundle", cmdBundle},
    {"open", cmdOpen},
    {"apply", cmdApply},
}};

}  // namespace

int Main(std::span<const std::string> args, const Streams& io) {
  if (args.size() < 2) {
    Print(io.err, kUsage);
    return 2;
  }
  for (const Command& c : kCommands) {
    // The match is exact and case-sensitive, so "Bundle" or "--help" falls through to the
    // unknown-command message and status 2.
    if (args[1] != c.word) continue;
    Error err;
    // Whatever ran out of memory has been dropped by the time this is caught,
    // so the message finds room.
    try {
      err = c.run(args.subspan(2), io);
    } catch (const std::bad_alloc&) {
      err = ErrOutOfMemory;
    }
    if (err) {
      Print(io.err, "error: " + err.Message() + "\n");
      return 1;
    }
    return 0;
  }
  Print(io.err, Format("unknown command %q\n\n", {args[1]}));
  Print(io.err, kUsage);
  return 2;
}

Result<platform::SecretBytes> passphrase() {
  // This runs before the environment is read, so the passphrase is never copied into a dumpable
  // process; if it fails, the variable is not read at all.
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return std::unexpected(platform::SysError("prctl", errno));
  }
  const char* p = std::getenv("VESK_PASSPHRASE");
  if (p == nullptr || *p == '\0') {
    return std::unexpected(Error::New("no passphrase: set VESK_PASSPHRASE"));
  }
  return platform::SecretBytes(AsBytes(std::string_view(p)));
}

// substr counts bytes and clamps to the size, so "abc" comes back whole and a multi-byte character
// may be cut.
std::string_view shortText(std::string_view s) { return s.substr(0, 8); }

}  // namespace vesk::cmd
