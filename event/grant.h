// Grants and revocations: the payloads of "vesk.grant" and "vesk.revoke"
// events, and the scope and verb tests that authority is judged by.
//
// Both payloads are field lists. A grant: 1 subject key (32 bytes), 2 scope
// (an address; absent is the whole ledger), 3 verb list (length-prefixed
// verbs, strictly ascending, at most 32; absent is every unreserved verb),
// 4 can-delegate (the byte 0x01, or absent). A revoke: 1 the non-zero ID of
// the revoked grant. Faults wrap ErrBadShape, ErrBadName or
// ErrUnexpectedField; frame errors pass through unchanged.
#ifndef VESK_EVENT_GRANT_H_
#define VESK_EVENT_GRANT_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "event/errors.h"
#include "frame/frame.h"
#include "frame/id.h"

namespace vesk::event {

// An Ed25519 public key: an author, a subject, a root or a peer.
using Key = std::array<uint8_t, 32>;

namespace grant_tag {
inline constexpr frame::Tag kSubject = 1;
inline constexpr frame::Tag kScope = 2;
inline constexpr frame::Tag kVerbs = 3;
inline constexpr frame::Tag kCanDelegate = 4;
}  // namespace grant_tag

namespace revoke_tag {
inline constexpr frame::Tag kTarget = 1;
}  // namespace revoke_tag

inline constexpr size_t kMaxGrantVerbs = 32;

struct Grant {
  Key subject{};
  std::string scope;               // empty: the whole ledger
  std::vector<std::string> verbs;  // empty: every verb that is not reserved
  bool can_delegate = false;

  // True when the scope covers the address and the verb is listed (or the
  // list is empty); never for a reserved verb, even one that is listed.
  bool Allows(std::string_view address, std::string_view verb) const;
};

Result<Grant> DecodeGrant(ByteView payload);

// The target of a revoke payload.
Result<frame::ID> DecodeRevoke(ByteView payload);

// The one scope rule: an empty scope covers every address; a scope covers
// itself and the addresses that continue it with "/".
bool ScopeCovers(std::string_view scope, std::string_view address);

// True when the inner scope lies within the outer one.
bool ScopeWithin(std::string_view inner, std::string_view outer);

// True when every right of the inner verb list is in the outer one. An empty
// list stands for every unreserved verb.
bool VerbsWithin(std::span<const std::string> inner, std::span<const std::string> outer);

}  // namespace vesk::event

#endif  // VESK_EVENT_GRANT_H_
