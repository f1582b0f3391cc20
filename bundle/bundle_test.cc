/*
 * Checks Disclosable and LiveFor on one small fixed ledger. The fixture adds a grant, a share of
 * "app" for the peer and four notes. Each test asks the way a bundle run does: it orders the
 * ledger, works out the live covenants, then compares both result lists. Multi-element
 * expectations go through InOrder because both lists follow the ledger's order.
 */
#include "bundle/bundle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger/ledger.h"
#include "tools/testkit/events.h"
#include "tools/testkit/ledger_fixture.h"

namespace vesk::bundle {
namespace {

using frame::ID;
using testkit::Key;
using testkit::SignedFrame;

const testkit::KeyPair& root = Key("root");
const testkit::KeyPair& bob = Key("bob");
const testkit::KeyPair& peer = Key("peer");

// Terms for the given key. A scope makes a scoped covenant, and a room id, as RoomCovenant passes,
// makes a covenant that reaches that one event.
covenant::Share For(const testkit::KeyPair& to, std::string scope, ID room = {}) {
  return {to.public_key(), std::move(scope), {}, room};
}

// Events by parent:
//   grant  bob may write in "app"   on g
//   share  peer may see "app"       on grant
//   a      "app/a"                  on share
//   c      "app/ab"                 on a
//   b      "app/b", by bob          on a, under grant
//   x      "x"                      on share
class Disclose : public testkit::LedgerTest {
 protected:
  SignedFrame grant = Added(ev.Grant(root, {ev.g()}, testkit::Terms(bob, "app")));
  SignedFrame share = Added(ev.Share(root, {grant.id}, For(peer, "app")));
  SignedFrame a = Added(ev.Note(root, {share.id}, {}, "app/a"));
  SignedFrame c = Added(ev.Note(root, {a.id}, {}, "app/ab"));
  SignedFrame b = Added(ev.Note(bob, {a.id}, grant.id, "app/b"));
  SignedFrame x = Added(ev.Note(root, {share.id}, {}, "x"));

  // Disclosable as a bundle run asks it: the order and the live covenants
  // worked out first.
  static Result<Selection> Ask(const ledger::Ledger& of, ByteView peer, const ID& after,
                               std::string_view scope, bool with_ancestry) {
    ledger::Ordering order = of.Ordered();
    return Disclosable(order, *LiveFor(order, peer), peer, after, scope, with_ancestry);
  }

  Selection Select(const testkit::KeyPair& to, const ID& after, std::string_view scope,
                   bool with_ancestry) {
    Result<Selection> s = Ask(l, to.public_key(), after, scope, with_ancestry);
    EXPECT_TRUE(s) << s.error().Message();
    // On failure the expectation above records the error and an empty Selection comes back, so
    // every case comparison still runs and reports.
    return s.value_or(Selection{});
  }
};

TEST_F(Disclose, Selection) {
  const ID absent = frame::Hash(AsBytes("absent"));
  // The share for "app" reaches a, c and b by whole path components. x at "x" is outside it, and
  // neither the grant nor the share is disclosed.
  const std::vector<ID> disclosed = InOrder({a.id, c.id, b.id});
  // b names the grant as its authority; a's parent is the share.
  const std::vector<ID> left_behind = InOrder({grant.id, share.id});
  const std::vector<ID> past_of_a = InOrder({ev.g(), grant.id, share.id, a.id});
  // With ancestry and no scope, every ancestor of the three notes crosses as well, genesis
  // included, so nothing is left uncovered.
  const std::vector<ID> past_of_all = InOrder({ev.g(), grant.id, share.id, a.id, c.id, b.id});
  struct Case {
    const char* name;
    ID after;
    std::string scope;
    bool with_ancestry;
    std::vector<ID> ids, uncovered;
  } cases[] = {
      {"everything disclosed", {}, "", false, disclosed, left_behind},
      {"after an event not held", absent, "", false, disclosed, left_behind},
      {"after a, its past is held", a.id, "", false, InOrder({c.id, b.id}), {}},
      {"after another branch", x.id, "", false, disclosed, {}},
      {"scope by whole components", {}, "app/a", false, {a.id}, {share.id}},
      {"scope of one event by a grantee", {}, "app/b", false, {b.id}, InOrder({grant.id, a.id})},
      {"scope the covenant does not reach", {}, "x", false, {}, {}},
      {"scope of a prefix only", {}, "ap", false, {}, {}},
      {"ancestors whatever their scope", {}, "app/a", true, past_of_a, {}},
      {"ancestors not held", a.id, "", true, InOrder({c.id, b.id}), {}},
      {"ancestors of everything", {}, "", true, past_of_all, {}},
  };
  // After a, the peer holds g, grant, share and a, so only c and b are chosen and their inputs a
  // and grant are already held. With scope "app/b" only b is chosen, and its unmarked parent a and
  // authority grant are both reported.
  for (const Case& k : cases) {
    Selection s = Select(peer, k.after, k.scope, k.with_ancestry);
    EXPECT_EQ(s.ids, k.ids) << k.name;
    EXPECT_EQ(s.uncovered, k.uncovered) << k.name;
  }
}

// A room covenant lets its room event cross alone; an authority that crosses
// is not reported.
TEST_F(Disclose, RoomCovenant) {
  // The room covenant names the grant, so the grant crosses though "app" does not reach it. b's
  // authority is then no longer reported, while g and share still are.
  Added(ev.Share(root, {x.id}, For(peer, "", grant.id)));
  Selection s = Select(peer, {}, "", false);
  EXPECT_EQ(s.ids, InOrder({grant.id, a.id, c.id, b.id}));
  EXPECT_EQ(s.uncovered, InOrder({ev.g(), share.id}));
}

TEST_F(Disclose, Faults) {
  const testkit::KeyPair& gone = Key("gone");
  SignedFrame other = Added(ev.Share(root, {x.id}, For(bob, "")));
  SignedFrame withdrawn = Added(ev.Share(root, {other.id}, For(gone, "")));
  // Withdrawing the share for gone takes its covenant out of the live set, so that peer fails like
  // one that never had a covenant.
  Added(ev.Unshare(root, {withdrawn.id}, withdrawn.id));

  struct Case {
    const char* name;
    Bytes peer;
    std::string message;
  } cases[] = {
      {"short key", Bytes(31, 1), "bundle: peer key size (31)"},
      {"empty key", {}, "bundle: peer key size (0)"},
      {"a peer without a covenant", ToBytes(AsText(Key("nobody").public_key())), ""},
      {"a peer whose covenant was withdrawn", ToBytes(AsText(gone.public_key())), ""},
  };
  // Disclosable tests the key size before the live list, so both bad keys report their size
  // whatever LiveFor found for them.
  for (const Case& k : cases) {
    Result<Selection> s = Ask(l, k.peer, {}, "", false);
    ASSERT_FALSE(s) << k.name;
    if (k.message.empty()) {
      EXPECT_TRUE(Is(s.error(), ErrNoLiveCovenant)) << k.name;
      EXPECT_EQ(s.error().Message(), "bundle: no live covenant permits this peer") << k.name;
    } else {
      EXPECT_EQ(s.error().Message(), k.message) << k.name;
    }
  }
}

TEST_F(Disclose, LiveForPicksThePeersCovenants) {
  SignedFrame other = Added(ev.Share(root, {x.id}, For(bob, "")));
  SignedFrame second = Added(ev.Share(root, {other.id}, For(peer, "x")));
  // The share for bob that lies between them is dropped, and the peer's two covenants come back in
  // the order of their share events.
  Result<std::vector<covenant::Covenant>> live = LiveFor(l.Ordered(), peer.public_key());
  ASSERT_TRUE(live);
  std::vector<ID> ids;
  for (const covenant::Covenant& cv : *live) ids.push_back(cv.id);
  EXPECT_EQ(ids, (std::vector<ID>{share.id, second.id}));
}

// The same events give the same selection, call after call, whatever order
// they arrived in.
TEST_F(Disclose, Deterministic) {
  Added(ev.Share(root, {x.id}, For(peer, "x")));
  Selection first = Select(peer, {}, "", false);
  Selection again = Select(peer, {}, "", false);
  EXPECT_EQ(first.ids, again.ids);
  EXPECT_EQ(first.uncovered, again.uncovered);

  std::vector<ID> order = l.Order();
  ledger::Ledger reversed = *ledger::Ledger::New(ev.genesis().raw);
  // Replays the events newest first into a fresh ledger, so each event arrives before its parents.
  // Every Add must still succeed and the selection must match.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    ASSERT_TRUE(reversed.Add(l.Get(*it).value()->raw()));
  }
  Result<Selection> other = Ask(reversed, peer.public_key(), {}, "", false);
  ASSERT_TRUE(other) << other.error().Message();
  EXPECT_EQ(other->ids, first.ids);
  EXPECT_EQ(other->uncovered, first.uncovered);
}

}  // namespace
}  // namespace vesk::bundle
