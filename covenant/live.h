// Live covenants: which shares are in effect at a set of heads. Which of
// them lets an event cross is asked of an Index of them (covenant/index.h).
//
// Only "peer.share" and "peer.unshare" events at "peer" signed by the root
// count; a grantee's covenant events, even accepted ones, have no effect. A
// share is live when its payload decodes and no counted unshare that decodes
// names it, wherever that unshare stands in the heads' causal past.
#ifndef VESK_COVENANT_LIVE_H_
#define VESK_COVENANT_LIVE_H_

#include <span>
#include <string_view>
#include <vector>

#include "covenant/covenant.h"
#include "frame/id.h"
#include "ledger/ledger.h"

namespace vesk::covenant {

// The covenants live at the heads (none: the ledger's current heads), for
// every peer, in the ledger's order of their share events; order is the
// ledger's Ordering. Payloads that do not decode are passed over in silence.
std::vector<Covenant> ActiveAt(const ledger::Ordering& order, std::span<const frame::ID> heads);

// The scope rule: an empty scope takes in every address; a scope takes in
// itself and the addresses that continue it with "/".
bool Covers(std::string_view scope, std::string_view address);

}  // namespace vesk::covenant

#endif  // VESK_COVENANT_LIVE_H_
