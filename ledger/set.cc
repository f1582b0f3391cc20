#include "ledger/set.h"

#include <algorithm>
#include <cstring>

namespace vesk::ledger {

using frame::ID;

namespace {

// The first position whose member is not below id.
std::vector<ID>::const_iterator lowerBound(const std::vector<ID>& v, const ID& id) {
  return std::lower_bound(v.begin(), v.end(), id,
                          [](const ID& a, const ID& b) { return a.Compare(b) < 0; });
}

}  // namespace

IDSet MakeSet(std::vector<ID> ids) {
  if (ids.empty()) return nullptr;
  return std::make_shared<const std::vector<ID>>(std::move(ids));
}

bool contains(const IDSet& s, const ID& id) {
  if (!s) return false;
  auto it = lowerBound(*s, id);
  return it != s->end() && *it == id;
}

IDSet add(const IDSet& s, const ID& id) {
  if (!s) return MakeSet({id});
  auto it = lowerBound(*s, id);
  if (it != s->end() && *it == id) return s;
  std::vector<ID> out;
  out.reserve(s->size() + 1);
  out.insert(out.end(), s->begin(), it);
  out.push_back(id);
  out.insert(out.end(), it, s->end());
  return MakeSet(std::move(out));
}

IDSet unite(const IDSet& a, const IDSet& b) {
  if (!a || a == b) return b;
  if (!b) return a;
  std::vector<ID> out;
  out.reserve(a->size() + b->size());
  auto i = a->begin(), j = b->begin();
  while (i != a->end() && j != b->end()) {
    int c = i->Compare(*j);
    if (c < 0) {
      out.push_back(*i++);
    } else if (c > 0) {
      out.push_back(*j++);
    } else {
      out.push_back(*i++);
      ++j;
    }
  }
  out.insert(out.end(), i, a->end());
  out.insert(out.end(), j, b->end());
  if (out.size() == a->size()) return a;
  if (out.size() == b->size()) return b;
  return MakeSet(std::move(out));
}

void sortIDs(std::vector<ID>& ids) { std::sort(ids.begin(), ids.end()); }

size_t Interner::Hash::operator()(const IDSet& s) const {
  // Members are SHA-256 digests, so a few bytes of each mix well enough.
  size_t h = s->size();
  for (const ID& id : *s) {
    size_t w;
    std::memcpy(&w, id.data(), sizeof w);
    h = (h ^ w) * 0x100000001b3ull;
  }
  return h;
}

IDSet Interner::canon(IDSet s) {
  if (!s || s->empty()) return nullptr;
  return *pool_.insert(std::move(s)).first;
}

PairPool::PairPool() : pairs_{{nullptr, nullptr}} { index_[{nullptr, nullptr}] = 0; }

size_t PairPool::KeyHash::operator()(const Key& k) const {
  auto a = reinterpret_cast<uintptr_t>(k.first), b = reinterpret_cast<uintptr_t>(k.second);
  return (a * 0x9e3779b97f4a7c15ull) ^ (b + (a >> 7));
}

uint32_t PairPool::intern(IDSet grants, IDSet revoked) {
  // Most events pass on their parents' sets unchanged: those are pooled
  // already and found by address alone.
  auto it = index_.find({grants.get(), revoked.get()});
  if (it != index_.end()) return it->second;
  grants = sets_.canon(std::move(grants));
  revoked = sets_.canon(std::move(revoked));
  auto [at, added] = index_.try_emplace({grants.get(), revoked.get()}, pairs_.size());
  if (added) pairs_.push_back({std::move(grants), std::move(revoked)});
  return at->second;
}

}  // namespace vesk::ledger
