// Sealing a selection for its reader. One seal key serves the whole
// selection: the first that a covenant covering a selected event names, in
// the order of the selection. Without one, the selection crosses in the clear.
//
// The covenants given are the caller's live covenants for the peer (LiveFor);
// their subjects are not tested again.
#ifndef VESK_BUNDLE_SEALED_H_
#define VESK_BUNDLE_SEALED_H_

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "bundle/bundle.h"
#include "covenant/covenant.h"
#include "frame/id.h"
#include "ledger/ledger.h"
#include "seal/seal.h"

namespace vesk::bundle {

// A copy of the seal key of the first covenant that names one of exactly 32
// bytes and whose reach covers the event; none when no covenant does.
std::optional<Bytes> ReadingKeyForEvent(std::span<const covenant::Covenant> covenants,
                                        const frame::ID& id, std::string_view address);

// The first answer of ReadingKeyForEvent over the selected events, in order.
std::optional<Bytes> ReadingKeyForSelection(const ledger::Ledger& ledger,
                                            std::span<const covenant::Covenant> covenants,
                                            const Selection& selection);

// Each selected event's frame sealed to the key, bound to its ID, one event
// at a time, so that a caller can write each box out as it is made instead
// of holding them all: emit gets the selected events in order, each with its
// box, and its first error ends the walk and is returned. An empty key, a key
// that seal::ReaderFrom refuses, a selected ID the ledger does not hold, or a
// failure to seal end it the same way.
using SealedVisitor = std::function<Error(const event::Signed& event, seal::Sealed box)>;
Error SealEach(const ledger::Ledger& ledger, const Selection& selection, ByteView seal_key,
               const SealedVisitor& emit);

}  // namespace vesk::bundle

#endif  // VESK_BUNDLE_SEALED_H_
