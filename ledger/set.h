// Sets of IDs that share structure, held in a pool that makes each one once.
//
// A set is a trie over the bits of its members, four bits a level, high bits
// first, so a walk visits the members ascending by Compare; a subtree holding
// one member is that member's leaf, at whatever level. IDs are hashes, so the
// trie stays balanced: n members lie about log16(n) levels deep, and adding
// one makes that many nodes. The pool makes every node once, so equal sets
// are one node: interning costs nothing, equality compares two numbers, and a
// union walks only where its operands differ. Nodes are never changed and
// live as long as their pool; every node an operation makes belongs to the
// set it returns.
#ifndef VESK_LEDGER_SET_H_
#define VESK_LEDGER_SET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "frame/id.h"
#include "ledger/codec.h"
#include "ledger/table.h"

namespace vesk::ledger {

// A set held by a SetPool, by a number that only that pool reads. Equal sets
// of one pool have equal numbers. The default value is the empty set.
class IDSet {
 public:
  bool empty() const { return ref_ == 0; }
  friend bool operator==(IDSet, IDSet) = default;

 private:
  friend class SetPool;
  uint32_t ref_ = 0;
};

class SetPool {
 public:
  // A set of the given IDs, in any order, repeats allowed.
  IDSet Of(std::vector<frame::ID> ids);

  bool Contains(IDSet s, const frame::ID& id) const;

  // s with id; s itself when id is a member.
  IDSet Add(IDSet s, const frame::ID& id) { return Unite({&s, 1}, id); }

  // The union of sets, with one more member when given. An operand is its
  // own result when the rest add nothing to it.
  IDSet Unite(std::span<const IDSet> sets, const std::optional<frame::ID>& with = std::nullopt);

  // The members, ascending by Compare.
  std::vector<frame::ID> Members(IDSet s) const;

  // The number of nodes made, leaves included.
  size_t nodes() const { return count_ + members_.size(); }

  // The pool written to an image, and read back into an empty pool: false
  // when the image does not hold a well-formed pool (each branch names
  // members or earlier branches, every member where its bits place it) or
  // one of sets names no set of it. A set is carried by its number: Number
  // gives it, Numbered takes back one that Load accepted.
  void Save(ImageOut& out) const;
  bool Load(ImageIn& in, std::span<const uint32_t> sets);
  static uint32_t Number(IDSet s) { return s.ref_; }
  static IDSet Numbered(uint32_t n) {
    IDSet s;
    s.ref_ = n;
    return s;
  }

 private:
  // A branch is a run of words in a chunk: the bitmap of its occupied
  // slots, then its children in slot order. A leaf is a member's number in
  // members_, tagged with the top bit. Ref 0 is the empty set.
  using Ref = uint32_t;
  static constexpr Ref kLeaf = Ref{1} << 31;
  static constexpr int kChunkShift = 18;
  static constexpr size_t kChunkWords = size_t{1} << kChunkShift;
  static constexpr size_t kMaxChunks = size_t{kLeaf} >> kChunkShift;

  const uint32_t* branch(Ref r) const {
    return chunks_[r >> kChunkShift].get() + (r & (kChunkWords - 1));
  }
  // The child of r at slot, which is r itself for a leaf of that slot.
  Ref child(Ref r, unsigned slot, int depth) const;
  Ref leaf(const frame::ID& id) { return kLeaf | members_.insert(id); }
  Ref build(std::span<const frame::ID> sorted, int depth);
  // The bitmap of r's occupied slots.
  uint32_t occupied(Ref r, int depth) const;
  Ref unite(std::span<const Ref> in, int depth, Ref* spare);
  // unite of a branch and a leaf, along the leaf's path alone.
  Ref insert(Ref r, Ref leaf, int depth, Ref* spare);
  // Marks where the nodes of one operation begin.
  void begin();
  // True for a node made since begin. A branch over such a child is new too,
  // so it is not looked for.
  bool fresh(Ref r) const {
    return (r & kLeaf) != 0 ? (r & ~kLeaf) >= fresh_members_ : r >= fresh_branches_;
  }
  // The branch of these children, made once.
  Ref make(uint32_t bits, std::span<const Ref> kids);
  void members(Ref r, std::vector<frame::ID>& out) const;
  size_t home(const uint32_t* node) const;
  void grow();
  // Calls f with every branch, in the order they lie; returns how many.
  template <typename F>
  size_t eachBranch(F f) const;
  // Fills the empty slots_ with every branch.
  void rehash();
  // For Load: whether the branch at r, whose children were checked, is
  // well formed; starts marks the words where checked branches begin.
  bool wellFormed(Ref r, const std::vector<bool>& starts) const;
  // The member a checked node's first slots lead to, and the depth it sits
  // at.
  uint32_t firstMember(Ref r) const;
  int depth(Ref r) const;

  IDTable members_;
  // Nodes lie back to back from the start of each chunk (from word 1 of the
  // first) up to a zero word or the chunk's end.
  std::vector<std::unique_ptr<uint32_t[]>> chunks_;
  size_t used_ = 0;  // words taken in the last chunk
  Ref fresh_branches_ = 0;
  uint32_t fresh_members_ = 0;
  // Open addressing over every branch, by its words; 0 is an empty slot.
  std::vector<Ref> slots_ = std::vector<Ref>(16, 0);
  size_t unhashed_ = 0;  // after Load: the size of the slots, not made yet
  size_t count_ = 0;
  std::vector<Ref> scratch_;  // unite's operands, kept to spare an allocation
};

// Sorts ids ascending by Compare.
void sortIDs(std::vector<frame::ID>& ids);

}  // namespace vesk::ledger

#endif  // VESK_LEDGER_SET_H_
