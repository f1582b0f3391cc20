#include <memory>
#include <optional>

#include "base/hex.h"
#include "carrier/carrier.h"
#include "carrier/fs.h"
#include "cmd/vesk-courier/bundle_reader.h"
#include "cmd/vesk-courier/bundle_writer.h"
#include "cmd/vesk-courier/commands.h"
#include "cmd/vesk-courier/entry.h"
#include "cmd/vesk-courier/flags.h"
#include "cmd/vesk-courier/progress.h"
#include "frame/id.h"
#include "platform/file.h"
#include "platform/ordered_pool.h"
#include "seal/seal.h"

namespace vesk::cmd {

namespace {

// The frame sealed in a record, checked to be the event the record names.
// The checks run in this order, so a record wrong in several ways reports
// the first.
Result<Bytes> unseal(const seal::ReadingKey& key, const Line& line) {
  Result<frame::ID> id = frame::ParseID(line.id);
  if (!id) return std::unexpected(Errorf("the line's name is not a name: %w", {id.error()}));
  seal::Sealed sealed;
  Result<Bytes> eph = HexDecode(line.eph);
  if (!eph) return std::unexpected(Error::New("the ephemeral key is not hex"));
  sealed.ephemeral = std::move(*eph);
  Result<Bytes> box = HexDecode(line.box);
  if (!box) return std::unexpected(Error::New("the sealed box is not hex"));
  sealed.box = std::move(*box);
  Result<Bytes> frame = seal::Open(key, sealed, id->bytes());
  if (!frame) return std::unexpected(Errorf("would not open: %w", {frame.error()}));
  frame::ID got = frame::Hash(*frame);
  if (got != *id) {
    return std::unexpected(
        Errorf("opened to %s, and the line calls it %s", {got.Short(), id->Short()}));
  }
  return frame;
}

// One record on its way through the pipeline: read, unsealed when sealed,
// then written in file order.
struct Item {
  bool header = false;
  bool sealed = false;
  std::string text;  // the trimmed line, kept for a header or a clear record
  Line line;         // the record as read
  Line opened;       // a sealed record's frame in the clear
  Error err;
};

// The reading key kept in the carrier at dir. The carrier is closed, and its
// keys wiped, as soon as the key is taken out.
Result<seal::ReadingKey> readingKey(const std::string& dir) {
  Result<platform::SecretBytes> pass = passphrase();
  if (!pass) return std::unexpected(pass.error());
  Result<carrier::Carrier> owner =
      carrier::Open(std::make_unique<carrier::FS>(dir), AsText(pass->view()));
  pass->Clear();
  if (!owner) return std::unexpected(owner.error());
  std::optional<platform::SecretBytes> secret = owner->Secret("reading");
  if (!secret) {
    return std::unexpected(Error::New(
        "this carrier has no reading key, so nothing was ever sealed to it. Make one with `vesk "
        "keys DIR --reading` and give its public half to whoever is sending"));
  }
  Result<seal::ReadingKey> key = seal::ReadingFrom(secret->view());
  if (!key) return std::unexpected(Errorf("the stored reading key is not one: %w", {key.error()}));
  return key;
}

}  // namespace

Error cmdOpen(std::span<const std::string> args, const Streams& io) {
  return cmdOpen(args, io, platform::Cores());
}

Error cmdOpen(std::span<const std::string> args, const Streams& io, unsigned workers) {
  std::string dir, in, out;
  FlagSet flags("open", io.err);
  flags.Text("dir", "your own carrier, which holds the reading key", &dir);
  flags.Text("in", "the sealed bundle", &in);
  flags.Text("out", "where to write the opened bundle", &out);
  if (Error err = flags.Parse(args)) return err;
  if (dir.empty() || in.empty() || out.empty()) {
    return Error::New("--dir, --in and --out are required");
  }
  Result<seal::ReadingKey> key = readingKey(dir);
  if (!key) return key.error();

  Result<platform::Fd> file = platform::OpenRead(in);
  if (!file) return file.error();
  // The header is copied out as it reads; its ids are only tallied.
  BundleReader reader(std::move(*file), in, Ids::kCheckOnly);
  Result<BundleWriter> writer = BundleWriter::Create(out);
  if (!writer) return writer.error();

  // Records are unsealed on every worker and written in file order; the first
  // fault in file order is the one reported, after the records before it.
  int sealed = 0, clear = 0;
  size_t total = 0;  // the events the header lists, when there is one
  Progress progress(io.err);
  Record rec;
  platform::OrderedPool<Item> pool(workers, 16 * size_t{workers});
  Error err = pool.Run(
      [&](Item& it) -> Result<bool> {
        Result<bool> more = reader.Next(rec);
        if (!more || !*more) return more;
        if (rec.header) total = rec.have.listed.count;
        it.header = rec.header;
        it.sealed = !rec.header && rec.line.sealed();
        if (it.sealed) {
          std::swap(it.line, rec.line);
        } else {
          it.text.assign(rec.text);
        }
        return true;
      },
      [&](unsigned, Item& it) {
        if (!it.sealed) return;
        Result<Bytes> frame = unseal(*key, it.line);
        if (!frame) {
          it.err = Errorf("%s: %w", {shortText(it.line.id), frame.error()});
          return;
        }
        it.err = {};
        std::swap(it.opened.id, it.line.id);
        it.opened.raw.clear();
        AppendHex(it.opened.raw, *frame);
      },
      [&](Item& it) -> Error {
        if (it.header) return writer->WriteText(it.text);
        if (it.sealed && it.err) return it.err;
        if (it.sealed) {
          ++sealed;
        } else {
          ++clear;
        }
        progress.Show("records opened", sealed + clear, total);
        return it.sealed ? writer->Write(it.opened) : writer->WriteText(it.text);
      });
  if (err) return err;
  if (Error err = writer->Close()) return err;
  progress.Clear();

  Print(io.err,
        Format("%d sealed, %d already in the clear, written to %s\n", {sealed, clear, out}));
  if (sealed == 0 && clear > 0) Print(io.err, "Nothing in this bundle was sealed; it is a copy.\n");
  Print(io.err, reader.HeaderWarning());
  return {};
}

}  // namespace vesk::cmd
