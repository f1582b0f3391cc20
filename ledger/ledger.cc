#include "ledger/ledger.h"

#include <algorithm>
#include <utility>

namespace vesk::ledger {

using frame::ID;

std::string_view StateText(State s) {
  switch (s) {
    case State::kPending:
      return "pending";
    case State::kAccepted:
      return "accepted";
    case State::kRejected:
      return "rejected";
  }
  return "unknown";
}

Result<Ledger> Ledger::New(ByteView genesis) {
  Result<event::Signed> s = event::Parse(genesis);
  if (!s) return std::unexpected(s.error());
  if (!s->IsGenesis()) return std::unexpected(ErrNotGenesis);
  Ledger l(s->id(), s->author());
  Result<State> st = l.Add(std::move(*s));
  if (!st) return std::unexpected(st.error());
  if (*st != State::kAccepted) {
    return std::unexpected(Error::New("ledger: genesis was not accepted"));
  }
  return l;
}

Result<State> Ledger::Add(ByteView frame) {
  Result<event::Signed> s = event::Parse(frame);
  if (!s) return std::unexpected(s.error());
  return Add(std::move(*s));
}

Result<State> Ledger::Add(event::Signed event) {
  uint32_t n = table_.find(event.id());
  if (n != kNone && nodes_[n].admitted) {
    if (nodes_[n].state == State::kRejected) {
      return std::unexpected(Errorf("%w: %s", {ErrRefused, event.id().Short()}));
    }
    if (!std::ranges::equal(body(n).raw(), event.raw())) {
      return std::unexpected(Errorf("%w: %s", {ErrTwoBodies, event.id().Short()}));
    }
    return nodes_[n].state;
  }

  if (n == kNone) n = node(event.id());
  nodes_[n].admitted = true;
  nodes_[n].body = bodies_.put(std::move(event));
  nodes_[n].parents = static_cast<uint32_t>(parents_.size());
  nodes_[n].parent_count = static_cast<uint8_t>(body(n).parents().size());
  ++held_;
  for (const ID& parent : body(n).parents()) {
    uint32_t p = node(parent);
    parents_.push_back(p);
    auto e = static_cast<uint32_t>(edges_.size());
    edges_.push_back({n, kNone});
    if (nodes_[p].last_child == kNone) {
      nodes_[p].first_child = e;
    } else {
      edges_[nodes_[p].last_child].next = e;
    }
    nodes_[p].last_child = e;
  }
  settle(n);
  return nodes_[n].state;
}

uint32_t Ledger::node(const ID& id) {
  uint32_t n = table_.insert(id);
  if (n == nodes_.size()) nodes_.emplace_back();
  return n;
}

void Ledger::settle(uint32_t n) {
  // First in, first out. An ID is queued once per parent that settles, and
  // only a change from pending queues anything, so the loop ends.
  queue_.assign(1, n);
  for (size_t head = 0; head < queue_.size(); ++head) {
    uint32_t m = queue_[head];
    if (nodes_[m].state != State::kPending) continue;
    Verdict v = evaluate(m);
    if (v.state == State::kPending) continue;
    Node& node = nodes_[m];
    node.state = v.state;
    if (v.state == State::kAccepted) {
      node.grants = v.grants;
      node.revoked = v.revoked;
      if (v.grant) grants_.emplace(m, std::move(*v.grant));
    }
    for (uint32_t e = node.first_child; e != kNone; e = edges_[e].next) {
      queue_.push_back(edges_[e].child);
    }
    if (v.state == State::kRejected) {
      // The body goes; the refusal stays for the life of the ledger.
      bodies_.drop(node.body);
      node.body = kNone;
      --held_;
    }
  }
}

const event::Signed* Ledger::Get(const ID& id) const {
  uint32_t n = table_.find(id);
  if (n == kNone || nodes_[n].body == kNone) return nullptr;
  return &body(n);
}

std::optional<State> Ledger::StateOf(const ID& id) const {
  uint32_t n = table_.find(id);
  if (n == kNone || !nodes_[n].admitted) return std::nullopt;
  return nodes_[n].state;
}

}  // namespace vesk::ledger
