#include "bundle/bundle.h"

#include <cstdint>

#include "covenant/live.h"
#include "event/grant.h"
#include "ledger/table.h"

namespace vesk::bundle {

using frame::ID;

namespace {

// Membership of the working sets, per position in the ledger's order.
enum Mark : uint8_t { kNone = 0, kHeld, kChosen, kMissing };

}  // namespace

std::vector<covenant::Covenant> LiveFor(const ledger::Ledger& ledger, ByteView peer) {
  std::vector<covenant::Covenant> live = covenant::ActiveAt(ledger, {});
  std::erase_if(live, [&](const covenant::Covenant& c) { return !c.For(peer); });
  return live;
}

Result<Selection> Disclosable(const ledger::Ledger& ledger, ByteView peer, const ID& after,
                              std::string_view scope, bool with_ancestry) {
  if (peer.size() != std::tuple_size_v<event::Key>) {
    return std::unexpected(Errorf("bundle: peer key size (%d)", {peer.size()}));
  }
  std::vector<covenant::Covenant> live = LiveFor(ledger, peer);
  if (live.empty()) return std::unexpected(ErrNoLiveCovenant);

  // Every set holds accepted events only, so one mark per position in the
  // order serves them all; an ID outside the order is in none.
  const std::vector<ID> order = ledger.Order();
  ledger::IDTable position;
  for (const ID& id : order) position.insert(id);
  std::vector<Mark> mark(order.size(), kNone);
  auto mark_of = [&](const ID& id) -> Mark* {
    uint32_t i = position.find(id);
    return i == ledger::IDTable::kNone ? nullptr : &mark[i];
  };

  if (!after.IsZero()) {
    for (const ID& id : ledger.CausalPast({&after, 1})) *mark_of(id) = kHeld;
  }

  std::vector<ID> chosen;
  for (uint32_t i = 0; i < order.size(); ++i) {
    if (mark[i] == kHeld) continue;
    const event::Signed* s = ledger.Get(order[i]);
    if (s == nullptr) continue;
    std::string_view address = s->address();
    if (!scope.empty() && !covenant::Covers(scope, address)) continue;
    if (covenant::DisclosesEvent(live, peer, order[i], address) != nullptr) {
      mark[i] = kChosen;
      chosen.push_back(order[i]);
    }
  }

  if (with_ancestry && !chosen.empty()) {
    for (const ID& id : ledger.CausalPast(chosen)) {
      Mark* m = mark_of(id);
      if (*m != kHeld) *m = kChosen;
    }
  }

  // Parents and authorities of the chosen events that will not cross.
  auto miss = [&](const ID& id) {
    Mark* m = mark_of(id);
    if (m != nullptr && *m == kNone) *m = kMissing;
  };
  for (uint32_t i = 0; i < order.size(); ++i) {
    if (mark[i] != kChosen) continue;
    const event::Signed* s = ledger.Get(order[i]);
    if (s == nullptr) continue;
    for (const ID& parent : s->parents()) miss(parent);
    if (s->authority()) miss(*s->authority());
  }

  Selection out;
  for (uint32_t i = 0; i < order.size(); ++i) {
    if (mark[i] == kChosen) out.ids.push_back(order[i]);
    if (mark[i] == kMissing) out.uncovered.push_back(order[i]);
  }
  return out;
}

}  // namespace vesk::bundle
