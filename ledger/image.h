// A ledger's image: its state, with the bodies of only the events that
// admission may read again (pending events and grants), saved so that a later
// run can restore it instead of admitting every event again. The other bodies
// are put back, or left where they are and named by a place, to be read when
// first asked for. What holds the image vouches for it as its
// own earlier output: loading checks its shape, not the truth of what it says.
#ifndef VESK_LEDGER_IMAGE_H_
#define VESK_LEDGER_IMAGE_H_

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
  // None when image is not an image of this format.
  static std::optional<Restore> From(ByteView image);
  static std::optional<Restore> From(ImageIn& image);

  const frame::ID& Genesis() const { return l_.Genesis(); }

  // Whether the ledger had admitted id and it was not put back or claimed.
  bool Holds(const frame::ID& id) const;

  // Puts back the body of an event the ledger had admitted; one it had
  // rejected is only counted. False, changing nothing, for an event it had
  // not admitted or was given already, or whose parents are not the ones it
  // was admitted with.
  bool Put(event::Signed e);

  // Puts back the admitted event with that Handle by its place alone: its
  // body, unless the image kept it, is read from the source at place when
  // first asked for. False, changing nothing, as for Put.
  bool Claim(uint32_t handle, uint32_t place);

  // The ledger, once every admitted event was put back or claimed; none
  // before. Bodies claimed are read from source. The terms of its grants are
  // decoded as admission asks for them.
  std::optional<Ledger> Finish(std::shared_ptr<BodySource> source = nullptr) &&;

 private:
  explicit Restore(Ledger l) : l_(std::move(l)) {}

  Ledger l_;
  std::vector<bool> put_;  // by node
  uint32_t missing_ = 0;   // admitted events not put back yet
};

}  // namespace vesk::ledger

#endif  // VESK_LEDGER_IMAGE_H_
