// The carrier package's fixed errors, compared by identity with Is.
#ifndef VESK_CARRIER_ERRORS_H_
#define VESK_CARRIER_ERRORS_H_

#include "base/error.h"

namespace vesk::carrier {

inline const Error ErrNotFound = Error::New("carrier: not found");
inline const Error ErrOverLimit = Error::New("carrier: over limit");
inline const Error ErrCorrupt = Error::New("carrier: corrupt object");
inline const Error ErrNotCarrier = Error::New("carrier: not a Vesk carrier");
inline const Error ErrWrongPassphrase =
    Error::New("carrier: wrong passphrase or tampered descriptor");
// A carrier used after Close.
inline const Error ErrClosed = Error::New("carrier: closed");

}  // namespace vesk::carrier

#endif  // VESK_CARRIER_ERRORS_H_
