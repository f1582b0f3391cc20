// Sealing a selection for its reader. One seal key serves the whole
// selection: the first that a covenant covering a selected event names, in
// the order of the selection. Without one, the selection crosses in the clear.
//
// The covenants given are the caller's live covenants for the peer (LiveFor);
// their subjects are not tested again.
#ifndef VESK_BUNDLE_SEALED_H_
#define VESK_BUNDLE_SEALED_H_

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "bundle/bundle.h"
#include "covenant/covenant.h"
#include "covenant/index.h"
#include "frame/id.h"
#include "ledger/ledger.h"
#include "seal/seal.h"

namespace vesk::bundle {

// The covenants that name a seal key of exactly 32 bytes, indexed in their
// order; points into covenants.
covenant::Index SealKeys(std::span<const covenant::Covenant> covenants);

// A copy of the seal key of the first covenant of seal_keys, the SealKeys of
// a list, whose reach covers the event; none when no covenant does.
std::optional<Bytes> ReadingKeyForEvent(const covenant::Index& seal_keys, const frame::ID& id,
                                        std::string_view address);

// The first answer of ReadingKeyForEvent over the selected events, in order.
std::optional<Bytes> ReadingKeyForSelection(const ledger::Ledger& ledger,
                                            std::span<const covenant::Covenant> covenants,
                                            const Selection& selection);

// The reader that a selection is sealed to: fails on an empty key, or with
// the error of seal::ReaderFrom.
Result<seal::Reader> SealReader(ByteView seal_key);

// The selected event id, or "bundle: %s is selected and not held" when the
// ledger does not hold it.
Result<const event::Signed*> Selected(const ledger::Ledger& ledger, const frame::ID& id);

}  // namespace vesk::bundle

#endif  // VESK_BUNDLE_SEALED_H_
