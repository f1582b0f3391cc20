// The authority rule. An event's fate depends only on its own causal past:
// the states and sets of its parents and the grants those sets name.
#include "event/grant.h"
#include "event/name.h"
#include "ledger/ledger.h"

namespace vesk::ledger {

using frame::ID;

Ledger::Verdict Ledger::evaluate(uint32_t n) const {
  const Verdict pending{State::kPending, nullptr, nullptr};
  const Verdict rejected{State::kRejected, nullptr, nullptr};
  const event::Signed& s = body(n);
  const event::Event& e = s.event;

  if (!e.carrier) {
    return s.id == genesis_ ? Verdict{State::kAccepted, nullptr, nullptr} : rejected;
  }
  if (*e.carrier != genesis_) return rejected;

  // A missing or pending parent wins over a rejected one named later.
  IDSet grants, revoked;
  for (const ID& parent : e.parents) {
    uint32_t p = table_.find(parent);
    if (p == kNone || !nodes_[p].admitted || nodes_[p].state == State::kPending) return pending;
    if (nodes_[p].state == State::kRejected) return rejected;
    grants = unite(grants, nodes_[p].grants);
    revoked = unite(revoked, nodes_[p].revoked);
  }

  bool root = e.author == root_;
  std::optional<event::Grant> delegating;
  if (root) {
    if (e.authority) return rejected;
  } else {
    if (!e.authority) return rejected;
    if (!contains(grants, *e.authority) || contains(revoked, *e.authority)) return rejected;
    const event::Signed* g = Get(*e.authority);
    if (g == nullptr) return rejected;
    Result<event::Grant> grant = event::DecodeGrant(g->event.payload);
    if (!grant || grant->subject != e.author) return rejected;
    if (!event::IsReserved(e.verb) && !grant->Allows(e.address, e.verb)) return rejected;
    delegating = std::move(*grant);
  }

  if (e.verb == event::kGrantVerb) {
    Result<event::Grant> grant = event::DecodeGrant(e.payload);
    if (!grant) return rejected;
    if (delegating) {
      if (!delegating->can_delegate) return rejected;
      if (!event::ScopeWithin(grant->scope, delegating->scope)) return rejected;
      if (!event::VerbsWithin(grant->verbs, delegating->verbs)) return rejected;
    }
    grants = add(grants, s.id);
  } else if (e.verb == event::kRevokeVerb) {
    Result<ID> target = event::DecodeRevoke(e.payload);
    if (!target || !contains(grants, *target)) return rejected;
    if (!root) {
      const event::Signed* g = Get(*target);
      if (g == nullptr || g->event.author != e.author) return rejected;
    }
    revoked = add(revoked, *target);
  }
  return {State::kAccepted, std::move(grants), std::move(revoked)};
}

}  // namespace vesk::ledger
