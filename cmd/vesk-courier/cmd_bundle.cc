#include <memory>
#include <optional>
#include <vector>

#include "base/hex.h"
#include "bundle/bundle.h"
#include "bundle/sealed.h"
#include "carrier/carrier.h"
#include "carrier/fs.h"
#include "cmd/vesk-courier/bundle_writer.h"
#include "cmd/vesk-courier/commands.h"
#include "cmd/vesk-courier/entry.h"
#include "cmd/vesk-courier/flags.h"
#include "frame/id.h"
#include "ledger/ledger.h"

namespace vesk::cmd {

namespace {

constexpr std::string_view kUncovered =
    "The recipient will hold the dependent events as pending, which means\n"
    "\"the ancestry has not arrived\", not \"the event is bad\".\n"
    "This is the open tension in docs/07 section 11: a scope narrower than\n"
    "the authority chain cannot be verified on its own. --with-ancestry\n"
    "would send them, but it discloses more than the covenant names.\n";

// The owner's ledger, rebuilt from every object of the carrier.
Result<ledger::Ledger> rebuild(const carrier::Carrier& owner) {
  Result<Bytes> genesis = owner.Get(owner.Anchor());
  if (!genesis) return std::unexpected(genesis.error());
  Result<ledger::Ledger> l = ledger::Ledger::New(*genesis);
  if (!l) return l;
  // Objects come in name order, not parents first; admission copes. Events
  // rejected or left pending are no error.
  Error err = owner.Each([&l](const frame::ID&, ByteView frame) -> Error {
    Result<ledger::State> state = l->Add(frame);
    return state ? Error() : state.error();
  });
  if (err) return std::unexpected(err);
  return l;
}

// Writes the selected events, each record right after its encoding: sealed
// to the seal key when there is one, else in the clear. Adds the frames'
// sizes to bytes.
Error writeEvents(BundleWriter& out, const ledger::Ledger& l, const bundle::Selection& selection,
                  const std::optional<Bytes>& seal_key, size_t& bytes) {
  Line line;
  if (seal_key) {
    return bundle::SealEach(l, selection, *seal_key,
                            [&](const event::Signed& e, seal::Sealed box) -> Error {
                              bytes += e.raw().size();
                              line.id = e.id().String();
                              line.eph.clear();
                              AppendHex(line.eph, box.ephemeral);
                              line.box.clear();
                              AppendHex(line.box, box.box);
                              return out.Write(line);
                            });
  }
  for (const frame::ID& id : selection.ids) {
    const event::Signed* e = l.Get(id);
    if (e == nullptr) return Errorf("bundle: %s is selected and not held", {id.Short()});
    bytes += e->raw().size();
    line.id = id.String();
    line.raw.clear();
    AppendHex(line.raw, e->raw());
    if (Error err = out.Write(line)) return err;
  }
  return {};
}

}  // namespace

Error cmdBundle(std::span<const std::string> args, const Streams& io) {
  std::string carrier_dir, peer, after, scope, out;
  bool with_ancestry = false;
  FlagSet flags("bundle", io.err);
  flags.Text("carrier", "carrier directory", &carrier_dir);
  flags.Text("peer", "recipient Ed25519 public key, hex", &peer);
  flags.Text("after", "a head the recipient already has", &after);
  flags.Text("scope", "narrow further than the covenants do", &scope);
  flags.Switch("with-ancestry",
               "also include ancestors the covenants do not name (discloses more than the "
               "covenant)",
               &with_ancestry);
  flags.Text("out", "bundle file to write", &out);
  if (Error err = flags.Parse(args)) return err;
  if (carrier_dir.empty() || peer.empty() || out.empty()) {
    return Error::New("--carrier, --peer and --out are required");
  }
  // Checks that need no carrier come before the passphrase is asked for.
  Result<Bytes> peer_key = HexDecode(peer);
  if (!peer_key || peer_key->size() != 32) {
    return Error::New("--peer must be a 64-character hex Ed25519 public key");
  }
  Result<platform::SecretBytes> pass = passphrase();
  if (!pass) return pass.error();

  // Declared first so that it is dropped, and its keys wiped, last.
  Result<carrier::Carrier> owner =
      carrier::Open(std::make_unique<carrier::FS>(carrier_dir), AsText(pass->view()));
  pass->Clear();
  if (!owner) return owner.error();
  Result<ledger::Ledger> l = rebuild(*owner);
  if (!l) return l.error();

  frame::ID after_id;
  if (!after.empty()) {
    Result<frame::ID> id = frame::ParseID(after);
    if (!id) return id.error();
    after_id = *id;
  }
  Result<bundle::Selection> selection =
      bundle::Disclosable(*l, *peer_key, after_id, scope, with_ancestry);
  if (!selection) {
    if (Is(selection.error(), bundle::ErrNoLiveCovenant)) {
      return Errorf(
          "%w: run `vesk share` first. A covenant permits a transfer; nothing crosses without one",
          {selection.error()});
    }
    return selection.error();
  }
  // Nothing is created for an empty selection.
  if (selection->ids.empty()) {
    return Error::New("no event may cross to this peer under the live covenants");
  }

  Result<BundleWriter> writer = BundleWriter::Create(out);
  if (!writer) return writer.error();
  Have have;
  have.ledger = l->Genesis().String();
  have.after = after;
  have.scope = scope;
  have.ids.reserve(selection->ids.size());
  for (const frame::ID& id : selection->ids) have.ids.push_back(id.String());
  if (Error err = writer->Write(have)) return err;
  have.ids = {};

  std::vector<covenant::Covenant> live = bundle::LiveFor(*l, *peer_key);
  std::optional<Bytes> seal_key = bundle::ReadingKeyForSelection(*l, live, *selection);
  size_t bytes = 0;
  if (Error err = writeEvents(*writer, *l, *selection, seal_key, bytes)) return err;
  if (Error err = writer->Flush()) return err;

  Error err = PrintResult(
      io, Format("bundled %d event(s), %d bytes, under %d live covenant(s), %s\n",
                 {selection->ids.size(), bytes, live.size(),
                  seal_key ? "sealed to the reading key the covenant names" : "in the clear"}));
  if (err) return err;
  if (!selection->uncovered.empty()) {
    Print(io.err, Format("\nwarning: %d ancestor(s) are not covered by any covenant.\n",
                         {selection->uncovered.size()}));
    Print(io.err, kUncovered);
  }
  return {};
}

}  // namespace vesk::cmd
