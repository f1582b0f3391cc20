// Test support: the plain walks of a covenant list that covenant::Index
// answers for, kept as the reference the index is checked against.
#ifndef VESK_TOOLS_TESTKIT_COVENANT_SCAN_H_
#define VESK_TOOLS_TESTKIT_COVENANT_SCAN_H_

#include <optional>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "covenant/covenant.h"
#include "frame/id.h"

namespace vesk::testkit {

// The first covenant, in list order, made for the peer whose reach covers
// the event; null when there is none.
const covenant::Covenant* DisclosesEvent(std::span<const covenant::Covenant> covenants,
                                         ByteView peer, const frame::ID& id,
                                         std::string_view address);

// The first covenant, in list order, that names a seal key of exactly 32
// bytes and whose reach covers the event; null when there is none.
const covenant::Covenant* SealsEvent(std::span<const covenant::Covenant> covenants,
                                     const frame::ID& id, std::string_view address);

}  // namespace vesk::testkit

#endif  // VESK_TOOLS_TESTKIT_COVENANT_SCAN_H_
