// Read-only views of the accepted events, read from the ledger as it is; only
// the order is kept, and brought up to date as it is asked for.
#include <algorithm>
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
  const std::vector<uint32_t>& nodes = order();
  std::vector<ID> ids;
  ids.reserve(nodes.size());
  for (uint32_t n : nodes) ids.push_back(table_.id(n));
  return ids;
}

std::vector<ID> Ledger::CausalPast(std::span<const ID> ids) const {
  Ordering order = Ordered();
  std::vector<ID> past;
  for (uint32_t i : order.Past(ids)) past.push_back(order.IdAt(i));
  return past;
}

const std::vector<uint32_t>& Ledger::order() const {
  std::vector<uint32_t> at(nodes_.size(), kNone);  // position in order_
  for (uint32_t i = 0; i < order_.size(); ++i) at[order_[i]] = i;
  std::vector<uint32_t> fresh;  // accepted since
  for (uint32_t n = 0; n < nodes_.size(); ++n) {
    if (accepted(n) && at[n] == kNone) fresh.push_back(n);
  }
  if (fresh.empty()) return order_;

  // The events in order_ keep their order among themselves, and the next
  // of them is always the smallest of them that is ready: each step places
  // it or the smallest ready fresh event, whichever is smaller. A fresh
  // event is ready once its parents in order_ are placed (opens: how many
  // of order_ that takes) and so are its fresh parents (gate counts them,
  // and one more for the former).
  std::vector<uint32_t> opens(nodes_.size(), 0), gate(nodes_.size(), 0);
  for (uint32_t n : fresh) {
    gate[n] = 1;
    for (uint32_t p : parents(n)) {
      if (!accepted(p)) continue;
      if (at[p] == kNone) {
        ++gate[n];
      } else {
        opens[n] = std::max(opens[n], at[p] + 1);
      }
    }
  }
  std::ranges::sort(fresh, {}, [&opens](uint32_t n) { return opens[n]; });
  auto later = [this](uint32_t a, uint32_t b) { return table_.id(a).Compare(table_.id(b)) > 0; };
  std::priority_queue<uint32_t, std::vector<uint32_t>, decltype(later)> ready(later);
  std::vector<uint32_t> out;
  out.reserve(order_.size() + fresh.size());
  size_t i = 0, k = 0;
  for (;;) {
    for (; k < fresh.size() && opens[fresh[k]] <= i; ++k) {
      if (--gate[fresh[k]] == 0) ready.push(fresh[k]);
    }
    if (!ready.empty() && (i == order_.size() || later(order_[i], ready.top()))) {
      uint32_t n = ready.top();
      ready.pop();
      out.push_back(n);
      for (uint32_t e = nodes_[n].first_child; e != kNone; e = edges_[e].next) {
        uint32_t c = edges_[e].child;
        if (accepted(c) && at[c] == kNone && --gate[c] == 0) ready.push(c);
      }
    } else if (i < order_.size()) {
      out.push_back(order_[i++]);
    } else {
      break;
    }
  }
  order_ = std::move(out);
  return order_;
}

Ordering Ledger::Ordered() const {
  const std::vector<uint32_t>& nodes = order();
  Ordering order(*this);
  order.nodes_ = nodes;
  order.position_.assign(nodes_.size(), kNone);
  for (uint32_t i = 0; i < nodes.size(); ++i) {
    order.position_[nodes[i]] = i;
  }
  return order;
}

const ID& Ordering::IdAt(uint32_t at) const { return ledger_->table_.id(nodes_[at]); }

const event::Signed& Ordering::Event(uint32_t at) const { return ledger_->body(nodes_[at]); }

std::string_view Ordering::Address(uint32_t at) const { return ledger_->address(nodes_[at]); }

std::vector<uint32_t> Ordering::At(std::string_view address) const {
  // By node, not by position: the nodes and their addresses are read in
  // the order they lie in memory.
  std::vector<uint32_t> out;
  for (uint32_t n = 0; n < position_.size(); ++n) {
    if (position_[n] != kNone && ledger_->address(n) == address) out.push_back(position_[n]);
  }
  std::ranges::sort(out);
  return out;
}

void Ordering::Inputs(uint32_t at, std::vector<uint32_t>& out) const {
  out.clear();
  const uint32_t n = nodes_[at];
  auto add = [&](uint32_t input) {
    if (input != kNone && position_[input] != kNone) out.push_back(position_[input]);
  };
  for (uint32_t p : ledger_->parents(n)) add(p);
  add(ledger_->nodes_[n].authority);
}

uint32_t Ordering::Position(const ID& id) const {
  uint32_t n = ledger_->table_.find(id);
  return n == kNone ? kNone : position_[n];
}

std::vector<uint32_t> Ordering::Past(std::span<const ID> ids) const {
  const Ledger& l = *ledger_;
  std::vector<bool> seen(nodes_.size(), false);
  // Breadth first, so that a node is fetched into the cache when it is
  // queued, long before it is looked at: a past may span the whole ledger.
  std::vector<uint32_t> queue;
  auto visit = [&](uint32_t n) {
    uint32_t at = position_[n];
    if (at == kNone || seen[at]) return;
    seen[at] = true;
    queue.push_back(n);
    __builtin_prefetch(&l.nodes_[n]);
  };
  for (const ID& id : ids) {
    uint32_t n = l.table_.find(id);
    if (n != kNone) visit(n);
  }
  for (size_t head = 0; head < queue.size(); ++head) {
    for (uint32_t p : l.parents(queue[head])) visit(p);
  }
  const size_t count = queue.size();
  std::vector<uint32_t> past;
  past.reserve(count);
  for (uint32_t at = 0; at < seen.size() && past.size() < count; ++at) {
    if (seen[at]) past.push_back(at);
  }
  return past;
}

}  // namespace vesk::ledger
