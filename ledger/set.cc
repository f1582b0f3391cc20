#include "ledger/set.h"

#include <algorithm>
#include <bit>
#include <new>
#include <utility>

namespace vesk::ledger {

using frame::ID;

namespace {

constexpr unsigned kFan = 16;
constexpr int kLevels = ID::kSize * 2;

// The slot of id at a depth: its depth-th group of four bits, high first.
unsigned slotOf(const ID& id, int depth) {
  uint8_t b = id[depth / 2];
  return depth % 2 == 0 ? b >> 4 : b & 15;
}

// The set bits of a bitmap, without a call: the build targets machines
// that may lack the instruction.
unsigned popcount16(uint32_t x) {
  x -= x >> 1 & 0x5555;
  x = (x & 0x3333) + (x >> 2 & 0x3333);
  x = (x + (x >> 4)) & 0x0f0f;
  return (x + (x >> 8)) & 0x1f;
}

size_t length(const uint32_t* branch) { return 1 + popcount16(branch[0]); }

}  // namespace

SetPool::Ref SetPool::child(Ref r, unsigned slot, int depth) const {
  if (r & kLeaf) return slotOf(members_.id(r & ~kLeaf), depth) == slot ? r : 0;
  const uint32_t* node = branch(r);
  if ((node[0] >> slot & 1) == 0) return 0;
  return node[1 + popcount16(node[0] & ((1u << slot) - 1))];
}

void SetPool::begin() {
  fresh_members_ = members_.size();
  fresh_branches_ =
      chunks_.empty() ? 0 : static_cast<Ref>((chunks_.size() - 1) * kChunkWords + used_);
}

IDSet SetPool::Of(std::vector<ID> ids) {
  begin();
  sortIDs(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  IDSet s;
  if (!ids.empty()) s.ref_ = build(ids, 0);
  return s;
}

SetPool::Ref SetPool::build(std::span<const ID> sorted, int depth) {
  if (sorted.size() == 1) return leaf(sorted[0]);
  // Members of one slot are adjacent in ascending order.
  Ref kids[kFan];
  uint32_t bits = 0;
  size_t n = 0;
  for (size_t i = 0, j; i < sorted.size(); i = j) {
    unsigned slot = slotOf(sorted[i], depth);
    for (j = i + 1; j < sorted.size() && slotOf(sorted[j], depth) == slot;) ++j;
    kids[n++] = build(sorted.subspan(i, j - i), depth + 1);
    bits |= 1u << slot;
  }
  return make(bits, {kids, n});
}

bool SetPool::Contains(IDSet s, const ID& id) const {
  Ref r = s.ref_;
  for (int depth = 0; r != 0 && (r & kLeaf) == 0; ++depth) r = child(r, slotOf(id, depth), depth);
  return r != 0 && members_.id(r & ~kLeaf) == id;
}

IDSet SetPool::Unite(std::span<const IDSet> sets, const std::optional<ID>& with) {
  begin();
  scratch_.clear();
  for (IDSet s : sets) {
    if (!s.empty()) scratch_.push_back(s.ref_);
  }
  if (with) scratch_.push_back(leaf(*with));
  std::sort(scratch_.begin(), scratch_.end());
  scratch_.erase(std::unique(scratch_.begin(), scratch_.end()), scratch_.end());
  IDSet out;
  size_t m = scratch_.size();
  if (m == 1) out.ref_ = scratch_[0];
  if (m > 1) {
    // Each level below keeps at most m operands of its own.
    scratch_.resize(m * (kLevels + 1));
    Ref* spare = scratch_.data() + m;
    // Leaves sort last: one branch and one leaf is one member added.
    bool add = m == 2 && (scratch_[0] & kLeaf) == 0 && (scratch_[1] & kLeaf) != 0;
    out.ref_ =
        add ? insert(scratch_[0], scratch_[1], 0, spare) : unite({scratch_.data(), m}, 0, spare);
  }
  return out;
}

SetPool::Ref SetPool::insert(Ref r, Ref leaf, int depth, Ref* spare) {
  if (r == leaf) return r;
  if (r & kLeaf) {
    Ref both[] = {r, leaf};
    return unite(both, depth, spare);
  }
  const uint32_t* node = branch(r);
  unsigned slot = slotOf(members_.id(leaf & ~kLeaf), depth);
  uint32_t bits = node[0];
  size_t n = popcount16(bits), at = popcount16(bits & ((1u << slot) - 1));
  Ref kids[kFan];
  std::copy(node + 1, node + 1 + n, kids);
  if (bits >> slot & 1) {
    Ref kid = insert(kids[at], leaf, depth + 1, spare);
    if (kid == kids[at]) return r;
    kids[at] = kid;
  } else {
    std::copy_backward(kids + at, kids + n, kids + n + 1);
    kids[at] = leaf;
    ++n;
    bits |= 1u << slot;
  }
  return make(bits, {kids, n});
}

uint32_t SetPool::occupied(Ref r, int depth) const {
  if (r & kLeaf) return 1u << slotOf(members_.id(r & ~kLeaf), depth);
  return branch(r)[0];
}

SetPool::Ref SetPool::unite(std::span<const Ref> in, int depth, Ref* spare) {
  // in holds two or more distinct sets. Where they all hold the same
  // subtree, or only one holds anything, that subtree is taken as it is.
  uint32_t all = 0;
  for (Ref r : in) all |= occupied(r, depth);
  Ref kids[kFan];
  size_t n = 0;
  for (uint32_t rest = all; rest != 0; rest &= rest - 1) {
    auto slot = static_cast<unsigned>(std::countr_zero(rest));
    size_t parts = 0;
    for (Ref r : in) {
      Ref c = child(r, slot, depth);
      if (c != 0 && std::find(spare, spare + parts, c) == spare + parts) spare[parts++] = c;
    }
    kids[n++] = parts == 1 ? spare[0] : unite({spare, parts}, depth + 1, spare + in.size());
  }
  // A subtree of one member is its leaf.
  if (n == 1 && (kids[0] & kLeaf) != 0) return kids[0];
  return make(all, {kids, n});
}

SetPool::Ref SetPool::make(uint32_t bits, std::span<const Ref> kids) {
  if (unhashed_ != 0) {
    slots_.assign(std::exchange(unhashed_, 0), 0);
    rehash();
  }
  // Kept at most half full, so probes stay short.
  if (2 * (count_ + 1) > slots_.size()) grow();
  uint32_t node[1 + kFan];
  node[0] = bits;
  std::copy(kids.begin(), kids.end(), node + 1);
  bool old = std::none_of(kids.begin(), kids.end(), [this](Ref r) { return fresh(r); });
  size_t s = home(node);
  for (; slots_[s] != 0; s = (s + 1) & (slots_.size() - 1)) {
    const uint32_t* other = branch(slots_[s]);
    if (old && other[0] == bits && std::equal(kids.begin(), kids.end(), other + 1)) {
      return slots_[s];
    }
  }

  size_t len = 1 + kids.size();
  if (chunks_.empty() || used_ + len > kChunkWords) {
    if (chunks_.size() == kMaxChunks) throw std::bad_alloc();
    if (used_ < kChunkWords && !chunks_.empty()) chunks_.back()[used_] = 0;
    // Pages are touched as nodes fill them.
    chunks_.push_back(std::make_unique_for_overwrite<uint32_t[]>(kChunkWords));
    used_ = chunks_.size() == 1 ? 1 : 0;  // ref 0 is the empty set
  }
  auto r = static_cast<Ref>((chunks_.size() - 1) << kChunkShift | used_);
  std::copy(node, node + len, chunks_.back().get() + used_);
  used_ += len;
  slots_[s] = r;
  ++count_;
  return r;
}

size_t SetPool::home(const uint32_t* node) const {
  uint64_t h = 0;
  for (size_t i = 0, n = length(node); i < n; ++i) h = Mix(h ^ node[i]);
  return h & (slots_.size() - 1);
}

void SetPool::grow() {
  slots_.assign(slots_.size() * 2, 0);
  rehash();
}

template <typename F>
size_t SetPool::eachBranch(F f) const {
  // The nodes are read in the order they lie, which is much faster than in
  // the order of the slots once they no longer fit in the caches.
  size_t n = 0;
  for (size_t c = 0; c < chunks_.size(); ++c) {
    size_t end = c + 1 == chunks_.size() ? used_ : kChunkWords;
    for (size_t w = c == 0 ? 1 : 0; w < end && chunks_[c][w] != 0; w += length(&chunks_[c][w])) {
      f(static_cast<Ref>(c << kChunkShift | w));
      ++n;
    }
  }
  return n;
}

void SetPool::rehash() {
  eachBranch([this](Ref r) {
    size_t s = home(branch(r));
    while (slots_[s] != 0) s = (s + 1) & (slots_.size() - 1);
    slots_[s] = r;
  });
}

void SetPool::Save(ImageOut& out) const {
  out.u32(members_.size());
  for (uint32_t m = 0; m < members_.size(); ++m) out.id(members_.id(m));
  out.u32(static_cast<uint32_t>(chunks_.size()));
  for (size_t c = 0; c < chunks_.size(); ++c) {
    // Up to the zero word that ends a chunk early, or the chunk's end.
    size_t begin = c == 0 ? 1 : 0, end = c + 1 == chunks_.size() ? used_ : kChunkWords;
    for (size_t w = begin; w < end; w += length(&chunks_[c][w])) {
      if (chunks_[c][w] == 0) {
        end = w;
        break;
      }
    }
    out.u32(static_cast<uint32_t>(end));
    out.u32s({chunks_[c].get() + begin, end - begin});
  }
  out.u64(count_);
  out.u64(unhashed_ != 0 ? unhashed_ : slots_.size());
}

bool SetPool::Load(ImageIn& in, std::span<const uint32_t> sets) {
  uint32_t members = in.u32();
  if (!in.fits(members, ID::kSize)) return false;
  for (uint32_t m = 0; m < members; ++m) {
    if (members_.insert(in.id()) != m) return false;
  }
  uint32_t chunks = in.u32();
  if (chunks > kMaxChunks || !in.fits(chunks, 4)) return false;
  std::vector<uint32_t> ends(chunks);  // of each chunk's words
  for (uint32_t c = 0; c < chunks; ++c) {
    uint32_t end = in.u32();
    size_t begin = c == 0 ? 1 : 0;
    if (end < begin || end > kChunkWords || !in.fits(end - begin, 4)) return false;
    // A chunk before the last was closed when the next branch did not fit,
    // so its memory follows the image's size.
    if (c + 1 < chunks && end + 1 + kFan <= kChunkWords) return false;
    chunks_.push_back(std::make_unique_for_overwrite<uint32_t[]>(kChunkWords));
    uint32_t* words = chunks_.back().get();
    words[0] = 0;
    in.u32s({words + begin, end - begin});
    if (end < kChunkWords) words[end] = 0;
    used_ = ends[c] = end;
  }
  count_ = in.u64();
  uint64_t slots = in.u64();
  // As many slots as growing by doubling from 16 gives: at least twice the
  // branches, and at most four times.
  if (!in.ok() || slots < 16 || (slots & (slots - 1)) != 0 || 2 * count_ > slots ||
      (slots > 16 && slots > 4 * count_)) {
    return false;
  }
  // The slots are filled when the first node is made, if one is: a pool
  // that is only read never needs them.
  slots_ = {};
  unhashed_ = slots;

  // Branches lie back to back, each made after its children.
  std::vector<bool> starts(chunks_.size() * kChunkWords);
  size_t branches = 0;
  for (size_t c = 0; c < chunks_.size(); ++c) {
    for (size_t w = c == 0 ? 1 : 0; w < ends[c]; w += length(&chunks_[c][w])) {
      const uint32_t bits = chunks_[c][w];
      auto r = static_cast<Ref>(c << kChunkShift | w);
      if (bits == 0 || bits >> kFan != 0 || w + length(&bits) > ends[c] ||
          !wellFormed(r, starts)) {
        return false;
      }
      starts[r] = true;
      ++branches;
    }
  }
  if (branches != count_) return false;
  // A set is the empty one, a member's leaf or a branch at the top.
  return std::ranges::all_of(sets, [&](Ref r) {
    if (r == 0) return true;
    if (r & kLeaf) return (r & ~kLeaf) < members_.size();
    return r < starts.size() && starts[r] && depth(r) == 0;
  });
}

bool SetPool::wellFormed(Ref r, const std::vector<bool>& starts) const {
  const uint32_t* node = branch(r);
  const size_t kids = length(node) - 1;
  for (size_t i = 1; i <= kids; ++i) {
    Ref kid = node[i];
    bool fine = (kid & kLeaf) != 0 ? (kid & ~kLeaf) < members_.size() : kid < r && starts[kid];
    if (!fine) return false;
  }
  // A subtree of one member is its leaf, never a branch.
  if (kids == 1 && (node[1] & kLeaf) != 0) return false;
  // Every member below shares the path to r, and each child holds those
  // whose next four bits are its slot.
  const int d = depth(r);
  if (d < 0 || d >= kLevels) return false;
  const ID& first = members_.id(firstMember(r));
  size_t i = 1;
  for (uint32_t rest = node[0]; rest != 0; rest &= rest - 1, ++i) {
    auto slot = static_cast<unsigned>(std::countr_zero(rest));
    const ID& m = members_.id(firstMember(node[i]));
    for (int k = 0; k < d; ++k) {
      if (slotOf(m, k) != slotOf(first, k)) return false;
    }
    if (slotOf(m, d) != slot) return false;
    if ((node[i] & kLeaf) == 0 && depth(node[i]) != d + 1) return false;
  }
  return true;
}

uint32_t SetPool::firstMember(Ref r) const {
  while ((r & kLeaf) == 0) r = branch(r)[1];
  return r & ~kLeaf;
}

int SetPool::depth(Ref r) const {
  // Where its first two children part, less the branches of one child above.
  int above = 0;
  const uint32_t* node = branch(r);
  for (; length(node) == 2; ++above) node = branch(node[1]);
  const ID& a = members_.id(firstMember(node[1]));
  const ID& b = members_.id(firstMember(node[2]));
  int d = 0;
  while (d < kLevels && slotOf(a, d) == slotOf(b, d)) ++d;
  return d - above;
}

std::vector<ID> SetPool::Members(IDSet s) const {
  std::vector<ID> out;
  if (!s.empty()) members(s.ref_, out);
  return out;
}

void SetPool::members(Ref r, std::vector<ID>& out) const {
  if (r & kLeaf) {
    out.push_back(members_.id(r & ~kLeaf));
    return;
  }
  const uint32_t* node = branch(r);
  for (size_t i = 1, n = length(node); i < n; ++i) members(node[i], out);
}

void sortIDs(std::vector<ID>& ids) { std::sort(ids.begin(), ids.end()); }

}  // namespace vesk::ledger
