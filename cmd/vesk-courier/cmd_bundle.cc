#include "base/hex.h"
#include "cmd/vesk-courier/commands.h"
#include "cmd/vesk-courier/entry.h"
#include "cmd/vesk-courier/flags.h"

namespace vesk::cmd {

Error cmdBundle(std::span<const std::string> args, const Streams& io) {
  std::string carrier, peer, after, scope, out;
  bool with_ancestry;
  FlagSet flags("bundle", io.err);
  flags.Text("carrier", "carrier directory", &carrier);
  flags.Text("peer", "recipient Ed25519 public key, hex", &peer);
  flags.Text("after", "a head the recipient already has", &after);
  flags.Text("scope", "narrow further than the covenants do", &scope);
  flags.Switch("with-ancestry",
               "also include ancestors the covenants do not name (discloses more than the "
               "covenant)",
               &with_ancestry);
  flags.Text("out", "bundle file to write", &out);
  if (Error err = flags.Parse(args)) return err;
  if (carrier.empty() || peer.empty() || out.empty()) {
    return Error::New("--carrier, --peer and --out are required");
  }
  // Checks that need no carrier come before the passphrase is asked for.
  Result<Bytes> peer_key = HexDecode(peer);
  if (!peer_key || peer_key->size() != 32) {
    return Error::New("--peer must be a 64-character hex Ed25519 public key");
  }
  Result<std::string> pass = passphrase();
  if (!pass) return pass.error();

  // Unlocking the carrier, rebuilding the ledger, selecting and writing the
  // bundle come here.
  return Error::New("bundle: not available in this build");
}

}  // namespace vesk::cmd
