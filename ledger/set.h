// Sorted ID sets that are shared and never changed, and the pool that makes
// equal sets one object.
//
// An IDSet holds IDs ascending by Compare, without repeats; null is the empty
// set. The operations never modify their arguments: they return a new set, or
// one of the arguments itself when the result equals it, so an event that
// inherits its parents' sets unchanged costs no new set.
#ifndef VESK_LEDGER_SET_H_
#define VESK_LEDGER_SET_H_

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "frame/id.h"

namespace vesk::ledger {

using IDSet = std::shared_ptr<const std::vector<frame::ID>>;

// A set holding exactly the given IDs, which must be ascending and distinct;
// null when there are none.
IDSet MakeSet(std::vector<frame::ID> ids);

// Binary search.
bool contains(const IDSet& s, const frame::ID& id);

// s with id; s itself when id is already a member.
IDSet add(const IDSet& s, const frame::ID& id);

// The union of a and b in one linear merge; a itself when b adds nothing to
// it, else b itself when a adds nothing to b.
IDSet unite(const IDSet& a, const IDSet& b);

// Sorts ids ascending by Compare.
void sortIDs(std::vector<frame::ID>& ids);

// The pool of sets: canon returns the one stored set equal to its argument.
// Stored sets live as long as the pool.
class Interner {
 public:
  // Null for an empty set; the pooled equal set when there is one (s is then
  // dropped); otherwise s, now pooled.
  IDSet canon(IDSet s);

  // The number of distinct sets held.
  size_t size() const { return pool_.size(); }

 private:
  struct Hash {
    size_t operator()(const IDSet& s) const;
  };
  struct Equal {
    bool operator()(const IDSet& a, const IDSet& b) const { return a == b || *a == *b; }
  };
  // Keyed by content: the members' bytes in order, without a copy of them.
  std::unordered_set<IDSet, Hash, Equal> pool_;
};

// An event's two authority sets: the grants in its causal past and the
// grants revoked there.
struct SetPair {
  IDSet grants;
  IDSet revoked;
};

// Numbers the distinct pairs of pooled sets, so that each event holds one
// small integer instead of two set handles. Pair 0 is two empty sets.
class PairPool {
 public:
  PairPool();

  // The number of the pair equal to {grants, revoked}; both sets are made
  // canonical through the set pool unless the pair is known already.
  uint32_t intern(IDSet grants, IDSet revoked);

  const SetPair& operator[](uint32_t n) const { return pairs_[n]; }

 private:
  using Key = std::pair<const void*, const void*>;
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  Interner sets_;
  std::vector<SetPair> pairs_;
  // Keyed by the pooled sets' addresses, which never change or get reused
  // while the pool lives.
  std::unordered_map<Key, uint32_t, KeyHash> index_;
};

}  // namespace vesk::ledger

#endif  // VESK_LEDGER_SET_H_
