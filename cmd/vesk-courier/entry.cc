#include "cmd/vesk-courier/entry.h"

#include <array>
#include <cstdlib>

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
    if (args[1] != c.word) continue;
    if (Error err = c.run(args.subspan(2), io)) {
      Print(io.err, "error: " + err.Message() + "\n");
      return 1;
    }
    return 0;
  }
  Print(io.err, Format("unknown command %q\n\n", {args[1]}));
  Print(io.err, kUsage);
  return 2;
}

Result<std::string> passphrase() {
  const char* p = std::getenv("VESK_PASSPHRASE");
  if (p == nullptr || *p == '\0') {
    return std::unexpected(Error::New("no passphrase: set VESK_PASSPHRASE"));
  }
  return std::string(p);
}

std::string_view shortText(std::string_view s) { return s.substr(0, 8); }

}  // namespace vesk::cmd
