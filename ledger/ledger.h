// Ledger: the in-memory model of one ledger, a DAG of signed events grown
// from a single genesis.
//
// Events arrive in any order through Add. Each gets a State: accepted when the
// authority rule allows it, rejected when it refuses it, pending while part of
// its ancestry is missing or pending. When an event settles, the events that
// waited on it are examined again within the same Add, so the states always
// reflect everything added so far and depend only on which events were added.
//
// The authority rule: the root (the genesis author) may post anything but
// names no authority; every other author names, as its authority, a grant in
// force in the event's causal past whose subject it is and which allows the
// verb at the address. Grants made by non-root authors stay within the
// delegating grant; non-root authors revoke only their own grants. A grant or
// revocation on a concurrent branch has no effect until a descendant joins
// the branches.
//
// One thread owns a Ledger; nothing here takes a lock.
#ifndef VESK_LEDGER_LEDGER_H_
#define VESK_LEDGER_LEDGER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "event/event.h"
#include "frame/id.h"
#include "ledger/bodies.h"
#include "ledger/codec.h"
#include "ledger/set.h"
#include "ledger/table.h"

namespace vesk::ledger {

enum class State : uint8_t { kPending = 0, kAccepted = 1, kRejected = 2 };

// "pending", "accepted" or "rejected".
std::string_view StateText(State s);

inline const Error ErrNotGenesis = Error::New("ledger: not a genesis event");
inline const Error ErrTwoBodies = Error::New("ledger: two different byte strings under one name");
inline const Error ErrRefused = Error::New("ledger: that name was refused; it never was");
inline const Error ErrBodyLost =
    Error::New("ledger: an event's body, read back, is not the one it was admitted with");

class Ledger;

// Where a restored ledger finds the bodies it was restored without: each was
// put back under a place of the restorer's, and stays there until asked for.
// Load fills every want, perhaps on many threads, or fails with the fault of
// the first in the order given. A body must be the one its ID names.
class BodySource {
 public:
  struct Want {
    uint32_t place;
    frame::ID id;
    event::Signed* body;
  };
  virtual ~BodySource() = default;
  virtual Error Load(std::span<const Want> wants) = 0;
};

// The accepted events in the ledger's deterministic order, with each one's
// position in it: worked out once, for a run that walks the order and asks
// for causal pasts many times. Valid while nothing is added to its ledger.
class Ordering {
 public:
  static constexpr uint32_t kNone = IDTable::kNone;

  const Ledger& ledger() const { return *ledger_; }
  // The positions 0 to size() - 1 hold every accepted event once, parents
  // first, then the smallest ready ID.
  uint32_t size() const { return static_cast<uint32_t>(nodes_.size()); }
  // The ID and the event at a position, below size(). In a restored
  // ledger, read the bodies in with Load first: one that fails to read here
  // is an empty event, its fault kept for the next Load.
  const frame::ID& IdAt(uint32_t at) const;
  const event::Signed& Event(uint32_t at) const;
  // The address of the event at a position, known without its body.
  std::string_view Address(uint32_t at) const;
  // The positions of the events at an address, ascending.
  std::vector<uint32_t> At(std::string_view address) const;
  // The positions of the accepted parents and authority of the event at a
  // position, into out.
  void Inputs(uint32_t at, std::vector<uint32_t>& out) const;
  // The position of id, or kNone when it is not an accepted event.
  uint32_t Position(const frame::ID& id) const;
  // The accepted events among ids and all their accepted ancestors, each
  // once, as ascending positions.
  std::vector<uint32_t> Past(std::span<const frame::ID> ids) const;

 private:
  friend class Ledger;
  explicit Ordering(const Ledger& ledger) : ledger_(&ledger) {}

  const Ledger* ledger_;
  std::vector<uint32_t> nodes_;     // by position: the node number
  std::vector<uint32_t> position_;  // by node number; kNone when not accepted
};

class Ledger {
 public:
  // A ledger grown from the genesis frame; its root is the genesis author.
  // Fails with the parse error, or ErrNotGenesis for any other event.
  static Result<Ledger> New(ByteView genesis);

  // Admits one event's frame and returns its state once every consequence
  // has settled. Errors leave the ledger unchanged and mean the event counts
  // as rejected: bytes that do not parse (the parse error), an ID rejected
  // before (ErrRefused) or a known ID with other bytes (ErrTwoBodies). A known
  // event offered again returns its current state. A refusal by the authority
  // rule is kRejected with no error.
  Result<State> Add(ByteView frame);

  // Add for an event parsed elsewhere: the same steps after the parse.
  Result<State> Add(event::Signed event);

  const event::Key& Root() const { return root_; }
  const frame::ID& Genesis() const { return genesis_; }

  // The event when it is pending or accepted, else null. Valid until the
  // next Add. In a restored ledger, a body not read in yet is read from its
  // source here, alone; when that fails, or failed before in Load, the
  // fault, never an empty event.
  Result<const event::Signed*> Get(const frame::ID& id) const;

  // Reads the bodies of the held events among ids that a restored ledger
  // left with its source, all at once. Fails with the first fault met, here
  // or before; from then on every body not read in fails so too. The bodies
  // read and found right stay.
  Error Load(std::span<const frame::ID> ids) const;
  // Whether a body left with its source has failed to read, in Load, Get or
  // an Ordering: a restored ledger that no longer holds what it was made of.
  bool BodyFailed() const { return static_cast<bool>(fault_); }

  // The address of a pending or accepted event, known without its body.
  std::optional<std::string_view> Address(const frame::ID& id) const;

  // The number of an admitted event in the ledger's image, for a restorer
  // to name it by; kNone for an ID never added.
  uint32_t Handle(const frame::ID& id) const;

  // The state of an admitted ID; none for an ID never added.
  std::optional<State> StateOf(const frame::ID& id) const;

  // The number of events held: the pending and accepted ones.
  size_t Len() const { return held_; }

  // The views below see only accepted events and return lists that the
  // caller owns.

  // The accepted events without an accepted child, ascending.
  std::vector<frame::ID> Heads() const;

  // Every accepted event once, parents first, then the smallest ready ID:
  // the lexicographically smallest topological order.
  std::vector<frame::ID> Order() const;

  // The accepted events among ids and all their accepted ancestors, each
  // once, in the order Order gives.
  std::vector<frame::ID> CausalPast(std::span<const frame::ID> ids) const;

  // Order with positions, for many walks and pasts. The ledger keeps the
  // order it worked out, and the next call merges in only the events
  // accepted since: even a const ledger is not for two threads at once.
  Ordering Ordered() const;

 private:
  friend class Ordering;
  friend class Restore;
  friend void SaveImage(const Ledger& l, const ImageSink& out);

  static constexpr uint32_t kNone = IDTable::kNone;
  static_assert(event::kMaxParents <= UINT8_MAX);

  // Per ID, numbered by table_: every admitted event, and every parent named
  // by one, added or not.
  struct Node {
    IDSet grants;                  // once accepted: the grants in its causal past
    IDSet revoked;                 // and the grants revoked there
    uint32_t body = kNone;         // in bodies_, while pending or accepted
    uint32_t first_child = kNone;  // in edges_, in order of admission
    uint32_t last_child = kNone;
    uint32_t parents = 0;  // in parents_, the first of parent_count
    uint32_t address = 0;  // in addresses_, while pending or accepted
    uint32_t address_size = 0;
    uint32_t authority = kNone;  // once accepted: the node of its authority, if any
    uint8_t parent_count = 0;
    bool admitted = false;
    State state = State::kPending;
  };
  struct Edge {
    uint32_t child;
    uint32_t next;
  };
  struct Verdict {
    State state;
    IDSet grants;
    IDSet revoked;
    std::optional<event::Grant> grant;  // an accepted grant's own terms
  };

  Ledger(const frame::ID& genesis, const event::Key& root) : genesis_(genesis), root_(root) {}

  uint32_t node(const frame::ID& id);
  bool accepted(uint32_t n) const {
    return nodes_[n].admitted && nodes_[n].state == State::kAccepted;
  }
  // The body of a held node, read from the source first when it is not
  // loaded; an empty event when that fails, the fault kept for Load.
  const event::Signed& body(uint32_t n) const;
  std::string_view address(uint32_t n) const {
    return std::string_view(addresses_).substr(nodes_[n].address, nodes_[n].address_size);
  }
  // Whether e is the event node n was admitted as: the same parents,
  // address and, once accepted, authority.
  bool matches(uint32_t n, const event::Signed& e) const;
  std::span<const uint32_t> parents(uint32_t n) const {
    return {parents_.data() + nodes_[n].parents, nodes_[n].parent_count};
  }
  void settle(uint32_t n);
  // The terms of the accepted grant at node n; null when n is not one.
  const event::Grant* grantOf(uint32_t n);
  // Non-const only to make the sets of an accepted event in sets_.
  Verdict evaluate(uint32_t n);
  // The accepted events in order, by node, brought up to date.
  const std::vector<uint32_t>& order() const;

  frame::ID genesis_;
  event::Key root_;
  IDTable table_;
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  std::vector<uint32_t> parents_;
  // Mutable, as a const view may read a body in from source_.
  mutable Bodies bodies_;
  std::shared_ptr<BodySource> source_;
  mutable Error fault_;    // the first body that failed to read, for Load to report
  std::string addresses_;  // the held events' addresses, back to back
  size_t held_ = 0;
  SetPool sets_;
  // The terms of accepted grants, decoded once, by node: as each is
  // accepted, or, in a restored ledger, when first asked for.
  std::unordered_map<uint32_t, event::Grant> grants_;
  std::vector<uint32_t> queue_;  // settle's, kept to spare an allocation per Add
  // The accepted events in order, by node, as order() last worked them out.
  // It stays right for them: an accepted event stays so, and its parents
  // were accepted before it.
  mutable std::vector<uint32_t> order_;
};

}  // namespace vesk::ledger

#endif  // VESK_LEDGER_LEDGER_H_
