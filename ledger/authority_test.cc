/*
 * Tests the authority rule through the LedgerTest fixture. Each test builds signed events on the
 * fixture's genesis with ev and adds them with Add, which returns the state the ledger settles on.
 * Events added earlier stay in the ledger, so later cases may name them as parents or authorities.
 * The rule's outcome depends only on an event's causal past, so each case chooses its parents to
 * put a grant or a revocation inside or outside that past.
 */
#include <gtest/gtest.h>

#include "ledger/ledger.h"
#include "tools/testkit/events.h"
#include "tools/testkit/ledger_fixture.h"

namespace vesk::ledger {
namespace {

using frame::ID;
using testkit::Key;
using testkit::SignedFrame;
using testkit::Terms;

// The tests treat root as the ledger's root key, because its notes are accepted without naming any
// authority.
const testkit::KeyPair& root = Key("root");
const testkit::KeyPair& alice = Key("alice");
const testkit::KeyPair& bob = Key("bob");
const testkit::KeyPair& carol = Key("carol");

class Authority : public testkit::LedgerTest {
 protected:
  // An accepted grant by the root on the genesis.
  SignedFrame RootGrant(const event::Grant& terms) {
    // The genesis is the only parent, so this grant sits on a branch of its own.
    SignedFrame g = ev.Grant(root, {ev.g()}, terms);
    EXPECT_EQ(Add(g), State::kAccepted);
    return g;
  }
};

TEST_F(Authority, RootNamesNoAuthority) {
  SignedFrame ga = RootGrant(Terms(alice));
  // A root event that names an authority is rejected, even when that authority is a grant already
  // in its past.
  EXPECT_EQ(Add(ev.Note(root, {ga.id}, ga.id)), State::kRejected);
  EXPECT_EQ(Add(ev.Note(root, {ga.id})), State::kAccepted);
}

TEST_F(Authority, OthersNeedAGrantOfTheirOwnInTheirPast) {
  // The true flag gives this grant the right to delegate, and the empty scope covers every
  // address.
  SignedFrame ga = RootGrant(Terms(alice, "", {}, true));
  SignedFrame other = ev.Note(root, {ev.g()});
  ASSERT_EQ(Add(other), State::kAccepted);
  struct Case {
    const char* name;
    SignedFrame event;
    State want;
  } cases[] = {
      {"no authority", ev.Note(alice, {ga.id}), State::kRejected},
      {"authority not a grant", ev.Note(alice, {ga.id, other.id}, other.id), State::kRejected},
      {"grant only on a concurrent branch", ev.Note(alice, {other.id}, ga.id), State::kRejected},
      {"branches joined", ev.Note(alice, {other.id, ga.id}, ga.id), State::kAccepted},
      {"grant not in the ledger", ev.Note(alice, {ga.id}, frame::Hash(AsBytes("x"))),
       State::kRejected},
      {"author not the subject", ev.Note(bob, {ga.id}, ga.id), State::kRejected},
      {"merge, author not the subject", ev.Merge(bob, {ga.id, other.id}, ga.id), State::kRejected},
      {"grant, author not the subject", ev.Grant(bob, {ga.id}, Terms(carol), ga.id),
       State::kRejected},
  };
  // The cases share one ledger, and each case names only ga or other as a parent, so no case's
  // result changes another's.
  for (const Case& c : cases) EXPECT_EQ(Add(c.event), c.want) << c.name;
}

TEST_F(Authority, GrantAllowsItsVerbsWithinItsScope) {
  // Bob's grant lists no verbs, and his cases show that an empty list allows any verb within the
  // scope.
  SignedFrame ga = RootGrant(Terms(alice, "docs", {"edit", "post"}));
  SignedFrame gb = RootGrant(Terms(bob, "docs"));
  SignedFrame other = ev.Note(root, {ev.g()});
  ASSERT_EQ(Add(other), State::kAccepted);
  struct Case {
    const testkit::KeyPair& by;
    const SignedFrame& grant;
    std::string address, verb;
    State want;
  } cases[] = {
      {alice, ga, "docs", "post", State::kAccepted},
      {alice, ga, "docs/a/b", "edit", State::kAccepted},
      {alice, ga, "docsx", "post", State::kRejected},
      {alice, ga, "other", "post", State::kRejected},
      {alice, ga, "docs", "delete", State::kRejected},
      {bob, gb, "docs/x", "anything", State::kAccepted},
      {bob, gb, "doc", "anything", State::kRejected},
  };
  // Scope matching uses whole components: "docs/a/b" lies within "docs", but "docsx" and "doc" do
  // not.
  for (const Case& c : cases) {
    EXPECT_EQ(Add(ev.Note(c.by, {c.grant.id}, c.grant.id, c.address, c.verb)), c.want)
        << c.address << " " << c.verb;
  }
  // A merge needs only a grant in force, whatever its verbs and scope.
  EXPECT_EQ(Add(ev.Merge(alice, {ga.id, other.id}, ga.id)), State::kAccepted);
}

// The delegated scope must lie within the delegating scope. Under "a", the empty scope is wider
// and is refused, while carol's empty scope covers both "" and "x/y".
TEST_F(Authority, DelegationStaysWithinScopeByWholeComponents) {
  SignedFrame under_a = RootGrant(Terms(alice, "a", {}, true));
  SignedFrame under_all = RootGrant(Terms(carol, "", {}, true));
  struct Case {
    const testkit::KeyPair& by;
    const SignedFrame& grant;
    std::string scope;
    State want;
  } cases[] = {
      {alice, under_a, "a", State::kAccepted},     {alice, under_a, "a/b", State::kAccepted},
      {alice, under_a, "ab", State::kRejected},    {alice, under_a, "b", State::kRejected},
      {alice, under_a, "", State::kRejected},      {carol, under_all, "", State::kAccepted},
      {carol, under_all, "x/y", State::kAccepted},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Add(ev.Grant(c.by, {c.grant.id}, Terms(bob, c.scope), c.grant.id)), c.want)
        << "scope " << c.scope;
  }
}

// An empty verb list means any verb, so it does not fit within a listed grant. The reserved
// "vesk.grant" is refused even under a grant that lists no verbs.
TEST_F(Authority, DelegationStaysWithinVerbs) {
  SignedFrame listed = RootGrant(Terms(alice, "", {"edit", "post"}, true));
  SignedFrame any = RootGrant(Terms(carol, "", {}, true));
  struct Case {
    const testkit::KeyPair& by;
    const SignedFrame& grant;
    std::vector<std::string> verbs;
    State want;
  } cases[] = {
      {alice, listed, {"post"}, State::kAccepted},
      {alice, listed, {"edit", "post"}, State::kAccepted},
      {alice, listed, {"delete"}, State::kRejected},
      {alice, listed, {}, State::kRejected},
      {carol, any, {"x"}, State::kAccepted},
      {carol, any, {}, State::kAccepted},
      {carol, any, {"vesk.grant"}, State::kRejected},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Add(ev.Grant(c.by, {c.grant.id}, Terms(bob, "", c.verbs), c.grant.id)), c.want)
        << ::testing::PrintToString(c.verbs);
  }
}

// The plain grant lacks the delegate flag, so alice cannot delegate even inside her own scope.
TEST_F(Authority, OnlyCanDelegateGrants) {
  SignedFrame plain = RootGrant(Terms(alice, "a"));
  EXPECT_EQ(Add(ev.Grant(alice, {plain.id}, Terms(bob, "a/b", {"x"}), plain.id)), State::kRejected);
  // The new grant's own can-delegate and subject are free.
  SignedFrame full = RootGrant(Terms(carol, "", {}, true));
  SignedFrame onward = ev.Grant(carol, {full.id}, Terms(bob, "", {}, true), full.id);
  EXPECT_EQ(Add(onward), State::kAccepted);
  // Bob delegates through onward, which carol gave the delegate flag.
  EXPECT_EQ(Add(ev.Grant(bob, {onward.id}, Terms(alice, "z"), onward.id)), State::kAccepted);
}

// Both revoke and a1 have ga as their only parent, so they are concurrent. The revocation does not
// reach a1 even though it was added first.
TEST_F(Authority, RevocationBitesOnlyInTheCausalPast) {
  SignedFrame ga = RootGrant(Terms(alice));
  SignedFrame revoke = ev.Revoke(root, {ga.id}, ga.id);
  SignedFrame a1 = ev.Note(alice, {ga.id}, ga.id);
  ASSERT_EQ(Add(revoke), State::kAccepted);
  EXPECT_EQ(Add(a1), State::kAccepted);
  SignedFrame merge = ev.Merge(root, {revoke.id, a1.id});
  ASSERT_EQ(Add(merge), State::kAccepted);
  EXPECT_EQ(Add(ev.Note(alice, {a1.id}, ga.id)), State::kAccepted);
  // The merge has the revocation in its past, so ga is in its revoked set and alice's note on it
  // is rejected.
  EXPECT_EQ(Add(ev.Note(alice, {merge.id}, ga.id)), State::kRejected);
  EXPECT_EQ(Add(ev.Merge(alice, {a1.id, revoke.id}, ga.id)), State::kRejected);
}

TEST_F(Authority, RevocationIsNotTransitive) {
  SignedFrame ga = RootGrant(Terms(alice, "", {}, true));
  SignedFrame gb = ev.Grant(alice, {ga.id}, Terms(bob), ga.id);
  ASSERT_EQ(Add(gb), State::kAccepted);
  // The revocation targets ga, the grant under which gb was made.
  SignedFrame revoke = ev.Revoke(root, {gb.id}, ga.id);
  ASSERT_EQ(Add(revoke), State::kAccepted);
  // Bob's gb stays in force after ga is revoked.
  EXPECT_EQ(Add(ev.Note(bob, {revoke.id}, gb.id)), State::kAccepted);
  EXPECT_EQ(Add(ev.Note(alice, {revoke.id}, ga.id)), State::kRejected);
  EXPECT_EQ(Add(ev.Grant(alice, {revoke.id}, Terms(carol), ga.id)), State::kRejected);
}

TEST_F(Authority, WhoMayRevokeWhat) {
  SignedFrame ga = RootGrant(Terms(alice, "", {}, true));
  SignedFrame gc = RootGrant(Terms(carol, "", {}, true));
  SignedFrame top = ev.Merge(root, {ga.id, gc.id});
  ASSERT_EQ(Add(top), State::kAccepted);
  SignedFrame gb = ev.Grant(alice, {top.id}, Terms(bob), ga.id);
  ASSERT_EQ(Add(gb), State::kAccepted);
  SignedFrame side = ev.Grant(root, {ev.g()}, Terms(bob));
  ASSERT_EQ(Add(side), State::kAccepted);
  // by_alice is built before the case table, so the "already revoked" case can name it as a
  // parent.
  SignedFrame by_alice = ev.Revoke(alice, {gb.id}, gb.id, ga.id);
  struct Case {
    const char* name;
    SignedFrame event;
    State want;
  } cases[] = {
      {"another author's grant", ev.Revoke(carol, {gb.id}, gb.id, gc.id), State::kRejected},
      {"the root's grant", ev.Revoke(alice, {gb.id}, gc.id, ga.id), State::kRejected},
      {"own grant", by_alice, State::kAccepted},
      {"already revoked", ev.Revoke(alice, {by_alice.id}, gb.id, ga.id), State::kAccepted},
      {"root, any grant", ev.Revoke(root, {gb.id}, gb.id), State::kAccepted},
      {"target not a grant", ev.Revoke(root, {top.id}, top.id), State::kRejected},
      {"target on another branch", ev.Revoke(root, {gb.id}, side.id), State::kRejected},
      {"target never added", ev.Revoke(root, {gb.id}, frame::Hash(AsBytes("x"))), State::kRejected},
  };
  for (const Case& c : cases) EXPECT_EQ(Add(c.event), c.want) << c.name;
}

TEST_F(Authority, EventsOfAnotherLedgerAreRefused) {
  // A second genesis has its own ID, which is not this ledger's genesis, so it is rejected. Any
  // event built on that genesis is rejected as well.
  SignedFrame second = testkit::Genesis(alice);
  EXPECT_EQ(Add(second), State::kRejected);
  SignedFrame foreign = testkit::EventBuilder(second.id).Parents({ev.g()}).Sign(root);
  EXPECT_EQ(Add(foreign), State::kRejected);
}

TEST_F(Authority, PendingParentWinsOverALaterRejectedOne) {
  // Bob's note is refused; the missing parent is a root note added last.
  SignedFrame refused = ev.Note(bob, {ev.g()});
  ASSERT_EQ(Add(refused), State::kRejected);
  // The loop makes missing's ID sort before refused's, and then after it. The test expects child
  // to be pending only when the missing parent comes first, and rejected when it comes second.
  for (bool missing_first : {true, false}) {
    SignedFrame missing = ev.Note(root, {ev.g()});
    while ((missing.id < refused.id) != missing_first) missing = ev.Note(root, {ev.g()});
    SignedFrame child = ev.Merge(root, {missing.id, refused.id});
    EXPECT_EQ(Add(child), missing_first ? State::kPending : State::kRejected) << missing_first;
    EXPECT_EQ(Add(missing), State::kAccepted);
    // Once missing is accepted, child is evaluated again and is rejected, whichever order its
    // parents took.
    EXPECT_EQ(l.StateOf(child.id), State::kRejected);
  }
}

}  // namespace
}  // namespace vesk::ledger
