// A ledger's image: its state, with the bodies of only the events that
// admission may read again (pending events and grants), saved so that a later
// run can restore it instead of admitting every event again. The other bodies
// are put back, or left where they are and named by a place, to be read when
// first asked for. What holds the image vouches for it as its
// own earlier output; still, restoring checks every invariant the ledger
// relies on and refuses the whole image when one fails. The admission results
// it holds (states, sets, order) are believed as they are.
//
// Layout, integers little-endian (ledger/codec.h), IDs 32 bytes:
//   u32 version, ID genesis, ID root (the genesis author's key)
//   u32 nodes; nodes x ID: the ID table, by node
//   nodes x node (kNodeSize): u32 grants and revoked sets (set pool
//       numbers), body slot, first and last child edge, first parent,
//       address offset and size, authority node; u8 parent count,
//       admitted, state
//   u32 edges; edges x (u32 child node, u32 next edge): edge i belongs to
//       parent i, in parents' order
//   u32 parents; parents x u32 node
//   u32 slots handed out, u32 dropped; dropped x u32 slot
//   the set pool (SetPool::Save)
//   u32 address bytes; the admitted events' addresses, back to back
//   u32 kept; kept x (u32 node, u32 size, size bytes: the event's body)
//   u32 ordered; ordered x u32 node: every accepted event, in order
// Node numbers, slots and edges are kNone (0xffffffff) where there is none.
#ifndef VESK_LEDGER_IMAGE_H_
#define VESK_LEDGER_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "event/event.h"
#include "frame/id.h"
#include "ledger/codec.h"
#include "ledger/ledger.h"

namespace vesk::ledger {

// Writes the image of l to out.
void SaveImage(const Ledger& l, const ImageSink& out);

// A ledger restored from an image, waiting for the bodies of the events it
// had admitted.
class Restore {
 public:
  // The fixed sizes in the layout above.
  static constexpr size_t kNodeSize = 9 * 4 + 3;
  static constexpr size_t kEdgeSize = 2 * 4;
  static constexpr size_t kKeptSize = 2 * 4;  // before the body's bytes

  // None when image is not an image of this format.
  static std::optional<Restore> From(ByteView image);
  static std::optional<Restore> From(ImageIn& image);

  const frame::ID& Genesis() const { return l_.Genesis(); }

  // Whether the ledger had admitted id and it was not put back or claimed.
  bool Holds(const frame::ID& id) const;

  // Puts back the body of an event the ledger had admitted; one it had
  // rejected is only counted. False, changing nothing, for an event it had
  // not admitted or was given already, or that is not the one it admitted
  // (its parents, address or authority differ).
  [[nodiscard]] bool Put(event::Signed e);

  // Puts back the admitted event with that Handle by its place alone: its
  // body, unless the image kept it, is read from the source at place when
  // first asked for. False, changing nothing, as for Put.
  [[nodiscard]] bool Claim(uint32_t handle, uint32_t place);

  // The ledger, once every admitted event was put back or claimed; none
  // before, as when an object is gone since the image was made. Bodies
  // claimed are read from source. The terms of its grants are decoded as
  // admission asks for them.
  std::optional<Ledger> Finish(std::shared_ptr<BodySource> source = nullptr) &&;

 private:
  struct Parts;

  explicit Restore(Ledger l) : l_(std::move(l)) {}

  // Reads the image into l_ and parts, bounding every count by the bytes
  // left; false when it does not fit the layout.
  bool decode(ImageIn& in, Parts& parts);
  // Each checks what the ledger relies on of one part of the image: false
  // refuses it.
  bool nodesHold(const Parts& parts);
  bool edgesMatch() const;
  bool slotsAccount(Parts& parts);
  bool orderHolds() const;
  // Puts the kept bodies in their nodes' slots, each checked against its ID
  // and its node.
  bool putKept(Parts& parts);

  Ledger l_;
  std::vector<bool> put_;  // by node
  uint32_t missing_ = 0;   // admitted events not put back yet
};

}  // namespace vesk::ledger

#endif  // VESK_LEDGER_IMAGE_H_
