// No secret leaves a carrier: the passphrases, the master keys, the keys
// derived from them and the reading key never reach standard output,
// standard error or any file, in raw bytes, hexadecimal or base64, whether
// the commands succeed or fail.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/hex.h"
#include "carrier/descriptor.h"
#include "carrier/keys.h"
#include "cmd/vesk-courier/records.h"
#include "seal/seal.h"
#include "tools/sample/sample.h"
#include "tools/testrun/testrun.h"

namespace vesk {
namespace {

using testrun::Outcome;
using testrun::TempDir;

namespace fs = std::filesystem;

// A byte string that must not appear in any output, labelled for the failure message.
struct Secret {
  std::string what;
  Bytes bytes;
};

// The master key of the carrier in dir and the two keys derived from it,
// read the long way round, as an attacker with the passphrase would.
std::vector<Secret> KeysOf(const std::string& dir, std::string_view passphrase) {
  // Each carrier's descriptor is parsed with the program's own decoder. Any failure throws, which
  // fails the test before a single command runs.
  std::ifstream in(dir + "/vesk.json", std::ios::binary);
  std::ostringstream doc;
  doc << in.rdbuf();
  Result<carrier::Descriptor> d = carrier::DecodeDescriptor(doc.str());
  if (!d) throw std::runtime_error(d.error().Message());
  // The passphrase key is derived from the salt and iteration count the descriptor stores, so
  // carriers written with iter 1 keep this step cheap.
  Bytes salt = *Base64Decode(d->kdf.salt);
  Bytes key(carrier::kKeySize);
  if (Error e = carrier::kdfKey(passphrase, salt, d->kdf.iter,
                                std::span<uint8_t, carrier::kKeySize>(key))) {
    throw std::runtime_error(e.Message());
  }
  Result<Bytes> plain = carrier::open(key, *Base64Decode(d->sealed), AsBytes(d->anchor));
  if (!plain) throw std::runtime_error(plain.error().Message());
  Result<carrier::SealedBlock> block = carrier::DecodeSealedBlock(AsText(*plain));
  if (!block) throw std::runtime_error(block.error().Message());
  ByteView master = block->master.view();
  std::vector<Secret> out = {{dir + " passphrase key", key},
                             {dir + " master key", Bytes(master.begin(), master.end())}};
  // Both derived keys are searched for too, so an output holding either of them fails the test
  // even if the master key never shows.
  for (auto [what, label] : {std::pair{"object key", carrier::kObjectsLabel},
                             std::pair{"name key", carrier::kNamesLabel}}) {
    Bytes k(carrier::kKeySize);
    if (Error e = carrier::derive(master, label, std::span<uint8_t, carrier::kKeySize>(k))) {
      throw std::runtime_error(e.Message());
    }
    out.push_back({dir + " " + what, k});
  }
  return out;
}

// The forms in which a secret could slip out.
std::vector<std::string> Forms(ByteView b) {
  // A 32-byte key gives 64 hex digits in either case and 44 base64 characters, 43 once its one '='
  // is cut. Dropping the padding lets a match succeed even when other text follows the encoding.
  std::string hex = HexEncode(b), upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string b64 = Base64Encode(b);
  std::string unpadded = b64.substr(0, b64.find('='));
  return {std::string(AsText(b)), hex, upper, unpadded};
}

// Holds every secret and searches any text for every form of each one.
class Leaks {
 public:
  explicit Leaks(std::vector<Secret> secrets) : secrets_(std::move(secrets)) {}

  // Fails the test for every secret found in text.
  void Search(std::string_view where, std::string_view text) const {
    for (const Secret& s : secrets_) {
      for (const std::string& form : Forms(s.bytes)) {
        // EXPECT rather than ASSERT, so that every form of every secret found is reported, not
        // only the first.
        EXPECT_EQ(text.find(form), std::string_view::npos) << s.what << " in " << where;
      }
    }
  }
  void Search(const std::string& what, const Outcome& r) const {
    Search(what + " stdout", r.out);
    Search(what + " stderr", r.err);
  }
  void SearchFiles(const std::string& root) const {
    // The whole directory is walked, so the carriers' own stored files are searched along with the
    // outputs. Sockets and directories are skipped.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      Search(e.path().string(), s.str());
    }
  }

 private:
  std::vector<Secret> secrets_;
};

// A bundle of every event of the sample, sealed to alice's reading key.
std::string SealedBundle(const sample::Ledger& l) {
  // The header lists every event's id. Each line then carries its id in the clear, with raw left
  // empty, and the ephemeral key and box in hex.
  cmd::Have h;
  h.ledger = l.genesis.String();
  for (const testkit::SignedFrame& f : l.events) h.ids.push_back(f.id.String());
  std::string text;
  cmd::AppendJSON(text, h);
  text += '\n';
  seal::Reader to = *seal::ReaderFrom(l.seal_key);
  for (const testkit::SignedFrame& f : l.events) {
    seal::Sealed s = *seal::To(to, f.raw, f.id.bytes());
    cmd::AppendJSON(text, cmd::Line{f.id.String(), "", HexEncode(s.ephemeral), HexEncode(s.box)});
    text += '\n';
  }
  return text;
}

TEST(Secrets, NeverLeaveTheCarrier) {
  TempDir dir;
  sample::Ledger l = sample::Build();
  const std::string owner_pass = "owner: correct horse battery", reader_pass = "reader: staple";
  std::string owner = dir.Path("owner"), reader = dir.Path("reader");
  // iter = 1 keeps the passphrase derivation fast. The writers return an error, which is empty on
  // success.
  ASSERT_FALSE(sample::WriteOwner(owner, l, {.passphrase = owner_pass, .iter = 1}));
  ASSERT_FALSE(sample::WriteReader(reader, l, {.passphrase = reader_pass, .iter = 1}));
  // A reader whose stored reading key is one byte short: its error must not echo it.
  carrierkit::Recipe bad = {.passphrase = reader_pass, .iter = 1};
  bad.secrets["reading"] = Bytes(l.reading.begin(), l.reading.end() - 1);
  std::string bad_reader = dir.Path("bad-reader");
  // This carrier holds only the first event; it exists to make open fail on its stored reading
  // key.
  ASSERT_FALSE(sample::WriteCarrier(bad_reader, {l.events[0]}, l.genesis, bad));

  std::vector<Secret> secrets = {{"owner passphrase", ToBytes(owner_pass)},
                                 {"reader passphrase", ToBytes(reader_pass)},
                                 {"reading key", l.reading},
                                 {"short reading key", bad.secrets["reading"]}};
  for (const std::string& c : {owner, reader, bad_reader}) {
    // The bad reader was written with the reader's passphrase, so its keys are read with that
    // passphrase.
    for (Secret& s : KeysOf(c, c == owner ? owner_pass : reader_pass)) {
      secrets.push_back(std::move(s));
    }
  }
  Leaks leaks(secrets);

  std::string sealed = SealedBundle(l);
  // find gives the start of the seven-character "box":" text, so adding 7 lands on the first hex
  // digit of the first box. Swapping '0' and '1' keeps the text valid hex, so open fails while
  // opening the box, not while parsing it.
  size_t box = sealed.find("\"box\":\"") + 7;
  std::string tampered = sealed;
  tampered[box] = tampered[box] == '0' ? '1' : '0';
  dir.Write("sealed.bundle", sealed);
  dir.Write("tampered.bundle", tampered);
  // The cut keeps ten hex digits of the first box, so the line ends inside a text, with no closing
  // brace.
  dir.Write("cut.bundle", sealed.substr(0, box + 10));
  testrun::Daemon daemon(dir);

  const std::vector<std::string> as_owner = {"VESK_PASSPHRASE=" + owner_pass};
  const std::vector<std::string> as_reader = {"VESK_PASSPHRASE=" + reader_pass};
  // Appending one character keeps the true passphrase as a prefix, so an error that echoed the
  // typed passphrase would still be caught.
  const std::vector<std::string> wrong = {"VESK_PASSPHRASE=" + reader_pass + "!"};
  auto bundle = [&](const testkit::KeyPair& peer, const std::string& out) {
    return std::vector<std::string>{
        "bundle", "--carrier",  owner, "--peer", HexEncode(peer.public_key()),
        "--out",  dir.Path(out)};
  };
  const std::vector<std::string> wrong_owner = {"VESK_PASSPHRASE=" + owner_pass + "!"};
  auto open = [&](const std::string& carrier, const std::string& in, const std::string& out) {
    return std::vector<std::string>{"open",       "--dir", carrier,      "--in",
                                    dir.Path(in), "--out", dir.Path(out)};
  };
  // The runs depend on their order. "bundle over a file" reuses the alice.bundle written by the
  // first run and must fail because it exists. apply reads the opened.bundle that "open" wrote,
  // and "open over a file" then fails on that same file.
  struct Run {
    std::string what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
  } runs[] = {
      {"bundle, sealed", bundle(l.alice, "alice.bundle"), as_owner, 0},
      {"bundle, in the clear", bundle(l.bob, "bob.bundle"), as_owner, 0},
      {"bundle over a file", bundle(l.alice, "alice.bundle"), as_owner, 1},
      {"bundle, wrong passphrase", bundle(l.alice, "x0"), wrong_owner, 1},
      {"bundle, no covenant", bundle(l.carol, "x00"), as_owner, 1},
      {"open what bundle sealed", open(reader, "alice.bundle", "alice.open"), as_reader, 0},
      {"open", open(reader, "sealed.bundle", "opened.bundle"), as_reader, 0},
      {"apply", {"apply", "--socket", daemon.socket(), "--in", dir.Path("opened.bundle")}, {}, 0},
      {"open over a file", open(reader, "sealed.bundle", "opened.bundle"), as_reader, 1},
      {"open, wrong passphrase", open(reader, "sealed.bundle", "x1"), wrong, 1},
      {"open, short reading key", open(bad_reader, "sealed.bundle", "x2"), as_reader, 1},
      {"open, no reading key", open(owner, "sealed.bundle", "x3"), as_owner, 1},
      {"open, a box that does not open", open(reader, "tampered.bundle", "x4"), as_reader, 1},
      {"open, a bundle cut short", open(reader, "cut.bundle", "x5"), as_reader, 1},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    // Failing runs are searched as closely as successful ones, since error messages are where a
    // secret is most likely to be echoed.
    Outcome r = testrun::Courier(run.args, run.env);
    EXPECT_EQ(r.status, run.status) << r.err;
    leaks.Search(run.what, r);
  }
  // The files are searched only after all runs, so they include whatever the failed runs left
  // behind.
  leaks.SearchFiles(dir.path());
}

}  // namespace
}  // namespace vesk
