// Reach: what a covenant lets cross to its peer. Either a scope of addresses
// (empty: every address) or one room, the single event whose ID it names;
// never both.
#ifndef VESK_COVENANT_REACH_H_
#define VESK_COVENANT_REACH_H_

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "covenant/errors.h"
#include "frame/id.h"

namespace vesk::covenant {

struct Reach {
  std::string scope;
  frame::ID room;  // zero: not a room reach

  bool IsRoom() const { return !room.IsZero(); }

  // errScopeAndRoom for a room with a scope, else the verdict of
  // event::ValidAddress on a non-empty scope.
  Error Check() const;

  // Whether the scope lets an event at the address cross; a room reach covers
  // no address.
  bool CoversAddress(std::string_view address) const;

  // Whether the event crosses: a room reach covers exactly the room event,
  // neither its ancestors nor its descendants.
  bool Covers(const frame::ID& id, std::string_view address) const;
};

// The room ID of a share's room field: 32 bytes, not all zero.
Result<frame::ID> roomFrom(ByteView value);

}  // namespace vesk::covenant

#endif  // VESK_COVENANT_REACH_H_
