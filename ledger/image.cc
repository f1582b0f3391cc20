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

namespace {

// Room for the events a run adds on top, so that its first few do not
// double every array.
size_t room(size_t n) { return n + n / 16 + 64; }

// A count read from the image, when that many records of size bytes can
// follow: the bound that keeps memory in step with the image's size.
std::optional<uint32_t> count(ImageIn& in, size_t size) {
  uint32_t n = in.u32();
  if (!in.fits(n, size)) return std::nullopt;
  return n;
}

}  // namespace

struct Restore::Parts {
  std::vector<uint32_t> sets;  // by node: its grants' and its revoked set's numbers
  uint32_t slots = 0;          // body slots handed out
  std::vector<uint32_t> dropped;
  size_t text = 0;  // address bytes
  struct Kept {
    uint32_t node;
    uint32_t size;
    std::shared_ptr<uint8_t[]> bytes;
  };
  std::vector<Kept> kept;
};

std::optional<Restore> Restore::From(ImageIn& in) {
  if (in.u32() != kImageVersion) return std::nullopt;
  frame::ID genesis = in.id();
  event::Key root;
  frame::ID r = in.id();
  std::copy(r.data(), r.data() + root.size(), root.begin());
  Restore rs{Ledger(genesis, root)};
  Parts parts;
  if (!rs.decode(in, parts) || !rs.nodesHold(parts) || !rs.edgesMatch() ||
      !rs.slotsAccount(parts) || !rs.orderHolds() || !rs.putKept(parts)) {
    return std::nullopt;
  }
  rs.put_.assign(rs.l_.nodes_.size(), false);
  return rs;
}

bool Restore::decode(ImageIn& in, Parts& parts) {
  Ledger& l = l_;
  std::optional<uint32_t> nodes = count(in, frame::ID::kSize + kNodeSize);
  if (!nodes || *nodes == 0) return false;
  l.table_.reserve(room(*nodes));
  l.nodes_.reserve(room(*nodes));
  for (uint32_t n = 0; n < *nodes; ++n) {
    if (l.table_.insert(in.id()) != n) return false;  // an ID twice
  }
  l.nodes_.resize(*nodes);
  parts.sets.resize(2 * size_t{*nodes});
  for (uint32_t n = 0; n < *nodes; ++n) {
    Ledger::Node& node = l.nodes_[n];
    parts.sets[2 * n] = in.u32();
    parts.sets[2 * n + 1] = in.u32();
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
    if (state > static_cast<uint8_t>(State::kRejected)) return false;
    node.state = static_cast<State>(state);
  }

  std::optional<uint32_t> edges = count(in, kEdgeSize);
  if (!edges) return false;
  l.edges_.reserve(room(*edges));
  l.edges_.resize(*edges);
  for (Ledger::Edge& e : l.edges_) {
    e.child = in.u32();
    e.next = in.u32();
  }
  std::optional<uint32_t> parents = count(in, sizeof(uint32_t));
  if (!parents) return false;
  l.parents_.reserve(room(*parents));
  l.parents_.resize(*parents);
  in.u32s(l.parents_);

  parts.slots = in.u32();
  std::optional<uint32_t> dropped = count(in, sizeof(uint32_t));
  if (!dropped) return false;
  parts.dropped.resize(*dropped);
  in.u32s(parts.dropped);
  if (!l.sets_.Load(in, parts.sets)) return false;

  std::optional<uint32_t> text = count(in, 1);
  if (!text) return false;
  parts.text = *text;
  l.addresses_.resize(*text);
  in.bytes({reinterpret_cast<uint8_t*>(l.addresses_.data()), *text});
  std::optional<uint32_t> kept = count(in, kKeptSize);
  if (!kept) return false;
  parts.kept.resize(*kept);
  for (Parts::Kept& k : parts.kept) {
    k.node = in.u32();
    std::optional<uint32_t> size = count(in, 1);
    if (!size) return false;
    k.size = *size;
    k.bytes = std::make_shared_for_overwrite<uint8_t[]>(k.size);
    in.bytes({k.bytes.get(), k.size});
  }
  std::optional<uint32_t> ordered = count(in, sizeof(uint32_t));
  if (!ordered || *ordered > *nodes) return false;
  l.order_.resize(*ordered);
  in.u32s(l.order_);
  return in.done();
}

bool Restore::nodesHold(const Parts& parts) {
  constexpr uint32_t kNone = Ledger::kNone;
  Ledger& l = l_;
  const auto nodes = static_cast<uint32_t>(l.nodes_.size());
  const size_t parents = l.parents_.size();
  // Node 0 is the genesis, accepted without parents.
  if (l.table_.id(0) != l.genesis_ || !l.accepted(0) || l.nodes_[0].parent_count != 0) {
    return false;
  }
  for (uint32_t n = 0; n < nodes; ++n) {
    Ledger::Node& node = l.nodes_[n];
    node.grants = SetPool::Numbered(parts.sets[2 * n]);
    node.revoked = SetPool::Numbered(parts.sets[2 * n + 1]);
    if (node.parent_count > event::kMaxParents || node.parents > parents ||
        node.parent_count > parents - node.parents) {
      return false;
    }
    // Only an accepted event has sets and an authority, which is accepted
    // too.
    if (l.accepted(n)) {
      if (node.authority != kNone && (node.authority >= nodes || !l.accepted(node.authority))) {
        return false;
      }
    } else if (!node.grants.empty() || !node.revoked.empty() || node.authority != kNone) {
      return false;
    }
    // An ID never added is there as a parent alone, waiting.
    if (!node.admitted && (node.state != State::kPending || node.parent_count != 0 ||
                           node.first_child == kNone)) {
      return false;
    }
    // A node holds a body exactly while it is admitted and not rejected.
    const bool holds = node.admitted && node.state != State::kRejected;
    if (holds != (node.body != kNone)) return false;
    // Its address, which a body put back is checked against.
    if (node.admitted &&
        (node.address > parts.text || node.address_size > parts.text - node.address)) {
      return false;
    }
    if (holds) ++l.held_;
    if (node.admitted) ++missing_;
  }
  return true;
}

bool Restore::edgesMatch() const {
  constexpr uint32_t kNone = Ledger::kNone;
  const Ledger& l = l_;
  // Edge i is parent i seen from the other side: it names the node whose
  // parents hold i, and lies in the chain of the node parent i names.
  const size_t edges = l.edges_.size();
  if (l.parents_.size() != edges) return false;
  size_t named = 0;
  for (uint32_t c = 0; c < l.nodes_.size(); ++c) {
    const Ledger::Node& node = l.nodes_[c];
    named += node.parent_count;
    for (uint32_t i = node.parents; i < node.parents + node.parent_count; ++i) {
      if (l.edges_[i].child != c) return false;
    }
  }
  if (named != edges) return false;
  // A chain runs in the order of admission, so it ends, and ends at its
  // last child.
  size_t chained = 0;
  for (uint32_t p = 0; p < l.nodes_.size(); ++p) {
    uint32_t last = kNone;
    for (uint32_t e = l.nodes_[p].first_child; e != kNone; e = l.edges_[e].next) {
      if (e >= edges || (last != kNone && e <= last) || l.parents_[e] != p) return false;
      last = e;
      ++chained;
    }
    if (last != l.nodes_[p].last_child) return false;
  }
  return chained == edges;
}

bool Restore::slotsAccount(Parts& parts) {
  Ledger& l = l_;
  // Every slot handed out holds one node's body or was dropped, not both.
  if (parts.dropped.size() > parts.slots || parts.slots - parts.dropped.size() != l.held_) {
    return false;
  }
  std::vector<bool> taken(parts.slots);
  auto take = [&](uint32_t slot) {
    if (slot >= parts.slots || taken[slot]) return false;
    taken[slot] = true;
    return true;
  };
  for (const Ledger::Node& node : l.nodes_) {
    if (node.body != Ledger::kNone && !take(node.body)) return false;
  }
  for (uint32_t slot : parts.dropped) {
    if (!take(slot)) return false;
  }
  l.bodies_.Reset(parts.slots, std::move(parts.dropped));
  return true;
}

bool Restore::orderHolds() const {
  const Ledger& l = l_;
  // The order holds every accepted event once, after its accepted parents.
  size_t accepted = 0;
  for (uint32_t n = 0; n < l.nodes_.size(); ++n) accepted += l.accepted(n) ? 1 : 0;
  if (l.order_.size() != accepted) return false;
  std::vector<bool> placed(l.nodes_.size());
  for (uint32_t n : l.order_) {
    if (n >= l.nodes_.size() || !l.accepted(n) || placed[n]) return false;
    for (uint32_t p : l.parents(n)) {
      if (l.accepted(p) && !placed[p]) return false;
    }
    placed[n] = true;
  }
  return true;
}

bool Restore::putKept(Parts& parts) {
  Ledger& l = l_;
  for (Parts::Kept& k : parts.kept) {
    const uint32_t n = k.node;
    if (n >= l.nodes_.size() || l.nodes_[n].body == Ledger::kNone) return false;
    const uint32_t slot = l.nodes_[n].body;
    const frame::ID& id = l.table_.id(n);
    // Given once, and the very bytes that were admitted under its ID.
    if (!l.bodies_[slot].raw().empty() || frame::Hash({k.bytes.get(), k.size}) != id) {
      return false;
    }
    Result<event::Signed> e = event::Reparse(std::move(k.bytes), k.size, id);
    if (!e || !l.matches(n, *e)) return false;
    l.bodies_.writable(slot) = std::move(*e);
  }
  return true;
}

bool Restore::Holds(const frame::ID& id) const {
  uint32_t n = l_.table_.find(id);
  return n != Ledger::kNone && l_.nodes_[n].admitted && !put_[n];
}

bool Restore::Put(event::Signed e) {
  uint32_t n = l_.table_.find(e.id());
  if (n == Ledger::kNone || !l_.nodes_[n].admitted || put_[n]) return false;
  // The image's account of the event must be the body's own.
  if (!l_.matches(n, e)) return false;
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
