// The four error values of the event package, compared by identity.
#ifndef VESK_EVENT_ERRORS_H_
#define VESK_EVENT_ERRORS_H_

#include "base/error.h"

namespace vesk::event {

inline const Error ErrBadName = Error::New("event: bad name");
inline const Error ErrBadShape = Error::New("event: bad shape");
inline const Error ErrBadSignature = Error::New("event: signature does not verify");
inline const Error ErrUnexpectedField = Error::New("event: unknown field");

}  // namespace vesk::event

#endif  // VESK_EVENT_ERRORS_H_
