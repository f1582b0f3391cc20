// The authority rule. An event's fate depends only on its own causal past:
// the states and sets of its parents and the grants those sets name.
#include "event/grant.h"
#include "event/name.h"
#include "ledger/ledger.h"

namespace vesk::ledger {

using frame::ID;

Ledger::Verdict Ledger::evaluate(uint32_t n) const {
  const Verdict pending{State::kPending, nullptr, nullptr, std::nullopt};
  const Verdict rejected{State::kRejected, nullptr, nullptr, std::nullopt};
  const event::Signed& s = body(n);
  const event::Signed& e = s;

  if (!e.carrier()) {
    return s.id() == genesis_ ? Verdict{State::kAccepted, nullptr, nullptr, std::nullopt} : rejected;
  }
  if (*e.carrier() != genesis_) return rejected;

  // A missing or pending parent wins over a rejected one named later.
  IDSet grants, revoked;
  for (uint32_t p : parents(n)) {
    if (!nodes_[p].admitted || nodes_[p].state == State::kPending) return pending;
    if (nodes_[p].state == State::kRejected) return rejected;
    const SetPair& inherited = sets_[nodes_[p].sets];
    grants = unite(grants, inherited.grants);
    revoked = unite(revoked, inherited.revoked);
  }

  bool root = e.author() == root_;
  const event::Grant* delegating = nullptr;
  if (root) {
    if (e.authority()) return rejected;
  } else {
    if (!e.authority()) return rejected;
    if (!contains(grants, *e.authority()) || contains(revoked, *e.authority())) return rejected;
    auto it = grants_.find(table_.find(*e.authority()));
    if (it == grants_.end()) return rejected;
    delegating = &it->second;
    if (delegating->subject != e.author()) return rejected;
    if (!event::IsReserved(e.verb()) && !delegating->Allows(e.address(), e.verb())) return rejected;
  }

  std::optional<event::Grant> own;
  if (e.verb() == event::kGrantVerb) {
    Result<event::Grant> grant = event::DecodeGrant(e.payload());
    if (!grant) return rejected;
    if (delegating) {
      if (!delegating->can_delegate) return rejected;
      if (!event::ScopeWithin(grant->scope, delegating->scope)) return rejected;
      if (!event::VerbsWithin(grant->verbs, delegating->verbs)) return rejected;
    }
    grants = add(grants, s.id());
    own = std::move(*grant);
  } else if (e.verb() == event::kRevokeVerb) {
    Result<ID> target = event::DecodeRevoke(e.payload());
    if (!target || !contains(grants, *target)) return rejected;
    if (!root) {
      const event::Signed* g = Get(*target);
      if (g == nullptr || g->author() != e.author()) return rejected;
    }
    revoked = add(revoked, *target);
  }
  return {State::kAccepted, std::move(grants), std::move(revoked), std::move(own)};
}

}  // namespace vesk::ledger
