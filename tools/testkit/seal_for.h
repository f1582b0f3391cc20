// Test support: a selection sealed whole, for tests and benchmarks that look
// at the boxes bundle::SealEach hands out one at a time.
#ifndef VESK_TOOLS_TESTKIT_SEAL_FOR_H_
#define VESK_TOOLS_TESTKIT_SEAL_FOR_H_

#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "bundle/bundle.h"
#include "ledger/ledger.h"
#include "seal/seal.h"

namespace vesk::testkit {

// The boxes of bundle::SealEach in order, the n-th for the n-th selected ID;
// its first fault instead, and then nothing.
Result<std::vector<seal::Sealed>> SealFor(const ledger::Ledger& ledger,
                                          const bundle::Selection& selection, ByteView seal_key);

}  // namespace vesk::testkit

#endif  // VESK_TOOLS_TESTKIT_SEAL_FOR_H_
