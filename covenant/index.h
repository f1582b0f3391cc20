// An index of a list of covenants that answers, for one event, which of them
// comes first in the list among those whose reach takes the event in: what a
// walk of the list would answer, in time that grows with the event's address
// and not with the list.
//
// Scopes sit in a trie of their components, split at every "/" byte for
// byte, so an address meets exactly the scopes that cover it: its own and
// those it continues with "/". Rooms sit in a map. Each entry keeps the
// lowest position in the list among the covenants it stands for, and the
// lowest position among the matches wins.
#ifndef VESK_COVENANT_INDEX_H_
#define VESK_COVENANT_INDEX_H_

#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "covenant/covenant.h"
#include "frame/id.h"

namespace vesk::covenant {

class Index {
 public:
  // Indexes the covenants that keep accepts. Points into covenants, which
  // must outlive the index unchanged.
  template <std::predicate<const Covenant&> Keep>
  Index(std::span<const Covenant> covenants, Keep keep) : covenants_(covenants), first_(1, kNone) {
    for (uint32_t i = 0; i < covenants.size(); ++i) {
      if (keep(covenants[i])) add(i);
    }
  }

  // True when no covenant was kept.
  bool empty() const { return empty_; }

  // The first kept covenant, in list order, whose reach covers the event;
  // null when there is none.
  const Covenant* First(const frame::ID& id, std::string_view address) const;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  // A step in the trie: from the node parent by one component.
  struct Edge {
    uint32_t parent;
    std::string_view component;
    bool operator==(const Edge&) const = default;
  };
  struct EdgeHash {
    size_t operator()(const Edge& e) const;
  };

  void add(uint32_t position);

  std::span<const Covenant> covenants_;
  bool empty_ = true;
  // Per trie node, the lowest position of a scope that ends there; node 0 is
  // the empty scope, which covers every address.
  std::vector<uint32_t> first_;
  std::unordered_map<Edge, uint32_t, EdgeHash> edges_;
  std::unordered_map<frame::ID, uint32_t> rooms_;
};

}  // namespace vesk::covenant

#endif  // VESK_COVENANT_INDEX_H_
