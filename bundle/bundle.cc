#include "bundle/bundle.h"

#include <cstdint>

#include "covenant/index.h"
#include "covenant/live.h"
#include "event/grant.h"

namespace vesk::bundle {

using frame::ID;

namespace {

// Membership of the working sets, per position in the ledger's order.
enum Mark : uint8_t { kNone = 0, kHeld, kChosen, kMissing };

}  // namespace

Result<std::vector<covenant::Covenant>> LiveFor(const ledger::Ordering& order, ByteView peer) {
  // Only events at the peer address can be covenants: their bodies are read
  // together, before any is looked at.
  std::vector<ID> at_peer;
  for (uint32_t i : order.At(covenant::kPeerAddress)) at_peer.push_back(order.IdAt(i));
  if (Error err = order.ledger().Load(at_peer)) return std::unexpected(err);
  std::vector<covenant::Covenant> live = covenant::ActiveAt(order, {});
  std::erase_if(live, [&](const covenant::Covenant& c) { return !c.For(peer); });
  return live;
}

Result<Selection> Disclosable(const ledger::Ordering& order,
                              std::span<const covenant::Covenant> live, ByteView peer,
                              const ID& after, std::string_view scope, bool with_ancestry) {
  if (peer.size() != std::tuple_size_v<event::Key>) {
    return std::unexpected(Errorf("bundle: peer key size (%d)", {peer.size()}));
  }
  if (live.empty()) return std::unexpected(ErrNoLiveCovenant);

  // Every set holds accepted events only, so one mark per position in the
  // order serves them all; an ID outside the order is in none.
  std::vector<Mark> mark(order.size(), kNone);

  if (!after.IsZero()) {
    for (uint32_t i : order.Past({&after, 1})) mark[i] = kHeld;
  }

  const covenant::Index for_peer(live, [&](const covenant::Covenant& c) { return c.For(peer); });
  std::vector<ID> chosen;
  for (uint32_t i = 0; i < order.size(); ++i) {
    if (mark[i] == kHeld) continue;
    std::string_view address = order.Address(i);
    if (!scope.empty() && !covenant::Covers(scope, address)) continue;
    if (for_peer.First(order.IdAt(i), address) != nullptr) {
      mark[i] = kChosen;
      chosen.push_back(order.IdAt(i));
    }
  }

  if (with_ancestry && !chosen.empty()) {
    for (uint32_t i : order.Past(chosen)) {
      if (mark[i] != kHeld) mark[i] = kChosen;
    }
  }

  // Parents and authorities of the chosen events that will not cross.
  std::vector<uint32_t> inputs;
  for (uint32_t i = 0; i < order.size(); ++i) {
    if (mark[i] != kChosen) continue;
    order.Inputs(i, inputs);
    for (uint32_t input : inputs) {
      if (mark[input] == kNone) mark[input] = kMissing;
    }
  }

  Selection out;
  for (uint32_t i = 0; i < order.size(); ++i) {
    if (mark[i] == kChosen) out.ids.push_back(order.IdAt(i));
    if (mark[i] == kMissing) out.uncovered.push_back(order.IdAt(i));
  }
  return out;
}

}  // namespace vesk::bundle
