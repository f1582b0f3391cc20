// vesk-fuzz-seeds: writes the starting corpus of every fuzz target.
//
//   vesk-fuzz-seeds DIR
//
// Makes DIR/TARGET/NAME files: real signed events, payloads, ledger images,
// bundle files, daemon answers, names and argument lists. Everything is made
// here from the test kit, so the corpus follows the formats as they change.
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/hex.h"
#include "carrier/descriptor.h"
#include "cmd/vesk-courier/records.h"
#include "covenant/covenant.h"
#include "event/event.h"
#include "ledger/image.h"
#include "ledger/ledger.h"
#include "platform/fd.h"
#include "platform/file.h"
#include "tools/carrier_writer/carrierkit.h"
#include "tools/testkit/testkit.h"

namespace {

using namespace vesk;

// One corpus file: it is written to DIR/target/name with bytes as its whole content.
struct Seed {
  std::string target;
  std::string name;
  std::string bytes;
};

std::string Text(ByteView b) { return std::string(AsText(b)); }

// A small ledger: genesis, a grant, an event under it, a revoke, a merge,
// and a covenant share with attestations.
std::vector<testkit::SignedFrame> Ledger() {
  // Named key pairs come out the same on every run, so the seeds do too.
  testkit::KeyPair root = testkit::KeyPair::Named("root");
  testkit::KeyPair alice = testkit::KeyPair::Named("alice");
  testkit::SignedFrame g = testkit::Genesis(root);

  event::Grant grant;
  grant.subject = alice.public_key();
  grant.scope = "app/notes";
  grant.verbs = {"edit", "note"};
  grant.can_delegate = true;
  testkit::SignedFrame gr = testkit::EventBuilder(g.id).Parents({g.id}).Grant(grant).Sign(root);
  testkit::SignedFrame note = testkit::EventBuilder(g.id)
                                  .Parents({gr.id})
                                  .Authority(gr.id)
                                  .Address("app/notes/today")
                                  .Payload(ToBytes("hello"))
                                  .Fresh({1, 2, 3, 4})
                                  .Sign(alice);
  testkit::SignedFrame rv = testkit::EventBuilder(g.id).Parents({gr.id}).Revoke(gr.id).Sign(root);
  std::vector<frame::ID> both = {note.id, rv.id};
  // The merge's two parents go in ascending order of id, whichever of the two events sorts first.
  if (both[1] < both[0]) std::swap(both[0], both[1]);
  testkit::SignedFrame merge =
      testkit::EventBuilder(g.id).Parents(both).Address("vesk").Verb("vesk.merge").Sign(root);
  testkit::SignedFrame attested =
      testkit::EventBuilder(g.id)
          .Parents({merge.id})
          .Address("peer")
          .Verb("peer.share")
          .Payload(ToBytes(std::string("\x00\x01\x00\x00\x00\x20", 6) + std::string(32, 'p')))
          .Attest({{"clock", ToBytes("2024")}, {"clock", ToBytes("2025")}, {"notary", {7}}})
          .Sign(root);
  // Genesis comes first: the image loop below starts a ledger from element 0 and adds the others
  // from index 1 on.
  return {g, gr, note, rv, merge, attested};
}

std::vector<Seed> Seeds() {
  std::vector<Seed> seeds;
  // Keeps the order of the calls; a name repeats only across different targets.
  auto add = [&](std::string target, std::string name, std::string bytes) {
    seeds.push_back({std::move(target), std::move(name), std::move(bytes)});
  };

  std::vector<testkit::SignedFrame> ledger = Ledger();
  for (size_t i = 0; i < ledger.size(); ++i) {
    // Each signed event seeds both the frame and the event targets under the same name.
    add("frame", "event-" + std::to_string(i), Text(ledger[i].raw));
    add("event", "event-" + std::to_string(i), Text(ledger[i].raw));
  }
  add("frame", "empty-frame", "VSK2\x01" + std::string(64, '\0'));
  // Under the identity key this signature holds for any body, so mutations of
  // this seed reach the checks that follow the signature.
  add("event", "identity-author",
      Text(testkit::EventBuilder(ledger[0].id)
               .Parents({ledger[0].id})
               .Author(testkit::kIdentityKey)
               .Sign(testkit::kIdentitySignature)
               .raw));

  event::Grant grant;
  grant.subject = testkit::KeyPair::Named("bob").public_key();
  add("grant", "subject-only", Text(testkit::GrantPayload(grant)));
  grant.scope = "app";
  grant.verbs = {"note", "vesk.grant"};
  grant.can_delegate = true;
  add("grant", "full", Text(testkit::GrantPayload(grant)));
  add("grant", "revoke", Text(testkit::RevokePayload(ledger[1].id)));
  // The grant payload also goes to the frame target.
  add("frame", "fields", Text(testkit::GrantPayload(grant)));

  covenant::Share share;
  share.subject = grant.subject;
  add("covenant", "subject-only", Text(testkit::SharePayload(share)));
  share.scope = "app/notes";
  // The share seeds build on one another: subject only, then scope with seal_to, then the scope
  // cleared and a room set, with seal_to kept.
  share.seal_to = Bytes(32, 0x5a);
  add("covenant", "scope-sealed", Text(testkit::SharePayload(share)));
  share.scope.clear();
  share.room = ledger[2].id;
  add("covenant", "room", Text(testkit::SharePayload(share)));
  // ledger[5] is the attested peer.share event.
  add("covenant", "unshare", Text(testkit::UnsharePayload(ledger[5].id)));

  for (std::string_view name : {"vesk", "app/notes/today", "a b/c d", "vesk.grant", "peer.share",
                                "caf\xc3\xa9/\xe5\x90\x8d\xe5\x89\x8d", "x/\xf0\x9f\x99\x82"}) {
    // seeds.size() numbers these names, so each name is unique within the target.
    add("names", "name-" + std::to_string(seeds.size()), std::string(name));
  }

  using namespace std::string_literals;
  // The descriptor target: a first byte of 0 for "vesk.json" itself, 1 for
  // the plaintext of its sealed block.
  Bytes master(32, 0x6d);
  // The empty "other" secret puts a zero-length value in the block.
  std::map<std::string, Bytes> secrets = {{"reading", Bytes(32, 0x72)}, {"other", {}}};
  std::string block = carrierkit::EncodeSealedBlock(master, secrets);
  carrier::Descriptor d;
  d.version = 1;
  d.anchor = ledger[0].id.String();
  d.kdf = {"pbkdf2-hmac-sha256", "c2FsdA==", 1};
  // The block is wrapped in 12 'n' bytes before it and 16 't' bytes after it, and only then
  // Base64-encoded.
  d.sealed = Base64Encode(ToBytes(std::string(12, 'n') + block + std::string(16, 't')));
  d.note = "made for fuzzing";
  // The s suffix makes a one-byte std::string; a plain "\x00" would be an empty C string, and the
  // leading selector byte would be lost.
  add("descriptor", "descriptor", "\x00"s + carrierkit::EncodeDescriptor(d));
  add("descriptor", "block", "\x01"s + block);
  add("descriptor", "no-secrets", "\x01{\"master\":\"" + Base64Encode(master) + "\"}");
  // Argument lists are NUL-separated, and the s suffix keeps the embedded NULs that a plain
  // literal would cut off at the first one.
  add("flags", "full", "--carrier\0dir\0-peer\0abcd\0--after=ff\0--with-ancestry=true\0--out\0o"s);
  add("flags", "stop", "--scope\0app\0rest\0--out\0x"s);
  add("flags", "dashes", "--\0--carrier\0x"s);
  add("flags", "help", "-h"s);

  cmd::Have have;
  have.ledger = ledger[0].id.String();
  have.scope = "app<&>";
  std::string clear, sealed;
  for (const testkit::SignedFrame& f : ledger) have.ids.push_back(f.id.String());
  cmd::AppendJSON(clear, have);
  // The header line is followed by an empty line in both bundles; after that, clear lines end in
  // "\r\n" and sealed lines in "\n".
  clear += "\n\n";
  sealed = clear;
  for (const testkit::SignedFrame& f : ledger) {
    cmd::AppendJSON(clear, cmd::Line{f.id.String(), HexEncode(f.raw), "", ""});
    clear += "\r\n";
    cmd::AppendJSON(sealed, cmd::Line{f.id.String(), "", std::string(64, 'a'),
                                      HexEncode(f.raw) + std::string(32, 'b')});
    sealed += "\n";
  }
  add("bundle_reader", "clear", clear);
  add("bundle_reader", "sealed", sealed);
  add("bundle_reader", "odd", "  null \n{\"KIND\":\"have\",\"Id\":null}\n\t{\"x\":[1,{}]}"s);
  // The have header alone, without its newline.
  add("record_scan", "header", clear.substr(0, clear.find('\n')));
  // The first clear record: it starts at its {"id" and ends before the '\r' of its "\r\n", because
  // the length is the distance between the two.
  add("record_scan", "clear",
      clear.substr(clear.find("{\"id\""), clear.find('\r') - clear.find("{\"id\"")));
  // The last sealed record, with its trailing newline.
  add("record_scan", "sealed", sealed.substr(sealed.rfind("{\"id\"")));
  // Texts of every length up to two words, so that each length of the tail
  // after the eight-byte words is there to mutate.
  std::string tails = "{\"kind\":\"have\",\"ledger\":\"\",\"ids\":[";
  for (size_t n = 0; n < 16; ++n) {
    // std::string(const char*, n) takes the first n characters, so the ids run "", "0", "01" and
    // so on up to 15 characters.
    tails += (n ? ",\"" : "\"") + std::string("0123456789abcdef", n) + "\"";
  }
  add("record_scan", "tails", tails + "]}");
  add("record_scan", "odd", "{\"Kind\":\"have\",\"ids\":[\"\\u0078\",null],\"x\":{\"ids\":1}}"s);

  // The status, ok and error shapes follow the answers that TablePolicy and ErrorAnswer produce;
  // the last two seeds carry wrong types and a bare null.
  add("daemon_answer", "status", "{\"anchor\":\"" + ledger[0].id.String() + "\"}\n");
  add("daemon_answer", "ok", "{\"ok\":true}\n");
  add("daemon_answer", "pending", "{\"ok\":false,\"error\":\"pending: parent missing\"}\n");
  add("daemon_answer", "odd", "{\"ok\":1,\"error\":null,\"anchor\":[]}\n");
  add("daemon_answer", "null", "null\n");

  // The small ledger's image, and that of its genesis alone.
  for (size_t n : {size_t{1}, ledger.size()}) {
    ledger::Ledger l = *ledger::Ledger::New(ledger[0].raw);
    // Add's result is ignored: the revoke and the events after it may be refused, and the image
    // holds whatever the ledger keeps.
    for (size_t i = 1; i < n; ++i) (void)l.Add(*event::Parse(ledger[i].raw));
    std::string image;
    ledger::SaveImage(l, [&](ByteView piece) { image += AsText(piece); });
    add("image", "events-" + std::to_string(n), image);
  }
  return seeds;
}

}  // namespace

// Exits with 2 on wrong usage, 1 on the first file that cannot be written, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vesk-fuzz-seeds DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  ::mkdir(dir.c_str(), 0755);
  for (const Seed& s : Seeds()) {
    std::string sub = dir + "/" + s.target;
    ::mkdir(sub.c_str(), 0755);
    std::string path = sub + "/" + s.name;
    ::unlink(path.c_str());
    Result<platform::Fd> fd = platform::CreateExclusive(path);
    // A falsy Error means the write succeeded.
    Error err = fd ? platform::WriteAll(fd->get(), s.bytes, "write " + path) : fd.error();
    if (err) {
      std::fprintf(stderr, "vesk-fuzz-seeds: %s\n", err.Message().c_str());
      return 1;
    }
  }
  return 0;
}
