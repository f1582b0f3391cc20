// The error values of the covenant records, compared by identity. Every fault
// of a share or unshare payload wraps ErrBadPayload, except a malformed field
// list and an invalid scope address, whose errors pass through unchanged.
#ifndef VESK_COVENANT_ERRORS_H_
#define VESK_COVENANT_ERRORS_H_

#include "base/error.h"

namespace vesk::covenant {

inline const Error ErrBadPayload = Error::New("covenant: bad payload");
inline const Error errScopeAndRoom =
    Errorf("%w: a covenant names a scope or one room, never both", {ErrBadPayload});
inline const Error errEmptyRoom = Errorf("%w: a room that names no event", {ErrBadPayload});

}  // namespace vesk::covenant

#endif  // VESK_COVENANT_ERRORS_H_
