/*
 * Judges a reach: a room matches by event ID alone, a scope matches by address through
 * event::ScopeCovers, and roomFrom reads a room field into a non-zero ID.
 */
#include "covenant/reach.h"

#include "event/grant.h"
#include "event/name.h"

namespace vesk::covenant {

Error Reach::Check() const {
  // Tested first, so a scope beside a room reports errScopeAndRoom rather than a scope fault.
  if (IsRoom() && !scope.empty()) return errScopeAndRoom;
  if (!scope.empty()) return event::ValidAddress(scope);
  return {};
}

bool Reach::CoversAddress(std::string_view address) const {
  return !IsRoom() && event::ScopeCovers(scope, address);
}

bool Reach::Covers(const frame::ID& id, std::string_view address) const {
  if (IsRoom()) return id == room;
  return CoversAddress(address);
}

Result<frame::ID> roomFrom(ByteView value) {
  if (value.size() != frame::ID::kSize) {
    return std::unexpected(Errorf("%w: room size", {ErrBadPayload}));
  }
  frame::ID room = frame::ID::FromBytes(value);
  if (room.IsZero()) return std::unexpected(errEmptyRoom);
  return room;
}

}  // namespace vesk::covenant
