#include "covenant/live.h"

#include <unordered_set>

#include "event/grant.h"

namespace vesk::covenant {

using frame::ID;

std::vector<Covenant> ActiveAt(const ledger::Ordering& order, std::span<const ID> heads) {
  const event::Key root = order.ledger().Root();
  // Every accepted event is in the causal past of the current heads, so for
  // them the past is the order itself, without the walk.
  std::vector<uint32_t> past;
  if (!heads.empty()) past = order.Past(heads);
  const size_t n = heads.empty() ? order.size() : past.size();

  // The past holds each event once, so each share is recorded once.
  std::vector<Covenant> shares;
  std::unordered_set<ID> withdrawn;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t at = heads.empty() ? static_cast<uint32_t>(i) : past[i];
    // The address is known without the body, which only a few need.
    if (order.Address(at) != kPeerAddress) continue;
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
