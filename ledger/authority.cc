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
  const event::Signed& e = body(n);

  std::optional<ID> carrier = e.carrier();
  if (!carrier) {
    return e.id() == genesis_ ? Verdict{State::kAccepted, nullptr, nullptr, std::nullopt}
                              : rejected;
  }
  if (*carrier != genesis_) return rejected;

  // A missing or pending parent wins over a rejected one named later.
  IDSet grants, revoked;
  for (uint32_t p : parents(n)) {
    if (!nodes_[p].admitted || nodes_[p].state == State::kPending) return pending;
    if (nodes_[p].state == State::kRejected) return rejected;
    const SetPair& inherited = sets_[nodes_[p].sets];
    grants = unite(grants, inherited.grants);
    revoked = unite(revoked, inherited.revoked);
  }

  const event::Key author = e.author();
  const std::optional<ID> authority = e.authority();
  const std::string_view verb = e.verb();
  bool root = author == root_;
  const event::Grant* delegating = nullptr;
  if (root) {
    if (authority) return rejected;
  } else {
    if (!authority) return rejected;
    if (!contains(grants, *authority) || contains(revoked, *authority)) return rejected;
    auto it = grants_.find(table_.find(*authority));
    if (it == grants_.end()) return rejected;
    delegating = &it->second;
    if (delegating->subject != author) return rejected;
    if (!event::IsReserved(verb) && !delegating->Allows(e.address(), verb)) return rejected;
  }

  std::optional<event::Grant> own;
  if (verb == event::kGrantVerb) {
    Result<event::Grant> grant = event::DecodeGrant(e.payload());
    if (!grant) return rejected;
    if (delegating) {
      if (!delegating->can_delegate) return rejected;
      if (!event::ScopeWithin(grant->scope, delegating->scope)) return rejected;
      if (!event::VerbsWithin(grant->verbs, delegating->verbs)) return rejected;
    }
    grants = add(grants, e.id());
    own = std::move(*grant);
  } else if (verb == event::kRevokeVerb) {
    Result<ID> target = event::DecodeRevoke(e.payload());
    if (!target || !contains(grants, *target)) return rejected;
    if (!root) {
      const event::Signed* g = Get(*target);
      if (g == nullptr || g->author() != author) return rejected;
    }
    revoked = add(revoked, *target);
  }
  return {State::kAccepted, std::move(grants), std::move(revoked), std::move(own)};
}

}  // namespace vesk::ledger
