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
#include "frame/id.h"
#include "platform/file.h"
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
  // The header is copied out as it reads; its ids need not be held.
  BundleReader reader(std::move(*file), in, Ids::kCheckOnly);
  Result<BundleWriter> writer = BundleWriter::Create(out);
  if (!writer) return writer.error();

  int sealed = 0, clear = 0;
  Record rec;
  Line opened;
  for (;;) {
    Result<bool> more = reader.Next(rec);
    if (!more) return more.error();
    if (!*more) break;
    if (rec.header || !rec.line.sealed()) {
      if (Error err = writer->WriteText(rec.text)) return err;
      if (!rec.header) ++clear;
      continue;
    }
    Result<Bytes> frame = unseal(*key, rec.line);
    if (!frame) return Errorf("%s: %w", {shortText(rec.line.id), frame.error()});
    opened.id = std::move(rec.line.id);
    opened.raw.clear();
    AppendHex(opened.raw, *frame);
    if (Error err = writer->Write(opened)) return err;
    ++sealed;
  }
  if (Error err = writer->Flush()) return err;

  Print(io.err,
        Format("%d sealed, %d already in the clear, written to %s\n", {sealed, clear, out}));
  if (sealed == 0 && clear > 0) Print(io.err, "Nothing in this bundle was sealed; it is a copy.\n");
  return {};
}

}  // namespace vesk::cmd
