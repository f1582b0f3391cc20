/*
 * Checks the ledger's read views (heads, the total order, causal pasts and the Ordering built from
 * them) over small graphs of root-signed notes on the genesis event. Events go in through the
 * fixture, sometimes before their parents so that they wait as pending. The tests then check that
 * only accepted events are seen, that the order always places the smallest ready ID next, and that
 * a causal past lists each ancestor once, in ledger order.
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

const testkit::KeyPair& root = Key("root");

class Views : public testkit::LedgerTest {
 protected:
  // A root note on the parents whose ID satisfies pred.
  template <class Pred>
  SignedFrame NoteWhere(std::vector<ID> parents, Pred pred) {
    // Draws notes until one's ID passes pred, so that a test can fix how IDs compare; it ends only
    // if ev.Note yields differing IDs.
    for (;;) {
      SignedFrame f = ev.Note(root, parents);
      if (pred(f.id)) return f;
    }
  }
};

TEST_F(Views, GenesisAlone) {
  std::vector<ID> just{ev.g()};
  EXPECT_EQ(l.Heads(), just);
  EXPECT_EQ(l.Order(), just);
  EXPECT_EQ(l.CausalPast(just), just);
}

TEST_F(Views, SmallestReadyIDComesNext) {
  // B < C, and D, a child of B, below C: the order is g, B, D, C, not g, B, C, D.
  SignedFrame b = NoteWhere({ev.g()}, [](const ID&) { return true; });
  SignedFrame c = NoteWhere({ev.g()}, [&](const ID& id) { return id > b.id; });
  SignedFrame d = NoteWhere({b.id}, [&](const ID& id) { return id < c.id; });
  // D comes before its parent B and so waits; adding B last must accept it.
  Added(d, State::kPending);
  Added(c);
  Added(b);
  // After g, B and C are ready and B is smaller; placing B readies D, which is below C, so D
  // precedes C.
  EXPECT_EQ(l.Order(), (std::vector<ID>{ev.g(), b.id, d.id, c.id}));
  EXPECT_EQ(l.Heads(), (std::vector<ID>{d.id, c.id}));

  SignedFrame m = ev.Merge(root, {c.id, d.id});
  Added(m);
  EXPECT_EQ(l.Order(), (std::vector<ID>{ev.g(), b.id, d.id, c.id, m.id}));
  EXPECT_EQ(l.Heads(), std::vector<ID>{m.id});
}

TEST_F(Views, OnlyAcceptedEventsAreSeen) {
  SignedFrame a = ev.Note(root, {ev.g()});
  SignedFrame refused = ev.Note(Key("bob"), {a.id});
  // The second parent is a note never added, so this one stays pending.
  SignedFrame waiting = ev.Note(root, {a.id, ev.Note(root, {ev.g()}).id});
  Added(a);
  Added(refused, State::kRejected);
  Added(waiting, State::kPending);
  EXPECT_EQ(l.Heads(), std::vector<ID>{a.id});
  EXPECT_EQ(l.Order(), (std::vector<ID>{ev.g(), a.id}));
  // Rejected, pending and unknown IDs each give an empty past.
  for (const ID& id : {refused.id, waiting.id, frame::Hash(AsBytes("never"))}) {
    EXPECT_TRUE(l.CausalPast(std::vector<ID>{id}).empty());
  }
  EXPECT_TRUE(l.CausalPast({}).empty());
  // An ordering gives a position to accepted events only.
  Ordering order = l.Ordered();
  // 1, since genesis holds 0.
  EXPECT_EQ(order.Position(a.id), 1u);
  for (const ID& id : {refused.id, waiting.id, frame::Hash(AsBytes("never"))}) {
    EXPECT_EQ(order.Position(id), Ordering::kNone);
  }
}

TEST_F(Views, CausalPastHoldsSharedAncestorsOnce) {
  SignedFrame a = ev.Note(root, {ev.g()});
  SignedFrame b = ev.Note(root, {a.id});
  SignedFrame c = ev.Note(root, {a.id});
  SignedFrame side = ev.Note(root, {ev.g()});
  for (const SignedFrame* f : {&a, &b, &c, &side}) Added(*f);

  // C is asked for twice and B and C share A and g, yet each comes once, in order, without side.
  std::vector<ID> past = l.CausalPast(std::vector<ID>{c.id, b.id, c.id});
  std::vector<ID> want;
  for (const ID& id : l.Order()) {
    if (id != side.id) want.push_back(id);
  }
  EXPECT_EQ(past, want);
  EXPECT_EQ(l.CausalPast(std::vector<ID>{b.id}), (std::vector<ID>{ev.g(), a.id, b.id}));
  Ordering order = l.Ordered();
  // Past yields positions, which IdAt maps back to IDs.
  for (uint32_t i : order.Past(std::vector<ID>{b.id})) EXPECT_NE(order.IdAt(i), side.id);
  EXPECT_EQ(order.Past(std::vector<ID>{b.id}).size(), 3u);
}

}  // namespace
}  // namespace vesk::ledger
