/*
 * Linear scans over a covenant list that return the first covenant matching a peer or a seal key
 * whose reach covers a given event. Each loop stops at the first match in list order, so earlier
 * covenants win when several apply.
 */
#include "tools/testkit/covenant_scan.h"

namespace vesk::testkit {

const covenant::Covenant* DisclosesEvent(std::span<const covenant::Covenant> covenants,
                                         ByteView peer, const frame::ID& id,
                                         std::string_view address) {
  for (const covenant::Covenant& c : covenants) {
    // Both tests must pass; a covenant for another peer is skipped even when its reach covers the
    // event.
    if (c.For(peer) && c.Reach().Covers(id, address)) return &c;
  }
  return nullptr;
}

const covenant::Covenant* SealsEvent(std::span<const covenant::Covenant> covenants,
                                     const frame::ID& id, std::string_view address) {
  for (const covenant::Covenant& c : covenants) {
    // A seal_to of any length other than kSealKeySize, including empty, counts as no seal key.
    if (c.seal_to.size() == covenant::kSealKeySize && c.Reach().Covers(id, address)) return &c;
  }
  return nullptr;
}

}  // namespace vesk::testkit
