// Read-only views of the accepted events. Nothing is cached: each call reads
// the ledger as it is.
#include <queue>

#include "ledger/ledger.h"

namespace vesk::ledger {

using frame::ID;

std::vector<ID> Ledger::Heads() const {
  std::vector<ID> heads;
  for (uint32_t n = 0; n < nodes_.size(); ++n) {
    if (!accepted(n)) continue;
    bool head = true;
    for (uint32_t e = nodes_[n].first_child; e != kNone && head; e = edges_[e].next) {
      head = !accepted(edges_[e].child);
    }
    if (head) heads.push_back(table_.id(n));
  }
  sortIDs(heads);
  return heads;
}

std::vector<ID> Ledger::Order() const { return std::move(Ordered().ids_); }

std::vector<ID> Ledger::CausalPast(std::span<const ID> ids) const {
  Ordering order = Ordered();
  std::vector<ID> past;
  for (uint32_t i : order.Past(ids)) past.push_back(order.ids_[i]);
  return past;
}

Ordering Ledger::Ordered() const {
  // Unplaced accepted parents per accepted event, counted from the parents'
  // side: each child edge names one distinct parent.
  std::vector<uint32_t> unplaced(nodes_.size(), 0);
  size_t total = 0;
  for (uint32_t n = 0; n < nodes_.size(); ++n) {
    if (!accepted(n)) continue;
    ++total;
    for (uint32_t e = nodes_[n].first_child; e != kNone; e = edges_[e].next) {
      if (accepted(edges_[e].child)) ++unplaced[edges_[e].child];
    }
  }
  auto later = [this](uint32_t a, uint32_t b) { return table_.id(a).Compare(table_.id(b)) > 0; };
  std::priority_queue<uint32_t, std::vector<uint32_t>, decltype(later)> ready(later);
  for (uint32_t n = 0; n < nodes_.size(); ++n) {
    if (accepted(n) && unplaced[n] == 0) ready.push(n);
  }
  Ordering order(*this);
  order.ids_.reserve(total);
  order.nodes_.reserve(total);
  order.position_.assign(nodes_.size(), kNone);
  while (!ready.empty()) {
    uint32_t n = ready.top();
    ready.pop();
    order.position_[n] = static_cast<uint32_t>(order.ids_.size());
    order.ids_.push_back(table_.id(n));
    order.nodes_.push_back(n);
    for (uint32_t e = nodes_[n].first_child; e != kNone; e = edges_[e].next) {
      uint32_t c = edges_[e].child;
      if (accepted(c) && --unplaced[c] == 0) ready.push(c);
    }
  }
  return order;
}

const event::Signed& Ordering::Event(uint32_t at) const { return ledger_->body(nodes_[at]); }

uint32_t Ordering::Position(const ID& id) const {
  uint32_t n = ledger_->table_.find(id);
  return n == kNone ? kNone : position_[n];
}

std::vector<uint32_t> Ordering::Past(std::span<const ID> ids) const {
  const Ledger& l = *ledger_;
  std::vector<bool> seen(ids_.size(), false);
  std::vector<uint32_t> stack;
  size_t count = 0;
  auto visit = [&](uint32_t n) {
    uint32_t at = position_[n];
    if (at == kNone || seen[at]) return;
    seen[at] = true;
    ++count;
    stack.push_back(n);
  };
  for (const ID& id : ids) {
    uint32_t n = l.table_.find(id);
    if (n != kNone) visit(n);
  }
  while (!stack.empty()) {
    uint32_t n = stack.back();
    stack.pop_back();
    for (uint32_t p : l.parents(n)) visit(p);
  }
  std::vector<uint32_t> past;
  past.reserve(count);
  for (uint32_t at = 0; at < seen.size() && past.size() < count; ++at) {
    if (seen[at]) past.push_back(at);
  }
  return past;
}

}  // namespace vesk::ledger
