/*
 * Builds the demo ledger from keys derived from fixed names, can lengthen it with Grow, and writes
 * carriers for it. Add appends each signed frame to the Ledger and hands back its ID, which Build
 * stores in a named field; most events take the event just before as their only parent. Note and
 * Merge start builders bound to the ledger's genesis, so Build must create the genesis first.
 * WriteOwner and WriteReader both go through WriteCarrier, which puts frames in order and then
 * locks the carrier.
 */
#include "tools/sample/sample.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "platform/crypto.h"

namespace vesk::sample {

namespace {

using testkit::EventBuilder;
using testkit::SignedFrame;

// The returned reference points into events, so the next push_back may move it; every caller
// copies it into an ID straight away.
const frame::ID& Add(Ledger& l, SignedFrame f) {
  l.events.push_back(std::move(f));
  return l.events.back().id;
}

// Sets only the parents and address; callers chain the signer's extras, such as Authority or
// Payload, before signing.
EventBuilder Note(const Ledger& l, std::vector<frame::ID> parents, std::string address) {
  return EventBuilder(l.genesis).Parents(std::move(parents)).Address(std::move(address));
}

// Parents are listed in ascending order.
EventBuilder Merge(const Ledger& l, std::vector<frame::ID> parents) {
  // The sort works on the by-value copy, so Merge({b, a}) and Merge({a, b}) write the same parents
  // field.
  std::sort(parents.begin(), parents.end());
  return EventBuilder(l.genesis)
      .Parents(std::move(parents))
      .Address(std::string(event::kCoreAddress))
      .Verb(std::string(event::kMergeVerb));
}

covenant::Share ShareOf(const testkit::KeyPair& peer, std::string scope) {
  covenant::Share s;
  s.subject = peer.public_key();
  s.scope = std::move(scope);
  return s;
}

}  // namespace

Ledger Build() {
  Ledger l;
  // SHA-256 of a fixed string gives 32 bytes, so every run has the same reading key; the public
  // half is derived from it and dereferenced without a check.
  platform::Digest seed = platform::Sha256(AsBytes("alice reading"));
  l.reading.assign(seed.begin(), seed.end());
  l.seal_key = *platform::X25519Public(l.reading);

  // Genesis must come first: Note, Merge and every EventBuilder below are bound to l.genesis.
  l.genesis = Add(l, testkit::Genesis(l.root));
  l.note_a = Add(l, Note(l, {l.genesis}, "notes/a").Sign(l.root));
  event::Grant g;
  g.subject = l.writer.public_key();
  g.scope = "notes";
  l.grant = Add(l, EventBuilder(l.genesis).Parents({l.note_a}).Grant(g).Sign(l.root));
  l.writer_note = Add(l, Note(l, {l.grant}, "notes/b").Authority(l.grant).Sign(l.writer));
  // Same parent as writer_note, so the two form sibling branches that the next event merges.
  l.private_note = Add(l, Note(l, {l.grant}, "private/x").Sign(l.root));
  l.merge = Add(l, Merge(l, {l.writer_note, l.private_note}).Sign(l.root));
  l.revoke = Add(l, EventBuilder(l.genesis).Parents({l.merge}).Revoke(l.grant).Sign(l.root));
  l.late_note = Add(l, Note(l, {l.revoke}, "notes/c").Authority(l.grant).Sign(l.writer));

  covenant::Share alice = ShareOf(l.alice, "notes");
  // Only alice's "notes" share carries a seal key; bob's shares leave seal_to empty, and
  // SharePayload then omits it.
  alice.seal_to.assign(l.seal_key.begin(), l.seal_key.end());
  l.share_alice = Add(l, EventBuilder(l.genesis).Parents({l.revoke}).Share(alice).Sign(l.root));
  l.share_bob = Add(
      l,
      EventBuilder(l.genesis).Parents({l.share_alice}).Share(ShareOf(l.bob, "notes")).Sign(l.root));
  // An empty scope with room set makes this share cover the single event private_note.
  covenant::Share room = ShareOf(l.bob, "");
  room.room = l.private_note;
  l.room_bob = Add(l, EventBuilder(l.genesis).Parents({l.share_bob}).Share(room).Sign(l.root));
  l.old_share = Add(l, EventBuilder(l.genesis)
                           .Parents({l.room_bob})
                           .Share(ShareOf(l.alice, "private"))
                           .Sign(l.root));
  // Targets old_share, so alice's "private" share is withdrawn by the very next event.
  l.unshare =
      Add(l, EventBuilder(l.genesis).Parents({l.old_share}).Unshare(l.old_share).Sign(l.root));
  l.note_d = Add(l, Note(l, {l.unshare}, "notes/d").Sign(l.root));
  return l;
}

std::optional<Growth> ParseGrowth(std::string_view name) {
  if (name == "notes") return Growth::kNotes;
  if (name == "grant-branches") return Growth::kGrantBranches;
  if (name == "grant-chain") return Growth::kGrantChain;
  return std::nullopt;
}

void Grow(Ledger& l, int n, Growth how) {
  // Both branches start at the current last event, note_d for a fresh Build.
  std::array<frame::ID, 2> tips = {l.events.back().id, l.events.back().id};
  Bytes payload(200);
  for (int i = 0; i < n; ++i) {
    uint32_t k = static_cast<uint32_t>(i);
    // The counter in big-endian order serves as freshness, so grants to different members and
    // notes with equal text still differ; for k = 258 it is 00 00 01 02.
    std::array<uint8_t, 4> fresh = {uint8_t(k >> 24), uint8_t(k >> 16), uint8_t(k >> 8),
                                    uint8_t(k)};
    bool last = k + 1 == static_cast<uint32_t>(n);
    // The chain always extends tips[0]; the other shapes alternate, with even k on tips[0] and odd
    // k on tips[1].
    frame::ID& tip = tips[how == Growth::kGrantChain ? 0 : k % 2];
    // With k = 15, 31, 47 and so on, both tips are joined and then both point at the merge; the
    // last event is never a merge.
    if (how != Growth::kGrantChain && k % 16 == 15 && !last) {
      tip = Add(l, Merge(l, {tips[0], tips[1]}).Fresh(fresh).Sign(l.root));
      tips = {tip, tip};
    } else if (how != Growth::kNotes && !last) {
      // A member's key never signs, so any 32 bytes will do.
      event::Grant g;
      // Hashing "member k" gives each grant its own subject.
      platform::Digest member = platform::Sha256(AsBytes("member " + std::to_string(k)));
      std::copy(member.begin(), member.end(), g.subject.begin());
      g.scope = "notes";
      tip = Add(l, EventBuilder(l.genesis).Parents({tip}).Grant(g).Fresh(fresh).Sign(l.root));
      // Keeps the two tips equal in the chain, so the final note gets one parent.
      if (how == Growth::kGrantChain) tips[1] = tip;
    } else {
      // The last note of grants joins both branches.
      std::vector<frame::ID> parents = {tip};
      // After grant branches, the last note takes both tips as parents; with notes it stays on its
      // own branch.
      if (how != Growth::kNotes && tips[0] != tips[1]) parents = {tips[0], tips[1]};
      std::sort(parents.begin(), parents.end());
      // Bytes vary with k and wrap modulo 256: for k = 2, byte 0 is 62 and byte 10 is 72.
      for (size_t j = 0; j < payload.size(); ++j) payload[j] = static_cast<uint8_t>(k * 31 + j);
      tip = Add(l, Note(l, parents, "notes/" + std::to_string(k % 7))
                       .Payload(payload)
                       .Fresh(fresh)
                       .Sign(l.root));
    }
  }
}

Error WriteCarrier(const std::string& dir, const std::vector<testkit::SignedFrame>& frames,
                   const frame::ID& genesis, const carrierkit::Recipe& r) {
  // Frames are put in the order given; the first failing Put returns before Lock, which runs only
  // after all frames are in.
  Result<carrierkit::Writer> w = carrierkit::Writer::New(dir);
  if (!w) return w.error();
  for (const testkit::SignedFrame& f : frames) {
    if (Error e = w->Put(f.raw)) return e;
  }
  return w->Lock(genesis, r);
}

Error WriteOwner(const std::string& dir, const Ledger& l, const carrierkit::Recipe& r) {
  return WriteCarrier(dir, l.events, l.genesis, r);
}

// r is taken by value, so the "reading" secret added here never reaches the caller's recipe.
Error WriteReader(const std::string& dir, const Ledger& l, carrierkit::Recipe r) {
  // The reader carrier holds a genesis signed by alice, not the root's ledger.
  testkit::SignedFrame own = testkit::Genesis(l.alice);
  r.secrets["reading"] = l.reading;
  return WriteCarrier(dir, {own}, own.id, r);
}

}  // namespace vesk::sample
