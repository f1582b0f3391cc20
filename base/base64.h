// Standard base64 (RFC 4648 section 4) with "=" padding.
#ifndef VESK_BASE_BASE64_H_
#define VESK_BASE_BASE64_H_

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"

namespace vesk {

std::string Base64Encode(ByteView b);

// Decodes padded standard base64, skipping carriage returns and line feeds.
// Missing padding or any other character is an error naming its offset.
Result<Bytes> Base64Decode(std::string_view s);

}  // namespace vesk

#endif  // VESK_BASE_BASE64_H_
