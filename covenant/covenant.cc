/*
 * Decodes the payloads of share and unshare events from their field lists into typed values,
 * checking each field's size or form as it is met, and matches a covenant to a peer's key. Any
 * unknown tag fails the whole payload. A share must also name a subject and pass its reach check,
 * which runs only after every field has been read.
 */
#include "covenant/covenant.h"

#include <algorithm>

#include "event/name.h"

namespace vesk::covenant {

// std::ranges::equal compares lengths as well as bytes, so a peer key of any other size never
// matches.
bool Covenant::For(ByteView peer) const { return std::ranges::equal(peer, subject); }

Result<Share> DecodeShare(ByteView payload) {
  auto fields = frame::DecodeFields(payload);
  if (!fields) return std::unexpected(fields.error());
  Share s;
  bool has_subject = false;
  // Fields may come in any order. A tag that repeats is taken again, and its later value replaces
  // the earlier one.
  for (const frame::Field& f : *fields) {
    switch (f.tag) {
      case share_tag::kSubject:
        if (f.value.size() != s.subject.size()) {
          return std::unexpected(Errorf("%w: subject key size", {ErrBadPayload}));
        }
        std::ranges::copy(f.value, s.subject.begin());
        has_subject = true;
        break;
      case share_tag::kScope:
        // The scope is checked as an address before it is kept, so a bad scope fails the payload
        // rather than being stored.
        if (Error e = event::ValidAddress(AsText(f.value))) return std::unexpected(e);
        s.scope = AsText(f.value);
        break;
      case share_tag::kSealKey:
        if (f.value.size() != kSealKeySize) {
          return std::unexpected(Errorf("%w: seal key size", {ErrBadPayload}));
        }
        s.seal_to = f.value;
        break;
      case share_tag::kRoom: {
        auto room = roomFrom(f.value);
        if (!room) return std::unexpected(room.error());
        s.room = *room;
        break;
      }
      default:
        return std::unexpected(Errorf("%w: unknown field (tag=%d)", {ErrBadPayload, f.tag}));
    }
  }
  if (!has_subject) return std::unexpected(Errorf("%w: share without a subject", {ErrBadPayload}));
  // This runs only once all fields are read, because the reach judges the scope and the room
  // together.
  if (Error e = s.Reach().Check()) return std::unexpected(e);
  return s;
}

Result<frame::ID> DecodeUnshare(ByteView payload) {
  // The target's decoding is left to frame::DecodeTarget. These texts make its size,
  // missing-target and stray-tag failures read like those of DecodeShare, all under ErrBadPayload.
  return frame::DecodeTarget(payload, unshare_tag::kTarget,
                             {.stray = ErrBadPayload,
                              .stray_text = "%w: unknown field (tag=%d)",
                              .shape = ErrBadPayload,
                              .size_text = "%w: target size",
                              .missing_text = "%w: unshare without a target"});
}

}  // namespace vesk::covenant
