// Grant and revoke payloads. A decoded grant encodes back to the very payload
// it came from (the field list and the verb list are both canonical), and its
// terms are valid names that the scope and verb tests treat as within themselves.
#include <cstddef>
#include <cstdint>

#include "event/grant.h"
#include "event/name.h"
#include "fuzz/check.h"
#include "tools/testkit/testkit.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteView in(data, size);
  Bytes payload(in.begin(), in.end());

  if (Result<event::Grant> g = event::DecodeGrant(in)) {
    VESK_CHECK(testkit::GrantPayload(*g) == payload);
    VESK_CHECK(g->scope.empty() || event::ValidAddress(g->scope).ok());
    VESK_CHECK(g->verbs.size() <= event::kMaxGrantVerbs);
    for (size_t i = 0; i < g->verbs.size(); ++i) {
      VESK_CHECK(event::ValidVerb(g->verbs[i]).ok());
      VESK_CHECK(i == 0 || g->verbs[i - 1] < g->verbs[i]);
    }
    VESK_CHECK(event::ScopeWithin(g->scope, g->scope));
    VESK_CHECK(event::VerbsWithin(g->verbs, g->verbs));
  }

  if (Result<frame::ID> target = event::DecodeRevoke(in)) {
    VESK_CHECK(!target->IsZero());
    VESK_CHECK(testkit::RevokePayload(*target) == payload);
  }
  return 0;
}
