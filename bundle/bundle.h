// Disclosure selection: which events of the owner's ledger may cross to one
// peer, and which ancestors they depend on that will not cross.
//
// Both lists are in the ledger's deterministic order, so the same ledger and
// the same request give the same selection whatever order events arrived in.
#ifndef VESK_BUNDLE_BUNDLE_H_
#define VESK_BUNDLE_BUNDLE_H_

#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "covenant/covenant.h"
#include "frame/id.h"
#include "ledger/ledger.h"

namespace vesk::bundle {

inline const Error ErrNoLiveCovenant = Error::New("bundle: no live covenant permits this peer");

struct Selection {
  std::vector<frame::ID> ids;        // the events that may cross
  std::vector<frame::ID> uncovered;  // their parents and authorities that are neither
                                     // selected nor held by the peer
};

// The covenants live at the ledger's current heads whose subject is the
// peer, in the order of their share events; order is the ledger's Ordering.
// A run works them out once and hands them to Disclosable and on. Fails
// only when a body the ledger left in its source does not read.
Result<std::vector<covenant::Covenant>> LiveFor(const ledger::Ordering& order, ByteView peer);

// Selects every accepted event of the ordered ledger that the peer does not
// hold (after and its causal past; zero for none), whose address lies within
// scope (empty: the whole ledger), and that one of live, the LiveFor the
// peer, discloses. With with_ancestry, every accepted ancestor not held is
// selected too, whatever its scope or covenants. Fails only on a peer key
// that is not 32 bytes, or with ErrNoLiveCovenant when live is empty.
Result<Selection> Disclosable(const ledger::Ordering& order,
                              std::span<const covenant::Covenant> live, ByteView peer,
                              const frame::ID& after, std::string_view scope, bool with_ancestry);

}  // namespace vesk::bundle

#endif  // VESK_BUNDLE_BUNDLE_H_
