#include "covenant/index.h"

#include <algorithm>
#include <functional>

namespace vesk::covenant {

namespace {

// Calls step with each component of text split at every "/", empty ones
// included, until step answers false.
// Components are a few bytes long: a plain loop beats a call to memchr.
template <typename Step>
void eachComponent(std::string_view text, Step step) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '/') continue;
    if (!step(text.substr(start, i - start))) return;
    start = i + 1;
  }
  step(text.substr(start));
}

}  // namespace

size_t Index::EdgeHash::operator()(const Edge& e) const {
  return std::hash<std::string_view>{}(e.component) ^ (size_t{e.parent} * 0x9e3779b97f4a7c15u);
}

void Index::add(uint32_t position) {
  empty_ = false;
  const Covenant& c = covenants_[position];
  if (!c.room.IsZero()) {
    rooms_.try_emplace(c.room, position);
    return;
  }
  uint32_t node = 0;
  if (!c.scope.empty()) {
    eachComponent(c.scope, [&](std::string_view component) {
      auto [edge, made] = edges_.try_emplace(Edge{node, component}, first_.size());
      if (made) first_.push_back(kNone);
      node = edge->second;
      return true;
    });
  }
  first_[node] = std::min(first_[node], position);
}

const Covenant* Index::First(const frame::ID& id, std::string_view address) const {
  uint32_t best = first_[0];
  if (!rooms_.empty()) {
    auto room = rooms_.find(id);
    if (room != rooms_.end()) best = std::min(best, room->second);
  }
  if (!edges_.empty()) {
    uint32_t node = 0;
    eachComponent(address, [&](std::string_view component) {
      auto edge = edges_.find(Edge{node, component});
      if (edge == edges_.end()) return false;
      node = edge->second;
      best = std::min(best, first_[node]);
      return true;
    });
  }
  return best == kNone ? nullptr : &covenants_[best];
}

}  // namespace vesk::covenant
