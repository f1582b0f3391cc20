// Addresses and verbs: the names people read, so only names that cannot look
// like something else are admitted.
//
// An address is 1 to 255 bytes of components joined by "/", each 1 to 64
// bytes, neither "." nor "..", without a leading or trailing space. A verb is
// 1 to 64 bytes without "/". Both are well-formed UTF-8 without control
// characters, combining marks, invisible or direction-changing characters,
// variation selectors, byte-order marks or tag characters. Verbs beginning
// with "vesk." are reserved; only the four below exist. Every fault wraps
// ErrBadName.
#ifndef VESK_EVENT_NAME_H_
#define VESK_EVENT_NAME_H_

#include <string_view>

#include "base/error.h"
#include "event/errors.h"

namespace vesk::event {

inline constexpr std::string_view kCoreAddress = "vesk";
inline constexpr std::string_view kGenesisVerb = "vesk.genesis";
inline constexpr std::string_view kGrantVerb = "vesk.grant";
inline constexpr std::string_view kRevokeVerb = "vesk.revoke";
inline constexpr std::string_view kMergeVerb = "vesk.merge";

// No error when text is a valid address, else the first fault found.
Error ValidAddress(std::string_view text);

// No error when text is a valid verb, else the first fault found.
Error ValidVerb(std::string_view text);

// True when the verb's first five bytes are "vesk.".
bool IsReserved(std::string_view verb);

}  // namespace vesk::event

#endif  // VESK_EVENT_NAME_H_
