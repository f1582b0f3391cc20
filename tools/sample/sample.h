// The sample ledger of the demo, the end-to-end tests and the benchmark, and
// the carriers that hold it.
//
// The owner (root) grants a writer the "notes" scope, merges two branches and
// revokes the grant, then shares: "notes" with alice, sealed to her reading
// key; "notes" and one private note (a room) with bob, in the clear; and a
// "private" share with alice that it withdraws again. Keys are derived from
// fixed names, so every run makes the same events.
#ifndef VESK_TOOLS_SAMPLE_SAMPLE_H_
#define VESK_TOOLS_SAMPLE_SAMPLE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "frame/id.h"
#include "platform/curve.h"
#include "tools/carrier_writer/carrierkit.h"
#include "tools/testkit/testkit.h"

namespace vesk::sample {

struct Ledger {
  testkit::KeyPair root = testkit::KeyPair::Named("root");
  testkit::KeyPair writer = testkit::KeyPair::Named("writer");
  testkit::KeyPair alice = testkit::KeyPair::Named("alice");
  testkit::KeyPair bob = testkit::KeyPair::Named("bob");
  testkit::KeyPair carol = testkit::KeyPair::Named("carol");  // no covenant names her
  Bytes reading;                 // alice's reading key, the private half
  platform::X25519Key seal_key;  // its public half, which her covenant names

  // Every event in the order made, genesis first; each is a parent or an
  // ancestor of the ones after it unless said otherwise.
  std::vector<testkit::SignedFrame> events;
  frame::ID genesis;
  frame::ID note_a;        // root, notes/a
  frame::ID grant;         // root grants writer "notes"
  frame::ID writer_note;   // writer, notes/b, under grant
  frame::ID private_note;  // root, private/x, beside writer_note
  frame::ID merge;         // joins writer_note and private_note
  frame::ID revoke;        // root revokes grant
  frame::ID late_note;     // writer, notes/c, under the revoked grant: rejected
  frame::ID share_alice;   // "notes" to alice, sealed to seal_key
  frame::ID share_bob;     // "notes" to bob, in the clear
  frame::ID room_bob;      // the room private_note to bob
  frame::ID old_share;     // "private" to alice
  frame::ID unshare;       // withdraws old_share
  frame::ID note_d;        // root, notes/d, the head
};

// The sample ledger; late_note is made but nothing descends from it.
Ledger Build();

// What Grow appends: n events by the root after the last one, on two
// branches joined by a merge as every 16th event but the last.
enum class Growth {
  kNotes,          // notes with 200-byte payloads under notes/
  kGrantBranches,  // grants of "notes", each to a new member
  kGrantChain,     // the same grants on one branch, without merges
};

// "notes", "grant-branches" or "grant-chain"; none for another name.
std::optional<Growth> ParseGrowth(std::string_view name);

// The last event is a note under notes/; after grants it joins both
// branches, so that every grant is in its causal past.
void Grow(Ledger& l, int n, Growth how = Growth::kNotes);

// Writes a carrier for the ledger of genesis into dir (which must not
// exist), holding frames, locked by r.
Error WriteCarrier(const std::string& dir, const std::vector<testkit::SignedFrame>& frames,
                   const frame::ID& genesis, const carrierkit::Recipe& r);

// The owner's carrier (every event) and alice's (the genesis and her
// reading key under the secret "reading").
Error WriteOwner(const std::string& dir, const Ledger& l, const carrierkit::Recipe& r);
Error WriteReader(const std::string& dir, const Ledger& l, carrierkit::Recipe r);

}  // namespace vesk::sample

#endif  // VESK_TOOLS_SAMPLE_SAMPLE_H_
