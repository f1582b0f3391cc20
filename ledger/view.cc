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

std::vector<ID> Ledger::Order() const {
  std::vector<uint32_t> nodes = orderNodes();
  std::vector<ID> order;
  order.reserve(nodes.size());
  for (uint32_t n : nodes) order.push_back(table_.id(n));
  return order;
}

std::vector<uint32_t> Ledger::orderNodes() const {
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
  std::vector<uint32_t> order;
  order.reserve(total);
  while (!ready.empty()) {
    uint32_t n = ready.top();
    ready.pop();
    order.push_back(n);
    for (uint32_t e = nodes_[n].first_child; e != kNone; e = edges_[e].next) {
      uint32_t c = edges_[e].child;
      if (accepted(c) && --unplaced[c] == 0) ready.push(c);
    }
  }
  return order;
}

std::vector<ID> Ledger::CausalPast(std::span<const ID> ids) const {
  std::vector<bool> seen(nodes_.size(), false);
  std::vector<uint32_t> stack;
  size_t count = 0;
  auto visit = [&](uint32_t n) {
    if (!accepted(n) || seen[n]) return;
    seen[n] = true;
    ++count;
    stack.push_back(n);
  };
  for (const ID& id : ids) {
    uint32_t n = table_.find(id);
    if (n != kNone) visit(n);
  }
  while (!stack.empty()) {
    uint32_t n = stack.back();
    stack.pop_back();
    for (uint32_t p : parents(n)) visit(p);
  }
  std::vector<ID> past;
  if (count == 0) return past;
  past.reserve(count);
  for (uint32_t n : orderNodes()) {
    if (seen[n]) past.push_back(table_.id(n));
  }
  return past;
}

}  // namespace vesk::ledger
