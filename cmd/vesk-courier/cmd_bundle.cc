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
#include "cmd/vesk-courier/progress.h"
#include "cmd/vesk-courier/rebuild.h"
#include "frame/id.h"
#include "ledger/ledger.h"
#include "platform/ordered_pool.h"
#include "seal/seal.h"

namespace vesk::cmd {

namespace {

constexpr std::string_view kUncovered =
    "The recipient will hold the dependent events as pending, which means\n"
    "\"the ancestry has not arrived\", not \"the event is bad\".\n"
    "This is the open tension in docs/07 section 11: a scope narrower than\n"
    "the authority chain cannot be verified on its own. --with-ancestry\n"
    "would send them, but it discloses more than the covenant names.\n";

// How many items each worker may have in flight.
constexpr size_t kWindowPerWorker = 16;

// One selected event on its way out: encoded on a worker, sealed when there
// is a reader, then written in selection order.
struct Record {
  const event::Signed* event = nullptr;
  Line line;
  Error err;
};

// Writes the selected events, each record as soon as it and all before it
// are ready: sealed to the reader when there is one, else in the clear.
// Adds the frames' sizes to bytes.
Error writeEvents(BundleWriter& out, const ledger::Ledger& l, const bundle::Selection& selection,
                  const std::optional<seal::Reader>& reader, unsigned workers, size_t& bytes,
                  Progress& progress) {
  platform::OrderedPool<Record> pool(workers, kWindowPerWorker * workers);
  std::vector<seal::Sealer> sealers;
  for (unsigned w = 0; reader && w < pool.workers(); ++w) sealers.emplace_back(*reader);
  size_t next = 0, sealed = 0;
  return pool.Run(
      [&](Record& r) -> Result<bool> {
        if (next == selection.ids.size()) return false;
        Result<const event::Signed*> e = bundle::Selected(l, selection.ids[next++]);
        if (!e) return std::unexpected(e.error());
        r.event = *e;
        return true;
      },
      [&](unsigned w, Record& r) {
        const event::Signed& e = *r.event;
        r.err = {};
        r.line.id.clear();
        AppendHex(r.line.id, e.id().bytes());
        r.line.raw.clear();
        r.line.eph.clear();
        r.line.box.clear();
        if (!reader) {
          AppendHex(r.line.raw, e.raw());
          return;
        }
        Result<seal::Sealed> box = sealers[w].To(e.raw(), e.id().bytes());
        if (!box) {
          r.err = box.error();
          return;
        }
        AppendHex(r.line.eph, box->ephemeral);
        AppendHex(r.line.box, box->box);
      },
      [&](Record& r) -> Error {
        if (r.err) return r.err;
        if (reader) progress.Show("records sealed", ++sealed, selection.ids.size());
        bytes += r.event->raw().size();
        return out.Write(r.line);
      });
}

// What bundle was asked for, apart from the carrier and the output.
struct Request {
  ByteView peer_key;
  std::string_view after, scope;
  bool with_ancestry = false;
};

// The ledger and what of it may cross to the peer, with the bodies to send
// read in. On the heap, since the order points into the ledger.
struct Chosen {
  explicit Chosen(ledger::Ledger l) : ledger(std::move(l)), order(ledger.Ordered()) {}
  Chosen(const Chosen&) = delete;
  Chosen& operator=(const Chosen&) = delete;

  ledger::Ledger ledger;
  const ledger::Ordering order;
  frame::ID after;
  std::vector<covenant::Covenant> live;
  bundle::Selection selection;
};

// Works out what may cross into c, and reads in the bodies to send.
Error select(Chosen& c, const Request& req) {
  if (!req.after.empty()) {
    Result<frame::ID> id = frame::ParseID(req.after);
    if (!id) return id.error();
    c.after = *id;
  }
  // The order and the live covenants for the peer, worked out once for the run.
  Result<std::vector<covenant::Covenant>> found = bundle::LiveFor(c.order, req.peer_key);
  if (!found) return found.error();
  c.live = std::move(*found);
  Result<bundle::Selection> selection =
      bundle::Disclosable(c.order, c.live, req.peer_key, c.after, req.scope, req.with_ancestry);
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
  c.selection = std::move(*selection);
  // The bodies to send, all read in before the file is made.
  return c.ledger.Load(c.selection.ids);
}

Result<std::unique_ptr<Chosen>> choose(const carrier::Carrier& owner, const Request& req,
                                       CacheUse use, unsigned workers, Progress& progress) {
  Result<ledger::Ledger> l = Rebuild(owner, CacheDir(), use, workers, progress);
  if (!l) return std::unexpected(l.error());
  auto c = std::make_unique<Chosen>(std::move(*l));
  if (Error err = select(*c, req)) {
    // Only a ledger restored from the cache leaves bodies in their files. One
    // that does not read back as its event means the cache vouched for what
    // is not there (a change its FileID could not show, or a cache that
    // lies): the run is made again without believing the cache, and reports
    // what a run without it finds.
    if (use == CacheUse::kRestore && c->ledger.BodyFailed()) {
      return choose(owner, req, CacheUse::kRewrite, workers, progress);
    }
    return std::unexpected(err);
  }
  return c;
}

}  // namespace

Error cmdBundle(std::span<const std::string> args, const Streams& io) {
  return cmdBundle(args, io, platform::Cores());
}

Error cmdBundle(std::span<const std::string> args, const Streams& io, unsigned workers) {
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
  Progress progress(io.err);
  const Request req{*peer_key, after, scope, with_ancestry};
  Result<std::unique_ptr<Chosen>> chosen =
      choose(*owner, req, CacheUse::kRestore, workers, progress);
  if (!chosen) return chosen.error();
  const ledger::Ledger& l = (*chosen)->ledger;
  const ledger::Ordering& order = (*chosen)->order;
  const std::vector<covenant::Covenant>& live = (*chosen)->live;
  const bundle::Selection& selection = (*chosen)->selection;
  const frame::ID& after_id = (*chosen)->after;

  Result<BundleWriter> writer = BundleWriter::Create(out);
  if (!writer) return writer.error();
  Have have;
  have.ledger = l.Genesis().String();
  have.after = after;
  have.scope = scope;
  have.ids.reserve(selection.ids.size());
  for (const frame::ID& id : selection.ids) have.ids.push_back(id.String());
  if (Error err = writer->Write(have)) return err;
  have.ids = {};

  std::optional<Bytes> seal_key = bundle::ReadingKeyForSelection(l, live, selection);
  std::optional<seal::Reader> reader;
  if (seal_key) {
    Result<seal::Reader> r = bundle::SealReader(*seal_key);
    if (!r) return r.error();
    reader = *r;
  }
  size_t bytes = 0;
  if (Error err = writeEvents(*writer, l, selection, reader, workers, bytes, progress)) {
    return err;
  }
  if (Error err = writer->Close()) return err;
  progress.Clear();

  Error err = PrintResult(
      io, Format("bundled %d event(s), %d bytes, under %d live covenant(s), %s\n",
                 {selection.ids.size(), bytes, live.size(),
                  seal_key ? "sealed to the reading key the covenant names" : "in the clear"}));
  if (err) return err;
  // An --after outside the ledger holds nothing back: a typo, or a head of
  // another ledger, would otherwise pass unnoticed.
  if (!after.empty() && order.Position(after_id) == ledger::Ordering::kNone) {
    Print(io.err, Format("\nwarning: --after %s is not an accepted event of this ledger; every "
                         "event the covenants allow was sent.\n",
                         {after_id.Short()}));
  }
  if (!selection.uncovered.empty()) {
    Print(io.err, Format("\nwarning: %d ancestor(s) are not covered by any covenant.\n",
                         {selection.uncovered.size()}));
    Print(io.err, kUncovered);
  }
  return {};
}

}  // namespace vesk::cmd
