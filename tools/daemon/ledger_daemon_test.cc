// vesk-courier apply against vesk-daemon backed by a real ledger.
#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"
#include "tools/testkit/testkit.h"
#include "tools/testrun/testrun.h"

namespace vesk::daemon {
namespace {

using testkit::EventBuilder;
using testkit::KeyPair;
using testkit::SignedFrame;

// Builds one bundle line: the event's ID and its frame as hexadecimal.
std::string Record(const SignedFrame& f) {
  return R"({"id":")" + f.id.String() + R"(","raw":")" + HexEncode(f.raw) + "\"}\n";
}

std::string Quoted(const SignedFrame& f) { return "\"" + f.id.String() + "\""; }

// a and b chain from the genesis, and orphan extends b, its different Fresh value making it a
// distinct event. refused is signed by another key. never is never sent, so waiting, its child,
// stays pending.
TEST(LedgerDaemon, DecidesEachOfferAcrossConnections) {
  KeyPair root = KeyPair::Named("root");
  SignedFrame g = testkit::Genesis(root);
  SignedFrame a = EventBuilder(g.id).Parents({g.id}).Sign(root);
  SignedFrame b = EventBuilder(g.id).Parents({a.id}).Sign(root);
  SignedFrame orphan = EventBuilder(g.id).Parents({b.id}).Fresh({0, 0, 0, 1}).Sign(root);
  SignedFrame refused = EventBuilder(g.id).Parents({g.id}).Sign(KeyPair::Named("bob"));
  SignedFrame never = EventBuilder(g.id).Parents({a.id}).Fresh({0, 0, 0, 2}).Sign(root);
  SignedFrame waiting = EventBuilder(g.id).Parents({never.id}).Sign(root);

  testrun::TempDir dir;
  // The genesis file holds the raw frame bytes, not hexadecimal.
  testrun::Daemon daemon(dir, {"--genesis", dir.Write("genesis", AsText(g.raw))}, false);
  // b waits for a in the first pass; the garbage line is refused, not fatal.
  std::string bundle = Record(b) + Record(a) + Record(refused) + Record(waiting) +
                       R"({"id":"junk","raw":"not hex"})" + "\n";
  testrun::Outcome o =
      testrun::Courier({"apply", "--socket", daemon.socket(), "--in", dir.Write("1", bundle)});
  EXPECT_EQ(o.status, 0) << o.err;
  std::string ledger = g.id.String();
  // a is listed before b although b was sent first: b waited and was accepted once a arrived. The
  // unparseable "junk" line is rejected under its ID.
  EXPECT_EQ(o.out, R"({"kind":"ack","ledger":")" + ledger + R"(","accepted":[)" + Quoted(a) + "," +
                       Quoted(b) + R"(],"rejected":[)" + Quoted(refused) +
                       R"(,"junk"],"pending":[)" + Quoted(waiting) + "]}\n");

  // A second connection finds the ledger as the first left it.
  bundle = Record(orphan) + Record(a) + Record(refused);
  // The second connection relies on b from the first, so orphan is accepted at once; a resent is
  // accepted again, and refused is rejected again.
  o = testrun::Courier({"apply", "--socket", daemon.socket(), "--in", dir.Write("2", bundle)});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, R"({"kind":"ack","ledger":")" + ledger + R"(","accepted":[)" + Quoted(orphan) +
                       "," + Quoted(a) + R"(],"rejected":[)" + Quoted(refused) +
                       R"(],"pending":[]})" + "\n");
}

// A genesis file holding an ordinary event must stop the daemon with status 2.
TEST(LedgerDaemon, RefusesToStartWithoutAGenesis) {
  testrun::TempDir dir;
  KeyPair root = KeyPair::Named("root");
  SignedFrame g = testkit::Genesis(root);
  SignedFrame note = EventBuilder(g.id).Parents({g.id}).Sign(root);
  testrun::Outcome o = testrun::Run(testrun::kDaemon, {"--socket", dir.Path("s"), "--genesis",
                                                       dir.Write("g", HexEncode(note.raw))});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "vesk-daemon: ledger: not a genesis event\n");
}

}  // namespace
}  // namespace vesk::daemon
