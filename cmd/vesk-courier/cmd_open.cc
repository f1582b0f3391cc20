#include "cmd/vesk-courier/commands.h"
#include "cmd/vesk-courier/entry.h"
#include "cmd/vesk-courier/flags.h"

namespace vesk::cmd {

Error cmdOpen(std::span<const std::string> args, const Streams& io) {
  std::string dir, in, out;
  FlagSet flags("open", io.err);
  flags.Text("dir", "your own carrier, which holds the reading key", &dir);
  flags.Text("in", "the sealed bundle", &in);
  flags.Text("out", "where to write the opened bundle", &out);
  if (Error err = flags.Parse(args)) return err;
  if (dir.empty() || in.empty() || out.empty()) {
    return Error::New("--dir, --in and --out are required");
  }
  Result<std::string> pass = passphrase();
  if (!pass) return pass.error();

  // Unlocking the carrier, taking its reading key and unsealing the records
  // come here.
  return Error::New("open: not available in this build");
}

}  // namespace vesk::cmd
