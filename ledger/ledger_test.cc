/*
 * Tests admission through New and Add: genesis checks, repeats that change nothing, pending events
 * settling when their ancestry arrives, rejection spreading to descendants, failed parses and a
 * second body under one ID. The Admission fixture's ledger l, event maker ev and Add helper are
 * used throughout.
 */
#include "ledger/ledger.h"

#include <gtest/gtest.h>

#include "tools/testkit/events.h"
#include "tools/testkit/ledger_fixture.h"

namespace vesk::ledger {
namespace {

using frame::ID;
using testkit::Events;
using testkit::Key;
using testkit::SignedFrame;

class Admission : public testkit::LedgerTest {};

TEST(New, RefusesWhatIsNotAGenesis) {
  Events ev;
  SignedFrame note = ev.Note(Key("root"), {ev.g()});
  Result<Ledger> l = Ledger::New(note.raw);
  ASSERT_FALSE(l);
  EXPECT_TRUE(Is(l.error(), ErrNotGenesis));
  EXPECT_EQ(l.error().Message(), "ledger: not a genesis event");

  // The flipped last byte makes the parse fail with ErrBadSignature, before any genesis check.
  Bytes forged = ev.genesis().raw;
  forged.back() ^= 1;
  l = Ledger::New(forged);
  ASSERT_FALSE(l);
  EXPECT_TRUE(Is(l.error(), event::ErrBadSignature)) << l.error().Message();
}

TEST_F(Admission, GenesisIsTheRoot) {
  EXPECT_EQ(l.Root(), Key("root").public_key());
  EXPECT_EQ(l.Genesis(), ev.g());
  EXPECT_EQ(Add(ev.genesis()), State::kAccepted);
  EXPECT_EQ(l.Len(), 1u);
  // The genesis counts in Len, and its stored bytes are the frame it came from.
  ASSERT_NE(l.Get(ev.g()).value(), nullptr);
  EXPECT_EQ(ToBytes(l.Get(ev.g()).value()->raw()), ev.genesis().raw);
}

TEST_F(Admission, SameEventTwiceChangesNothing) {
  SignedFrame a = ev.Note(Key("root"), {ev.g()});
  SignedFrame stray = ev.Note(Key("root"), {a.id});
  SignedFrame orphan = ev.Note(Key("root"), {stray.id});
  EXPECT_EQ(Add(a), State::kAccepted);
  // orphan waits on stray, which is never added, so it stays pending.
  EXPECT_EQ(Add(orphan), State::kPending);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Add(a), State::kAccepted);
    EXPECT_EQ(Add(orphan), State::kPending);
  }
  // Three are held: the genesis, a and the pending orphan; Heads leaves orphan out, as it sees
  // only accepted events.
  EXPECT_EQ(l.Len(), 3u);
  EXPECT_EQ(l.Heads(), std::vector<ID>{a.id});
}

TEST_F(Admission, WaitingEventsSettleWithTheirAncestry) {
  SignedFrame a = ev.Note(Key("root"), {ev.g()});
  SignedFrame b = ev.Note(Key("root"), {a.id});
  SignedFrame c = ev.Note(Key("root"), {b.id});
  SignedFrame d = ev.Merge(Key("root"), {a.id, c.id});
  // d comes first, so a's child list reads d then b; adding a queues d, still pending on c, then
  // b, whose settling queues c, and c then queues d again.
  EXPECT_EQ(Add(d), State::kPending);
  EXPECT_EQ(Add(c), State::kPending);
  EXPECT_EQ(Add(b), State::kPending);
  EXPECT_EQ(l.StateOf(d.id), State::kPending);
  ASSERT_NE(l.Get(d.id).value(), nullptr);
  EXPECT_EQ(Add(a), State::kAccepted);  // settles b, c and d in the same call
  for (const SignedFrame* f : {&b, &c, &d}) {
    EXPECT_EQ(l.StateOf(f->id), State::kAccepted);
    EXPECT_EQ(Add(*f), State::kAccepted);
  }
  EXPECT_EQ(l.Heads(), std::vector<ID>{d.id});
}

TEST_F(Admission, RejectionReachesDescendantsInEitherOrder) {
  // Bob holds no grant, so his note is refused, and so is everything below it.
  SignedFrame bad = ev.Note(Key("bob"), {ev.g()});
  SignedFrame child = ev.Note(Key("root"), {bad.id});
  SignedFrame grandchild = ev.Note(Key("root"), {child.id});

  // grandchild waits on child, which is not yet added, so rejecting bad leaves it pending until
  // child arrives.
  EXPECT_EQ(Add(grandchild), State::kPending);
  EXPECT_EQ(Add(bad), State::kRejected);
  EXPECT_EQ(l.StateOf(grandchild.id), State::kPending);
  EXPECT_EQ(Add(child), State::kRejected);
  EXPECT_EQ(l.StateOf(grandchild.id), State::kRejected);

  for (const SignedFrame* f : {&bad, &child, &grandchild}) {
    // Rejected bodies are dropped, so Get gives null and re-adding fails with ErrRefused; Len then
    // counts only the genesis.
    EXPECT_EQ(l.Get(f->id).value(), nullptr);
    Result<State> again = l.Add(f->raw);
    ASSERT_FALSE(again);
    EXPECT_TRUE(Is(again.error(), ErrRefused));
    EXPECT_EQ(again.error().Message(),
              "ledger: that name was refused; it never was: " + f->id.Short());
  }
  EXPECT_EQ(l.Len(), 1u);
}

TEST_F(Admission, ParseErrorsRecordNothing) {
  SignedFrame a = ev.Note(Key("root"), {ev.g()});
  Bytes forged = a.raw;
  forged.back() ^= 1;
  Result<State> r = l.Add(forged);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), event::ErrBadSignature));
  // A failed parse records nothing, so the forged bytes' hash has no state.
  EXPECT_EQ(l.StateOf(frame::Hash(forged)), std::nullopt);
  EXPECT_EQ(Add(a), State::kAccepted);
}

TEST_F(Admission, OneNameTwoBodies) {
  // Only a caller that parses elsewhere can hand over bytes under a name that
  // is not theirs; the stored event must survive it.
  SignedFrame a = ev.Note(Key("root"), {ev.g()});
  Result<event::Signed> s = event::Parse(a.raw);
  ASSERT_TRUE(s);
  Bytes longer = a.raw;
  longer.push_back(0);
  // other has a's ID with one byte more, so Add finds a's node admitted and the byte comparison
  // refuses it.
  event::Signed other = testkit::Unverified::Reframed(*s, longer);
  ASSERT_EQ(l.Add(*s), State::kAccepted);
  Result<State> r = l.Add(other);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrTwoBodies));
  EXPECT_EQ(r.error().Message(),
            "ledger: two different byte strings under one name: " + a.id.Short());
  EXPECT_EQ(ToBytes(l.Get(a.id).value()->raw()), a.raw);
  EXPECT_EQ(l.StateOf(a.id), State::kAccepted);
}

TEST(State, Text) {
  EXPECT_EQ(StateText(State::kPending), "pending");
  EXPECT_EQ(StateText(State::kAccepted), "accepted");
  EXPECT_EQ(StateText(State::kRejected), "rejected");
}

}  // namespace
}  // namespace vesk::ledger
