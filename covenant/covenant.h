// Covenant records: what of a ledger may be disclosed to one peer.
//
// A share is a "peer.share" event whose payload is a field list: 1 the peer's
// Ed25519 key (32 bytes, required), 2 a scope (an address), 3 the seal key to
// seal crossing events to (32 bytes), 4 a room (a non-zero event ID); a scope
// or a room, never both. An unshare ("peer.unshare") withdraws a share: its
// payload is 1 the share event's non-zero ID. Which shares are live is decided
// by the ledger's covenant events, not here.
#ifndef VESK_COVENANT_COVENANT_H_
#define VESK_COVENANT_COVENANT_H_

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "covenant/errors.h"
#include "covenant/reach.h"
#include "event/grant.h"
#include "frame/frame.h"
#include "frame/id.h"

namespace vesk::covenant {

inline constexpr std::string_view kPeerAddress = "peer";
inline constexpr std::string_view kShareVerb = "peer.share";
inline constexpr std::string_view kUnshareVerb = "peer.unshare";
inline constexpr size_t kSealKeySize = 32;

namespace share_tag {
inline constexpr frame::Tag kSubject = 1;
inline constexpr frame::Tag kScope = 2;
inline constexpr frame::Tag kSealKey = 3;
inline constexpr frame::Tag kRoom = 4;
}  // namespace share_tag

namespace unshare_tag {
inline constexpr frame::Tag kTarget = 1;
}  // namespace unshare_tag

// A decoded share payload.
struct Share {
  event::Key subject{};
  std::string scope;  // empty when absent
  Bytes seal_to;      // empty when absent, else 32 bytes
  frame::ID room;     // zero when absent

  covenant::Reach Reach() const { return {scope, room}; }
};

// A live share as the system uses it: the share event's ID and its terms.
struct Covenant {
  frame::ID id;
  event::Key subject{};
  std::string scope;
  Bytes seal_to;
  frame::ID room;

  covenant::Reach Reach() const { return {scope, room}; }

  // True when peer is the subject key, byte for byte.
  bool For(ByteView peer) const;

  // Whether the covenant lets an event at the address cross judged by the
  // address alone: its scope's verdict. A room covenant names one event, not
  // an address, so it covers none.
  bool Covers(std::string_view address) const { return Reach().CoversAddress(address); }
};

Result<Share> DecodeShare(ByteView payload);

// The target of an unshare payload, never zero.
Result<frame::ID> DecodeUnshare(ByteView payload);

}  // namespace vesk::covenant

#endif  // VESK_COVENANT_COVENANT_H_
