/*
 * Checks that LedgerPolicy opens from raw or hexadecimal genesis text and refuses a non-genesis
 * frame. It also checks that each Append is answered as the ledger decides, with "pending" never
 * appearing in a refusal.
 */
#include "tools/daemon/ledger_policy.h"

#include <gtest/gtest.h>

#include "base/hex.h"
#include "tools/testkit/testkit.h"

namespace vesk::daemon {
namespace {

using testkit::EventBuilder;
using testkit::KeyPair;

const KeyPair& Root() {
  // Built once and shared by both tests, so every frame is signed with the same root key.
  static const KeyPair k = KeyPair::Named("root");
  return k;
}

TEST(LedgerPolicy, OpensFromBytesOrHex) {
  testkit::SignedFrame g = testkit::Genesis(Root());
  std::string want = R"({"anchor":")" + g.id.String() + "\"}";
  // Raw bytes and hexadecimal with a trailing newline must yield the same anchor.
  for (const std::string& genesis : {std::string(AsText(g.raw)), HexEncode(g.raw) + "\n"}) {
    Result<LedgerPolicy> p = LedgerPolicy::Open(genesis);
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_EQ(p->Status(), want);
  }
  testkit::SignedFrame note = EventBuilder(g.id).Parents({g.id}).Sign(Root());
  Result<LedgerPolicy> p = LedgerPolicy::Open(HexEncode(note.raw));
  ASSERT_FALSE(p);
  EXPECT_TRUE(Is(p.error(), ledger::ErrNotGenesis));
}

TEST(LedgerPolicy, AnswersWhatTheLedgerDecides) {
  testkit::SignedFrame g = testkit::Genesis(Root());
  testkit::SignedFrame a = EventBuilder(g.id).Parents({g.id}).Sign(Root());
  testkit::SignedFrame b = EventBuilder(g.id).Parents({a.id}).Sign(Root());
  testkit::SignedFrame refused = EventBuilder(g.id).Parents({g.id}).Sign(KeyPair::Named("bob"));
  // A verb that quotes the word must still read as a refusal.
  testkit::SignedFrame quoting =
      EventBuilder(g.id).Parents({g.id}).Address("vesk").Verb("vesk.pending").Sign(Root());
  Result<LedgerPolicy> p = LedgerPolicy::Open(HexEncode(g.raw));
  ASSERT_TRUE(p);

  // The cases run in order on one policy: b waits until a is added, and refused is rejected by the
  // rule at first. Sent again, refused gets the ledger's error naming it as refused. The quoting
  // verb shows the rewrite, "zz" is not hexadecimal, and "00ff" is too short to be a frame.
  struct Case {
    std::string raw, answer;
  } cases[] = {
      {HexEncode(b.raw), R"({"error":"pending: its ancestry has not arrived"})"},
      {HexEncode(a.raw), R"({"ok":true})"},
      {HexEncode(b.raw), R"({"ok":true})"},
      {HexEncode(refused.raw),
       R"({"error":"rejected: the authority rule refuses it, or one of its parents"})"},
      {HexEncode(refused.raw), R"({"error":"rejected: ledger: that name was refused; it never )"
                               R"(was: )" +
                                   refused.id.Short() + "\"}"},
      {HexEncode(quoting.raw), R"({"error":"rejected: event: bad name: unknown reserved verb )"
                               R"(\"vesk.pend-ing\""})"},
      {"zz", R"({"error":"rejected: raw is not a hexadecimal frame: )"},
      {"00ff", R"({"error":"rejected: frame: shorter than minimum"})"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = p->Append(c.raw);
    ASSERT_TRUE(got);
    // Only a prefix is compared, since the error texts continue past what is fixed here.
    EXPECT_TRUE(got->starts_with(c.answer)) << *got;
  }
}

}  // namespace
}  // namespace vesk::daemon
