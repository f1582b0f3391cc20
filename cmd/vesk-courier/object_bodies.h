// The bodies that a ledger restored from the object cache left in the
// carrier: each is read from the object file at its place in the listing,
// which must still open under its name; the ledger then checks that the bytes
// are the very event it admitted before, so they are not verified again.
#ifndef VESK_CMD_VESK_COURIER_OBJECT_BODIES_H_
#define VESK_CMD_VESK_COURIER_OBJECT_BODIES_H_

#include <memory>
#include <string>
#include <vector>

#include "carrier/carrier.h"
#include "ledger/ledger.h"

namespace vesk::cmd {

class ObjectBodies : public ledger::BodySource {
 public:
  // Reads owner's objects at names, on as many workers. owner must outlive
  // the ledger that reads through this.
  ObjectBodies(const carrier::Carrier& owner, std::shared_ptr<const std::vector<std::string>> names,
               unsigned workers)
      : owner_(owner), names_(std::move(names)), workers_(workers) {}

  // The first fault in the order of wants: the object's read error, or a
  // place outside the listing.
  Error Load(std::span<const Want> wants) override;

 private:
  const carrier::Carrier& owner_;
  std::shared_ptr<const std::vector<std::string>> names_;
  unsigned workers_;
};

}  // namespace vesk::cmd

#endif  // VESK_CMD_VESK_COURIER_OBJECT_BODIES_H_
