/*
 * Tests ActiveAt on ledgers built with the LedgerTest fixture: which covenant events count, the
 * order of the result, and how unshares withdraw shares within the heads' causal past. The last
 * test checks the scope rule of Covers.
 */
#include "covenant/live.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ledger/ledger.h"
#include "tools/testkit/events.h"
#include "tools/testkit/ledger_fixture.h"

namespace vesk::covenant {
namespace {

using frame::ID;
using testkit::Key;
using testkit::SignedFrame;

// ActiveAt keeps only shares whose author is the ledger's root, so these tests rely on this key
// being it.
const testkit::KeyPair& root = Key("root");

// Parameters come as scope, room, seal, while the Share aggregate takes subject, scope, seal key,
// room.
Share For(const testkit::KeyPair& peer, std::string scope = "", ID room = {}, Bytes seal = {}) {
  return {peer.public_key(), std::move(scope), std::move(seal), room};
}

std::vector<ID> IDs(const std::vector<Covenant>& list) {
  std::vector<ID> ids;
  for (const Covenant& c : list) ids.push_back(c.id);
  return ids;
}

class Live : public testkit::LedgerTest {};

TEST_F(Live, NoCovenants) {
  Added(ev.Note(root, {ev.g()}));
  EXPECT_TRUE(ActiveAt(l.Ordered(), {}).empty());
}

// Only shares by the root at "peer" whose payloads decode take part; the
// rest are passed over without disturbing the others.
TEST_F(Live, OnlyRootSharesAtPeerCount) {
  const testkit::KeyPair& bob = Key("bob");
  const testkit::KeyPair& peer = Key("peer");
  SignedFrame grant = Added(ev.Grant(root, {ev.g()}, testkit::Terms(bob, "peer")));
  SignedFrame first = Added(ev.Share(root, {grant.id}, For(peer, "app", {}, Bytes(32, 7))));
  // Bob holds a grant at "peer", but a share not signed by the root is ignored.
  Added(ev.Share(bob, {first.id}, For(peer), grant.id));
  Added(ev.Share(root, {first.id}, For(peer), {}, "app"));
  // A scope and a room together fail to decode, and this share is skipped without disturbing the
  // others.
  Added(ev.Share(root, {first.id}, For(peer, "app", first.id)));  // a scope and a room
  SignedFrame room = Added(ev.Share(root, {first.id}, For(bob, "", grant.id)));

  // Of five shares only first and room stay; the one given the trailing "app" argument does not
  // count either.
  std::vector<Covenant> live = ActiveAt(l.Ordered(), {});
  ASSERT_EQ(IDs(live), (std::vector<ID>{first.id, room.id}));
  EXPECT_EQ(live[0].subject, peer.public_key());
  EXPECT_EQ(live[0].scope, "app");
  EXPECT_EQ(live[0].seal_to, Bytes(32, 7));
  EXPECT_TRUE(live[0].room.IsZero());
  EXPECT_EQ(live[1].subject, bob.public_key());
  EXPECT_EQ(live[1].room, grant.id);
  EXPECT_TRUE(live[1].seal_to.empty());
}

TEST_F(Live, SharesComeInOrderOfTheirEvents) {
  const testkit::KeyPair& peer = Key("peer");
  SignedFrame a = Added(ev.Share(root, {ev.g()}, For(peer, "a")));
  SignedFrame b = Added(ev.Share(root, {ev.g()}, For(peer, "b")));
  // a and b both descend from the genesis alone, so the result follows the ledger's order, not the
  // order in which they were added.
  SignedFrame c = Added(ev.Share(root, {std::min(a.id, b.id)}, For(peer, "c")));
  EXPECT_EQ(IDs(ActiveAt(l.Ordered(), {})), InOrder({a.id, b.id, c.id}));
}

// An unshare withdraws its target wherever it stands in the heads' past,
// before or after the share, and nowhere else.
TEST_F(Live, UnsharesWithdrawWithinTheHeadsPast) {
  const testkit::KeyPair& bob = Key("bob");
  const testkit::KeyPair& peer = Key("peer");
  SignedFrame grant = Added(ev.Grant(root, {ev.g()}, testkit::Terms(bob, "peer")));
  SignedFrame kept = Added(ev.Share(root, {grant.id}, For(peer, "kept")));
  SignedFrame share = Added(ev.Share(root, {grant.id}, For(peer, "gone")));
  // On a branch beside the share, and first in the order.
  SignedFrame unshare = ev.Unshare(root, {grant.id}, share.id);
  while (unshare.id > share.id) unshare = ev.Unshare(root, {grant.id}, share.id);
  Added(unshare);
  // Neither the grantee's unshare nor one naming no share withdraws anything.
  SignedFrame by_grantee = Added(ev.Unshare(bob, {kept.id}, kept.id, grant.id));
  SignedFrame nothing = Added(ev.Unshare(root, {kept.id}, frame::Hash(AsBytes("no share"))));

  // Heads of share, by_grantee and nothing leave the unshare out of the past, so "gone" stays
  // live; heads the ledger lacks give an empty past.
  struct Case {
    const char* name;
    std::vector<ID> heads;
    std::vector<ID> live;
  } cases[] = {
      {"share without its unshare",
       {share.id, by_grantee.id, nothing.id},
       InOrder({kept.id, share.id})},
      {"unshare on another branch", {unshare.id, kept.id}, {kept.id}},
      {"both branches", {share.id, unshare.id, kept.id}, {kept.id}},
      {"current heads", {}, {kept.id}},
      {"heads not in the ledger", {frame::Hash(AsBytes("absent"))}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IDs(ActiveAt(l.Ordered(), c.heads)), c.live) << c.name;
  }

  // A share added after all the others is live at the current heads, until its own unshare, a
  // descendant, withdraws it.
  SignedFrame later = Added(ev.Share(root, {nothing.id}, For(peer, "later")));
  EXPECT_EQ(IDs(ActiveAt(l.Ordered(), {})), InOrder({kept.id, later.id}));
  Added(ev.Unshare(root, {later.id}, later.id));
  EXPECT_EQ(IDs(ActiveAt(l.Ordered(), {})), std::vector<ID>{kept.id});
}

// "a/b" covers "a/b/c" but not "a/bc": the continuation must begin with a slash.
TEST(Covers, ScopeRule) {
  struct Case {
    std::string scope, address;
    bool want;
  } cases[] = {
      {"", "", true},         {"", "any/where", true}, {"a/b", "a/b", true}, {"a/b", "a/b/c", true},
      {"a/b", "a/bc", false}, {"a/b", "a", false},     {"a/b", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Covers(c.scope, c.address), c.want) << c.scope << " / " << c.address;
  }
}

}  // namespace
}  // namespace vesk::covenant
