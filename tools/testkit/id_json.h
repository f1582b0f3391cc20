// Test support: the JSON form of an ID, the 64 digits in double quotes, read
// back from one JSON string. The product writes IDs inside its own records
// and never reads or writes one alone.
#ifndef VESK_TOOLS_TESTKIT_ID_JSON_H_
#define VESK_TOOLS_TESTKIT_ID_JSON_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "frame/id.h"

namespace vesk::testkit {

std::string MarshalJSON(const frame::ID& id);

// Reads one JSON string (null reads as "") into id; on any failure id is
// unchanged and the error is the JSON reader's or ParseID's.
Error UnmarshalJSON(std::string_view data, frame::ID& id);

}  // namespace vesk::testkit

#endif  // VESK_TOOLS_TESTKIT_ID_JSON_H_
