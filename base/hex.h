// Hexadecimal: written in lowercase, read in either case.
#ifndef VESK_BASE_HEX_H_
#define VESK_BASE_HEX_H_

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"

namespace vesk {

std::string HexEncode(ByteView b);

// Appends the lowercase hexadecimal of b to out.
void AppendHex(std::string& out, ByteView b);

// Decodes pairs of digits, high digit first. The first character that is no
// digit is named in the error; an odd length is an error of its own.
Result<Bytes> HexDecode(std::string_view s);

// Decodes exactly out.size() bytes from 2*out.size() digits.
Error HexDecodeInto(std::string_view s, std::span<uint8_t> out);

}  // namespace vesk

#endif  // VESK_BASE_HEX_H_
