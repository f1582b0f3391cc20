#include "covenant/live.h"

#include <algorithm>
#include <unordered_set>

#include "event/grant.h"

namespace vesk::covenant {

using frame::ID;

std::vector<Covenant> ActiveAt(const ledger::Ordering& order, std::span<const ID> heads) {
  const event::Key root = order.ledger().Root();
  // Only events at the peer address count, and of those with heads given,
  // only the ones in their causal past. Every accepted event is in the past
  // of the current heads, so for them there is no walk.
  std::vector<uint32_t> past = order.At(kPeerAddress);
  if (!heads.empty()) {
    std::vector<uint32_t> walked = order.Past(heads);
    std::erase_if(past, [&](uint32_t at) { return !std::ranges::binary_search(walked, at); });
  }

  // The past holds each event once, so each share is recorded once.
  std::vector<Covenant> shares;
  std::unordered_set<ID> withdrawn;
  for (uint32_t at : past) {
    const ID& id = order.IdAt(at);
    const event::Signed& e = order.Event(at);
    if (e.author() != root) continue;
    if (e.verb() == kShareVerb) {
      Result<Share> share = DecodeShare(e.payload());
      if (!share) continue;
      shares.push_back(Covenant{id, share->subject, std::move(share->scope),
                                std::move(share->seal_to), share->room});
    } else if (e.verb() == kUnshareVerb) {
      Result<ID> target = DecodeUnshare(e.payload());
      if (target) withdrawn.insert(*target);
    }
  }

  std::vector<Covenant> live;
  live.reserve(shares.size());
  for (Covenant& c : shares) {
    if (!withdrawn.contains(c.id)) live.push_back(std::move(c));
  }
  return live;
}

bool Covers(std::string_view scope, std::string_view address) {
  return event::ScopeCovers(scope, address);
}

}  // namespace vesk::covenant
