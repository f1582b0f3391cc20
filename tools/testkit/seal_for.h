// Test support: a selection sealed whole, for tests and benchmarks that look
// at the boxes the bundle command writes one at a time.
#ifndef VESK_TOOLS_TESTKIT_SEAL_FOR_H_
#define VESK_TOOLS_TESTKIT_SEAL_FOR_H_

#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "bundle/bundle.h"
#include "ledger/ledger.h"
#include "seal/seal.h"

namespace vesk::testkit {

// Each selected event's frame sealed to the key, bound to its ID; the n-th
// box belongs to the n-th selected ID. Fails as bundle::SealReader and
// bundle::Selected do, or on a failure to seal; then nothing is returned.
Result<std::vector<seal::Sealed>> SealFor(const ledger::Ledger& ledger,
                                          const bundle::Selection& selection, ByteView seal_key);

}  // namespace vesk::testkit

#endif  // VESK_TOOLS_TESTKIT_SEAL_FOR_H_
