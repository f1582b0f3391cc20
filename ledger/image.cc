#include "ledger/image.h"

#include <algorithm>
#include <memory>

#include "event/name.h"

namespace vesk::ledger {

namespace {

// Changed whenever the layout, or what a ledger's state means, changes.
constexpr uint32_t kImageVersion = 4;

}  // namespace

void SaveImage(const Ledger& l, const ImageSink& sink) {
  ImageOut out(sink);
  out.u32(kImageVersion);
  out.id(l.genesis_);
  out.id(frame::ID::FromBytes(l.root_));
  out.u32(l.table_.size());
  for (uint32_t n = 0; n < l.table_.size(); ++n) out.id(l.table_.id(n));
  for (const Ledger::Node& node : l.nodes_) {
    out.u32(SetPool::Number(node.grants));
    out.u32(SetPool::Number(node.revoked));
    out.u32(node.body);
    out.u32(node.first_child);
    out.u32(node.last_child);
    out.u32(node.parents);
    out.u32(node.address);
    out.u32(node.address_size);
    out.u32(node.authority);
    out.u8(node.parent_count);
    out.u8(node.admitted);
    out.u8(static_cast<uint8_t>(node.state));
  }
  out.u32(static_cast<uint32_t>(l.edges_.size()));
  for (const Ledger::Edge& e : l.edges_) {
    out.u32(e.child);
    out.u32(e.next);
  }
  out.u32(static_cast<uint32_t>(l.parents_.size()));
  out.u32s(l.parents_);
  out.u32(l.bodies_.used());
  out.u32(static_cast<uint32_t>(l.bodies_.dropped().size()));
  for (uint32_t s : l.bodies_.dropped()) out.u32(s);
  l.sets_.Save(out);
  out.u32(static_cast<uint32_t>(l.addresses_.size()));
  out.bytes(AsBytes(l.addresses_));
  // The bodies that admission may read again: those of pending events, and
  // of accepted grants, which give authority. The rest stay in their files.
  std::vector<uint32_t> kept;
  for (uint32_t n = 0; n < l.nodes_.size(); ++n) {
    const Ledger::Node& node = l.nodes_[n];
    if (node.body == Ledger::kNone || l.bodies_.isAway(node.body)) continue;
    if (node.state == State::kPending || l.bodies_[node.body].verb() == event::kGrantVerb) {
      kept.push_back(n);
    }
  }
  out.u32(static_cast<uint32_t>(kept.size()));
  for (uint32_t n : kept) {
    ByteView raw = l.bodies_[l.nodes_[n].body].raw();
    out.u32(n);
    out.u32(static_cast<uint32_t>(raw.size()));
    out.bytes(raw);
  }
  const std::vector<uint32_t>& order = l.order();
  out.u32(static_cast<uint32_t>(order.size()));
  out.u32s(order);
  out.Flush();
}

std::optional<Restore> Restore::From(ByteView image) {
  ImageIn in(image);
  return From(in);
}

std::optional<Restore> Restore::From(ImageIn& in) {
  constexpr uint32_t kNone = Ledger::kNone;
  if (in.u32() != kImageVersion) return std::nullopt;
  frame::ID genesis = in.id();
  event::Key root;
  frame::ID r = in.id();
  std::copy(r.data(), r.data() + root.size(), root.begin());
  Restore rs{Ledger(genesis, root)};
  Ledger& l = rs.l_;

  uint32_t nodes = in.u32();
  if (!in.fits(nodes, frame::ID::kSize)) return std::nullopt;
  // Room for the events a run adds on top, so that its first few do not
  // double every array.
  auto room = [](size_t n) { return n + n / 16 + 64; };
  l.table_.reserve(room(nodes));
  l.nodes_.reserve(room(nodes));
  for (uint32_t n = 0; n < nodes; ++n) {
    if (l.table_.insert(in.id()) != n) return std::nullopt;
  }
  if (!in.fits(nodes, 39)) return std::nullopt;
  l.nodes_.resize(nodes);
  std::vector<uint32_t> raw_sets(2 * size_t{nodes});
  for (uint32_t n = 0; n < nodes; ++n) {
    Ledger::Node& node = l.nodes_[n];
    raw_sets[2 * n] = in.u32();
    raw_sets[2 * n + 1] = in.u32();
    node.body = in.u32();
    node.first_child = in.u32();
    node.last_child = in.u32();
    node.parents = in.u32();
    node.address = in.u32();
    node.address_size = in.u32();
    node.authority = in.u32();
    node.parent_count = in.u8();
    node.admitted = in.u8() != 0;
    uint8_t state = in.u8();
    if (state > static_cast<uint8_t>(State::kRejected)) return std::nullopt;
    node.state = static_cast<State>(state);
  }
  uint32_t edges = in.u32();
  if (!in.fits(edges, 8)) return std::nullopt;
  l.edges_.reserve(room(edges));
  l.edges_.resize(edges);
  for (Ledger::Edge& e : l.edges_) {
    e.child = in.u32();
    e.next = in.u32();
    if (e.child >= nodes || (e.next != kNone && e.next >= edges)) return std::nullopt;
  }
  uint32_t parents = in.u32();
  if (!in.fits(parents, 4)) return std::nullopt;
  l.parents_.reserve(room(parents));
  l.parents_.resize(parents);
  in.u32s(l.parents_);
  for (uint32_t p : l.parents_) {
    if (p >= nodes) return std::nullopt;
  }
  // A slot either holds the body of a node or was dropped: no more are
  // made than that allows.
  uint32_t used = in.u32(), dropped = in.u32();
  if (!in.fits(dropped, 4) || dropped > used || used - dropped > nodes) return std::nullopt;
  std::vector<uint32_t> free(dropped);
  for (uint32_t& s : free) {
    s = in.u32();
    if (s >= used) return std::nullopt;
  }
  l.bodies_.Reset(used, std::move(free));
  if (!l.sets_.Load(in)) return std::nullopt;
  uint32_t text = in.u32();
  if (!in.fits(text, 1)) return std::nullopt;
  l.addresses_.resize(text);
  in.bytes({reinterpret_cast<uint8_t*>(l.addresses_.data()), text});
  uint32_t kept = in.u32();
  if (!in.fits(kept, 8)) return std::nullopt;
  struct Kept {
    uint32_t node;
    uint32_t size;
    std::shared_ptr<uint8_t[]> bytes;
  };
  std::vector<Kept> bodies(kept);
  for (Kept& k : bodies) {
    k.node = in.u32();
    k.size = in.u32();
    if (!in.fits(k.size, 1)) return std::nullopt;
    k.bytes = std::make_shared_for_overwrite<uint8_t[]>(k.size);
    in.bytes({k.bytes.get(), k.size});
  }
  uint32_t ordered = in.u32();
  if (!in.fits(ordered, 4) || ordered > nodes) return std::nullopt;
  l.order_.resize(ordered);
  in.u32s(l.order_);
  if (!in.done()) return std::nullopt;

  // Every slot holds at most one body; a node holds one exactly while it
  // is admitted and not rejected.
  std::vector<bool> slot_taken(used);
  for (uint32_t n = 0; n < nodes; ++n) {
    Ledger::Node& node = l.nodes_[n];
    std::optional<IDSet> g = l.sets_.Numbered(raw_sets[2 * n]);
    std::optional<IDSet> v = l.sets_.Numbered(raw_sets[2 * n + 1]);
    if (!g || !v) return std::nullopt;
    node.grants = *g;
    node.revoked = *v;
    bool holds = node.admitted && node.state != State::kRejected;
    if (holds != (node.body != kNone)) return std::nullopt;
    if (holds) {
      if (node.body >= used || slot_taken[node.body]) return std::nullopt;
      slot_taken[node.body] = true;
      ++l.held_;
    }
    if (node.admitted) ++rs.missing_;
    if (holds && (node.address > text || node.address_size > text - node.address)) {
      return std::nullopt;
    }
    if (node.authority != kNone && node.authority >= nodes) return std::nullopt;
    if ((node.first_child == kNone) != (node.last_child == kNone) ||
        (node.first_child != kNone && std::max(node.first_child, node.last_child) >= edges) ||
        node.parent_count > event::kMaxParents || node.parents > parents ||
        node.parent_count > parents - node.parents) {
      return std::nullopt;
    }
  }
  if (l.held_ + dropped != used) return std::nullopt;
  // The order holds accepted events, each once and after its parents.
  std::vector<uint32_t> at(nodes, kNone);
  for (uint32_t i = 0; i < ordered; ++i) {
    uint32_t n = l.order_[i];
    if (n >= nodes || !l.accepted(n) || at[n] != kNone) return std::nullopt;
    for (uint32_t p : l.parents(n)) {
      if (l.accepted(p) && at[p] == kNone) return std::nullopt;
    }
    at[n] = i;
  }
  // A kept body must be the one its node names, and given once.
  for (Kept& k : bodies) {
    const uint32_t n = k.node;
    if (n >= nodes || l.nodes_[n].body == kNone) return std::nullopt;
    const uint32_t slot = l.nodes_[n].body;
    const frame::ID& id = l.table_.id(n);
    if (!l.bodies_[slot].raw().empty() || frame::Hash({k.bytes.get(), k.size}) != id) {
      return std::nullopt;
    }
    Result<event::Signed> e = event::Reparse(std::move(k.bytes), k.size, id);
    if (!e || !l.sameEdges(n, *e)) return std::nullopt;
    l.bodies_.writable(slot) = std::move(*e);
  }
  rs.put_.assign(nodes, false);
  return rs;
}

bool Restore::Holds(const frame::ID& id) const {
  uint32_t n = l_.table_.find(id);
  return n != Ledger::kNone && l_.nodes_[n].admitted && !put_[n];
}

bool Restore::Put(event::Signed e) {
  uint32_t n = l_.table_.find(e.id());
  if (n == Ledger::kNone || !l_.nodes_[n].admitted || put_[n]) return false;
  // The image's edges must be the body's own.
  if (!l_.sameEdges(n, e)) return false;
  put_[n] = true;
  --missing_;
  if (l_.nodes_[n].body != Ledger::kNone) l_.bodies_.writable(l_.nodes_[n].body) = std::move(e);
  return true;
}

bool Restore::Claim(uint32_t handle, uint32_t place) {
  if (handle >= l_.nodes_.size() || !l_.nodes_[handle].admitted || put_[handle]) return false;
  put_[handle] = true;
  --missing_;
  uint32_t slot = l_.nodes_[handle].body;
  if (slot != Ledger::kNone && l_.bodies_[slot].raw().empty()) l_.bodies_.away(slot, place);
  return true;
}

std::optional<Ledger> Restore::Finish(std::shared_ptr<BodySource> source) && {
  if (missing_ != 0) return std::nullopt;
  l_.source_ = std::move(source);
  return std::move(l_);
}

}  // namespace vesk::ledger
