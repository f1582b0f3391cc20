// The bodies that a ledger restored from the object cache left in the
// carrier: each is read from the object file at its place in the listing,
// named by its key alone (16 bytes, not the name's 50 and more), which must
// still open under its name; the ledger then checks that the bytes
// are the very event it admitted before, so they are not verified again.
#ifndef VESK_CMD_VESK_COURIER_OBJECT_BODIES_H_
#define VESK_CMD_VESK_COURIER_OBJECT_BODIES_H_

#include <vector>

#include "carrier/carrier.h"
#include "carrier/keys.h"
#include "ledger/ledger.h"

namespace vesk::cmd {

class ObjectBodies : public ledger::BodySource {
 public:
  // Reads owner's objects by the keys of their names, a place each, on as
  // many workers. owner must outlive the ledger that reads through this.
  ObjectBodies(const carrier::Carrier& owner, std::vector<carrier::ObjectKey> places,
               unsigned workers)
      : owner_(owner), places_(std::move(places)), workers_(workers) {}

  // The first fault in the order of wants: the object's read error, or a
  // place outside the listing.
  Error Load(std::span<const Want> wants) override;

 private:
  const carrier::Carrier& owner_;
  std::vector<carrier::ObjectKey> places_;
  unsigned workers_;
};

}  // namespace vesk::cmd

#endif  // VESK_CMD_VESK_COURIER_OBJECT_BODIES_H_
