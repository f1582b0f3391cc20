#include "base/hex.h"

#include "base/utf8.h"

namespace vesk {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Error InvalidByte(std::string_view s, size_t at) {
  // Name the character the way a reader sees it.
  utf8::Decoded d = utf8::DecodeRune(s.substr(at));
  std::string ch;
  utf8::AppendRune(ch, d.rune);
  return Errorf("encoding/hex: invalid byte: U+%04X %s",
                {static_cast<uint32_t>(d.rune), "'" + ch + "'"});
}

}  // namespace

void AppendHex(std::string& out, ByteView b) {
  size_t at = out.size();
  out.resize(at + 2 * b.size());
  char* p = out.data() + at;
  for (uint8_t v : b) {
    *p++ = kDigits[v >> 4];
    *p++ = kDigits[v & 15];
  }
}

std::string HexEncode(ByteView b) {
  std::string out;
  AppendHex(out, b);
  return out;
}

Error HexDecodeInto(std::string_view s, std::span<uint8_t> out) {
  size_t i = 0;
  for (; i + 1 < s.size(); i += 2) {
    int hi = Nibble(s[i]);
    if (hi < 0) return InvalidByte(s, i);
    int lo = Nibble(s[i + 1]);
    if (lo < 0) return InvalidByte(s, i + 1);
    if (i / 2 < out.size()) out[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
  }
  if (s.size() % 2 == 1) {
    if (Nibble(s[i]) < 0) return InvalidByte(s, i);
    return Error::New("encoding/hex: odd length hex string");
  }
  if (s.size() / 2 != out.size()) return Error::New("encoding/hex: wrong length");
  return {};
}

Result<Bytes> HexDecode(std::string_view s) {
  Bytes out(s.size() / 2);
  if (Error e = HexDecodeInto(s, out)) return std::unexpected(e);
  return out;
}

}  // namespace vesk
