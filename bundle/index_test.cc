// The covenant index against the walk of the covenant list, on random
// ledgers: the same covenant first for every event, the same selection and
// the same seal key.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bundle/bundle.h"
#include "bundle/sealed.h"
#include "covenant/index.h"
#include "covenant/live.h"
#include "ledger/ledger.h"
#include "tools/testkit/covenant_scan.h"
#include "tools/testkit/events.h"
#include "tools/testkit/ledger_fixture.h"

namespace vesk::bundle {
namespace {

using covenant::Covenant;
using frame::ID;
using testkit::Key;
using testkit::SignedFrame;

const testkit::KeyPair& root = Key("root");
const testkit::KeyPair& peer = Key("peer");
const testkit::KeyPair& other = Key("other");

// Nested and overlapping places, and names that share first bytes.
const char* const kPlaces[] = {"p", "p/q", "p/q/r", "p/qr", "p/q r", "pq", "s", "s/t/u", "peer"};

class Differential : public testkit::LedgerTest {
 protected:
  // Grows the ledger by n events on up to three branches: notes, merges,
  // shares by the root (for the peer or another, a scope, the root scope or
  // a room, a seal key on some) and unshares of some of them.
  void Grow(std::mt19937& rng, int n) {
    // pick(k) is rng() % k, so with the fixed seed every ledger grown here is reproducible.
    auto pick = [&](size_t k) { return size_t(rng() % k); };
    for (int i = 0; i < n; ++i) {
      // u is the next tip round the list. With one tip, u equals t and no merge is made.
      size_t t = pick(tips.size()), u = (t + 1) % tips.size();
      std::vector<ID> parents{tips[t]};
      if (u != t && pick(6) == 0) parents.push_back(tips[u]);
      SignedFrame f;
      // Three in ten steps add a share, one in ten an unshare and the rest a note.
      switch (pick(10)) {
        case 0:
        case 1:
        case 2: {
          covenant::Share s{pick(4) == 0 ? other.public_key() : peer.public_key(), "", {}, {}};
          // reach 0 makes a room covenant once a note exists, otherwise it keeps the root scope
          // like reach 1. Values 2 to 7 pick a place.
          size_t reach = pick(8);
          if (reach == 0 && !notes.empty()) {
            s.room = notes[pick(notes.size())];
          } else if (reach > 1) {
            s.scope = kPlaces[pick(std::size(kPlaces))];
          }
          if (pick(3) == 0) s.seal_to = Bytes(covenant::kSealKeySize, uint8_t(i));
          f = ev.Share(root, parents, s);
          shares.push_back(f.id);
          break;
        }
        case 3:
          // With no share yet the step adds nothing, so a call can grow the ledger by fewer than n
          // events.
          if (shares.empty()) continue;
          f = ev.Unshare(root, parents, shares[pick(shares.size())]);
          break;
        default:
          f = ev.Note(root, parents, {}, kPlaces[pick(std::size(kPlaces))]);
          notes.push_back(f.id);
      }
      Added(f);
      // A merge consumes tip u. Erasing it shifts the later tips down, so t moves back when u came
      // before it.
      if (parents.size() == 2) {
        tips.erase(tips.begin() + u);
        if (u < t) --t;
      }
      // Pushing keeps the parent tips[t] as a tip as well, which forks a branch. The count of tips
      // never passes three.
      if (tips.size() < 3 && pick(5) == 0) {
        tips.push_back(f.id);
      } else {
        tips[t] = f.id;
      }
    }
  }

  std::vector<ID> tips{ev.g()}, notes, shares;
};

TEST_F(Differential, IndexAgreesWithTheWalk) {
  std::mt19937 rng(21);
  const char* const scopes[] = {"", "p", "p/q", "s"};
  // The ledger keeps growing across rounds, so each round checks every earlier event again among
  // at most 720 added.
  for (int round = 0; round < 12; ++round) {
    Grow(rng, 60);
    const ledger::Ordering order = l.Ordered();
    const std::vector<Covenant> all = covenant::ActiveAt(order, {});
    const std::vector<Covenant> live = *LiveFor(order, peer.public_key());
    // The index is built over every active covenant with the peer test as its filter, so its first
    // answer must match a walk of the full list.
    const covenant::Index for_peer(all, [](const Covenant& c) { return c.For(peer.public_key()); });
    const covenant::Index seal_keys = SealKeys(live);

    for (const ID& id : l.Order()) {
      std::string_view address = l.Get(id).value()->address();
      ASSERT_EQ(for_peer.First(id, address),
                testkit::DisclosesEvent(all, peer.public_key(), id, address))
          << "round " << round << " at " << address;
      const Covenant* sealing = testkit::SealsEvent(live, id, address);
      ASSERT_EQ(ReadingKeyForEvent(seal_keys, id, address),
                sealing ? std::optional<Bytes>(sealing->seal_to) : std::nullopt)
          << "round " << round << " at " << address;
    }

    const ID after =
        rng() % 3 == 0 ? order.IdAt(static_cast<uint32_t>(rng() % order.size())) : ID();
    const std::string_view scope = scopes[rng() % std::size(scopes)];
    // Disclosable gets all active covenants, not only LiveFor's, and must still select exactly
    // what the peer's covenants disclose. With ancestry off, only the ids are compared.
    Result<Selection> got = Disclosable(order, all, peer.public_key(), after, scope, false);
    ASSERT_TRUE(got) << got.error().Message();
    std::vector<ID> held = after.IsZero() ? std::vector<ID>() : l.CausalPast({&after, 1});
    Selection want;
    std::optional<Bytes> want_key;
    for (const ID& id : l.Order()) {
      std::string_view address = l.Get(id).value()->address();
      if (std::ranges::find(held, id) != held.end() || !covenant::Covers(scope, address) ||
          testkit::DisclosesEvent(all, peer.public_key(), id, address) == nullptr) {
        continue;
      }
      want.ids.push_back(id);
      const Covenant* sealing = testkit::SealsEvent(live, id, address);
      // The expected key is the first one met in selection order, which is what
      // ReadingKeyForSelection must return.
      if (!want_key && sealing) want_key = sealing->seal_to;
    }
    ASSERT_EQ(got->ids, want.ids) << "round " << round;
    EXPECT_EQ(ReadingKeyForSelection(l, live, *got), want_key) << "round " << round;
  }
}

}  // namespace
}  // namespace vesk::bundle
