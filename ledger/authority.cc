// The authority rule. An event's fate depends only on its own causal past:
// the states and sets of its parents and the grants those sets name.
#include <algorithm>
#include <array>
#include <span>

#include "event/grant.h"
#include "event/name.h"
#include "ledger/ledger.h"

namespace vesk::ledger {

using frame::ID;

const event::Grant* Ledger::grantOf(uint32_t n) {
  if (n == kNone || !accepted(n)) return nullptr;
  if (auto it = grants_.find(n); it != grants_.end()) return &it->second;
  // Accepted, so a grant's terms decode: they did when it was admitted.
  const event::Signed& e = body(n);
  if (e.verb() != event::kGrantVerb) return nullptr;
  Result<event::Grant> g = event::DecodeGrant(e.payload());
  if (!g) return nullptr;
  return &grants_.emplace(n, std::move(*g)).first->second;
}

Ledger::Verdict Ledger::evaluate(uint32_t n) {
  const Verdict pending{State::kPending, {}, {}, std::nullopt};
  const Verdict rejected{State::kRejected, {}, {}, std::nullopt};
  const event::Signed& e = body(n);

  std::optional<ID> carrier = e.carrier();
  if (!carrier) {
    return e.id() == genesis_ ? Verdict{State::kAccepted, {}, {}, std::nullopt} : rejected;
  }
  if (*carrier != genesis_) return rejected;

  // A missing or pending parent wins over a rejected one named later.
  std::span<const uint32_t> ps = parents(n);
  std::array<IDSet, event::kMaxParents> grant_sets, revoked_sets;
  for (size_t i = 0; i < ps.size(); ++i) {
    const Node& p = nodes_[ps[i]];
    if (!p.admitted || p.state == State::kPending) return pending;
    if (p.state == State::kRejected) return rejected;
    grant_sets[i] = p.grants;
    revoked_sets[i] = p.revoked;
  }
  // The inherited sets are the unions of the parents' sets. Membership is
  // asked of those, so that only an accepted event makes its union.
  std::span<const IDSet> grants(grant_sets.data(), ps.size());
  std::span<const IDSet> revoked(revoked_sets.data(), ps.size());
  auto in = [this](std::span<const IDSet> sets, const ID& id) {
    return std::ranges::any_of(sets, [&](IDSet s) { return sets_.Contains(s, id); });
  };

  const event::Key author = e.author();
  const std::optional<ID> authority = e.authority();
  const std::string_view verb = e.verb();
  bool root = author == root_;
  const event::Grant* delegating = nullptr;
  if (root) {
    if (authority) return rejected;
  } else {
    if (!authority) return rejected;
    if (!in(grants, *authority) || in(revoked, *authority)) return rejected;
    delegating = grantOf(table_.find(*authority));
    if (!delegating) return rejected;
    if (delegating->subject != author) return rejected;
    if (!event::IsReserved(verb) && !delegating->Allows(e.address(), verb)) return rejected;
  }

  std::optional<event::Grant> own;
  std::optional<ID> granted, revokes;  // what the event adds to its sets
  if (verb == event::kGrantVerb) {
    Result<event::Grant> grant = event::DecodeGrant(e.payload());
    if (!grant) return rejected;
    if (delegating) {
      if (!delegating->can_delegate) return rejected;
      if (!event::ScopeWithin(grant->scope, delegating->scope)) return rejected;
      if (!event::VerbsWithin(grant->verbs, delegating->verbs)) return rejected;
    }
    granted = e.id();
    own = std::move(*grant);
  } else if (verb == event::kRevokeVerb) {
    Result<ID> target = event::DecodeRevoke(e.payload());
    if (!target || !in(grants, *target)) return rejected;
    if (!root) {
      Result<const event::Signed*> g = Get(*target);
      if (!g || *g == nullptr || (*g)->author() != author) return rejected;
    }
    revokes = *target;
  }
  return {State::kAccepted, sets_.Unite(grants, granted), sets_.Unite(revoked, revokes),
          std::move(own)};
}

}  // namespace vesk::ledger
