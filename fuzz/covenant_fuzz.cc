// Share and unshare payloads. A decoded share encodes back to the very
// payload it came from, names a scope or a room but never both, and its
// faults are the covenant's own or those of the field list and the address.
#include <cstddef>
#include <cstdint>

#include "covenant/covenant.h"
#include "event/name.h"
#include "fuzz/check.h"
#include "tools/testkit/testkit.h"

using namespace vesk;

namespace {

bool Known(const Error& err) {
  return Is(err, covenant::ErrBadPayload) || Is(err, event::ErrBadName) ||
         Is(err, frame::ErrTruncatedField) || Is(err, frame::ErrEmptyField) ||
         Is(err, frame::ErrNotAscending) || Is(err, frame::ErrTooManyFields) ||
         Is(err, frame::ErrFrameOverLimit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteView in(data, size);
  Bytes payload(in.begin(), in.end());

  if (Result<covenant::Share> s = covenant::DecodeShare(in)) {
    VESK_CHECK(testkit::SharePayload(*s) == payload);
    VESK_CHECK(s->scope.empty() || !s->Reach().IsRoom());
    VESK_CHECK(s->Reach().Check().ok());
    VESK_CHECK(s->seal_to.empty() || s->seal_to.size() == covenant::kSealKeySize);
    if (s->Reach().IsRoom()) {
      VESK_CHECK(s->Reach().Covers(s->room, "any") && !s->Reach().CoversAddress("any"));
    }
  } else {
    VESK_CHECK(Known(s.error()));
  }

  if (Result<frame::ID> target = covenant::DecodeUnshare(in)) {
    VESK_CHECK(!target->IsZero());
    VESK_CHECK(testkit::UnsharePayload(*target) == payload);
  } else {
    VESK_CHECK(Known(target.error()));
  }
  return 0;
}
