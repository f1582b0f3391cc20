// Event parsing: frames from carriers and bundles. Whatever parses must be
// canonical, well-shaped and consistent with its own frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "event/event.h"
#include "frame/frame.h"
#include "fuzz/check.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteView in(data, size);
  Result<event::Signed> s = event::Parse(in);
  if (!s) {
    const Error& err = s.error();
    VESK_CHECK(!err.Message().empty());
    // Either the frame was malformed, or one of the event's own faults, or a
    // grant or revoke payload whose field list is malformed.
    bool event_fault = Is(err, event::ErrBadShape) || Is(err, event::ErrBadName) ||
                       Is(err, event::ErrUnexpectedField) || Is(err, event::ErrBadSignature);
    bool field_fault = Is(err, frame::ErrTruncatedField) || Is(err, frame::ErrEmptyField) ||
                       Is(err, frame::ErrNotAscending) || Is(err, frame::ErrTooManyFields) ||
                       Is(err, frame::ErrFrameOverLimit);
    VESK_CHECK(!frame::Parse(in) || event_fault || field_fault);
    return 0;
  }
  const event::Signed& e = *s;
  VESK_CHECK(std::ranges::equal(s->raw(), in));
  VESK_CHECK(s->id() == frame::Hash(in));
  VESK_CHECK(event::ValidAddress(e.address()).ok() && event::ValidVerb(e.verb()).ok());
  VESK_CHECK(e.payload().size() <= event::kMaxPayload);
  VESK_CHECK(e.parents().size() <= event::kMaxParents);
  for (size_t i = 1; i < e.parents().size(); ++i) VESK_CHECK(e.parents()[i - 1] < e.parents()[i]);
  VESK_CHECK(e.attest().size() <= event::kMaxAttest);
  VESK_CHECK(s->IsGenesis() == !e.carrier());
  VESK_CHECK(s->IsGenesis() == e.parents().empty());
  VESK_CHECK(event::IsReserved(e.verb()) == (e.address() == event::kCoreAddress));
  if (e.verb() == event::kGrantVerb) VESK_CHECK(event::DecodeGrant(e.payload()).has_value());
  if (e.verb() == event::kRevokeVerb) VESK_CHECK(event::DecodeRevoke(e.payload()).has_value());
  return 0;
}
