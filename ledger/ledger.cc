/*
 * Admits signed events into a graph of numbered nodes and answers queries on it. Add records a new
 * node's address, body slot, parents and child edges, then settle walks breadth-first from it,
 * asking evaluate for each pending descendant's verdict. A node's number from table_ is its index
 * in nodes_, and Add only appends to the node, edge, parent and address arrays. In a restored
 * ledger bodies may be away; Add, Get and body read them through Load, which checks each with
 * matches and keeps the first failure in fault_.
 */
#include "ledger/ledger.h"

#include <algorithm>
#include <utility>

namespace vesk::ledger {

using frame::ID;

// A value outside the three named states falls through to "unknown".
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

// The genesis goes through the ordinary Add; a pending result fails New just as a rejected one
// does.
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

// An admitted ID is only checked: a rejected one fails with ErrRefused, and any other is compared
// byte for byte with the stored body, which Load may first have to read.
Result<State> Ledger::Add(event::Signed event) {
  uint32_t n = table_.find(event.id());
  if (n != kNone && nodes_[n].admitted) {
    if (nodes_[n].state == State::kRejected) {
      return std::unexpected(Errorf("%w: %s", {ErrRefused, event.id().Short()}));
    }
    if (Error err = Load({&event.id(), 1})) return std::unexpected(err);
    if (!std::ranges::equal(body(n).raw(), event.raw())) {
      return std::unexpected(Errorf("%w: %s", {ErrTwoBodies, event.id().Short()}));
    }
    return nodes_[n].state;
  }

  // A node may exist already, made when a later event named this ID as a parent; its child edges
  // are kept, so settle reaches those waiting children.
  if (n == kNone) n = node(event.id());
  nodes_[n].admitted = true;
  nodes_[n].address = static_cast<uint32_t>(addresses_.size());
  nodes_[n].address_size = static_cast<uint32_t>(event.address().size());
  addresses_ += event.address();
  nodes_[n].body = bodies_.put(std::move(event));
  nodes_[n].parents = static_cast<uint32_t>(parents_.size());
  nodes_[n].parent_count = static_cast<uint8_t>(body(n).parents().size());
  ++held_;
  // Edges go at the tail of each parent's child list, so children are visited in admission order.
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
  // An index, not an iterator, because push_back may move queue_.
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
      if (std::optional<ID> a = body(m).authority()) node.authority = table_.find(*a);
      if (v.grant) grants_.emplace(m, std::move(*v.grant));
    }
    // Children are queued on either verdict, so a rejection also reaches the events below it.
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

// Unknown, rejected and merely named IDs give null with no error.
Result<const event::Signed*> Ledger::Get(const ID& id) const {
  uint32_t n = table_.find(id);
  if (n == kNone || nodes_[n].body == kNone) return nullptr;
  const uint32_t slot = nodes_[n].body;
  if (bodies_.isAway(slot)) {
    if (Error err = Load({&id, 1})) return std::unexpected(err);
  }
  return &bodies_[slot];
}

const event::Signed& Ledger::body(uint32_t n) const {
  uint32_t slot = nodes_[n].body;
  // A fault stays in fault_, for the next Load to report.
  if (bodies_.isAway(slot)) static_cast<void>(Load({&table_.id(n), 1}));
  return bodies_[slot];
}

// Parent IDs are compared in order; the authority is compared only once accepted, because settle
// sets node.authority only on acceptance.
bool Ledger::matches(uint32_t n, const event::Signed& e) const {
  const Node& node = nodes_[n];
  event::IDList ps = e.parents();
  if (ps.size() != node.parent_count || address(n) != e.address()) return false;
  for (size_t i = 0; i < ps.size(); ++i) {
    if (table_.id(parents_[node.parents + i]) != ps[i]) return false;
  }
  if (accepted(n)) {
    std::optional<ID> a = e.authority();
    if (node.authority != (a ? table_.find(*a) : kNone)) return false;
  }
  return true;
}

Error Ledger::Load(std::span<const ID> ids) const {
  // An earlier fault returns at once, even for ids whose bodies are already here.
  if (fault_) return fault_;
  std::vector<BodySource::Want> wants;
  std::vector<uint32_t> of;  // the node of each want
  for (const ID& id : ids) {
    uint32_t n = table_.find(id);
    // Skipped: unknown IDs, bodiless nodes and bodies already here.
    if (n == kNone || nodes_[n].body == kNone || !bodies_.isAway(nodes_[n].body)) continue;
    uint32_t slot = nodes_[n].body;
    wants.push_back({bodies_.place(slot), id, &bodies_.writable(slot)});
    bodies_.here(slot);  // wanted once, even if named twice
    of.push_back(n);
  }
  if (wants.empty()) return {};
  Error err = source_ ? source_->Load(wants) : ErrBodyLost;
  // A body is kept only when it came back and is the event's own; the others
  // stay away, and the fault is reported from now on.
  for (size_t i = 0; i < wants.size(); ++i) {
    event::Signed& e = *wants[i].body;
    if (e.id() == wants[i].id && matches(of[i], e)) continue;
    if (!err) err = Errorf("%w: %s", {ErrBodyLost, wants[i].id.Short()});
    e = event::Signed{};
    bodies_.away(nodes_[of[i]].body, wants[i].place);
  }
  if (err) fault_ = err;
  return err;
}

std::optional<std::string_view> Ledger::Address(const ID& id) const {
  uint32_t n = table_.find(id);
  // A rejected node keeps its place in addresses_ but has no body, so it gives none.
  if (n == kNone || nodes_[n].body == kNone) return std::nullopt;
  return address(n);
}

uint32_t Ledger::Handle(const ID& id) const {
  uint32_t n = table_.find(id);
  // Rejected IDs keep a handle; IDs known only as parents have none.
  return n != kNone && nodes_[n].admitted ? n : kNone;
}

std::optional<State> Ledger::StateOf(const ID& id) const {
  uint32_t n = table_.find(id);
  if (n == kNone || !nodes_[n].admitted) return std::nullopt;
  return nodes_[n].state;
}

}  // namespace vesk::ledger
