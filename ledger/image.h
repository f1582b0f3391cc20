// A ledger's image: its state, all but the bodies of its events, saved so
// that a later run can restore it and put the bodies back instead of
// admitting every event again. What holds the image vouches for it as its
// own earlier output: loading checks its shape, not the truth of what it says.
#ifndef VESK_LEDGER_IMAGE_H_
#define VESK_LEDGER_IMAGE_H_

#include <cstdint>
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

  // Puts back the body of an event the ledger had admitted; one it had
  // rejected is only counted. False, changing nothing, for an event it had
  // not admitted or was given already.
  bool Put(event::Signed e);

  // The ledger, once every admitted event was put back; none before. The
  // terms of its grants are decoded as admission asks for them.
  std::optional<Ledger> Finish() &&;

 private:
  explicit Restore(Ledger l) : l_(std::move(l)) {}

  Ledger l_;
  std::vector<bool> put_;  // by node
  uint32_t missing_ = 0;   // admitted events not put back yet
};

}  // namespace vesk::ledger

#endif  // VESK_LEDGER_IMAGE_H_
