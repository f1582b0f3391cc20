#include "base/hex.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "base/quote.h"
#include "base/utf8.h"

namespace vesk {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// The value of each hexadecimal digit, -1 for every other byte.
constexpr std::array<int8_t, 256> kNibbles = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<int8_t>(c);
  for (int c = 0; c < 6; ++c) {
    t['a' + c] = static_cast<int8_t>(10 + c);
    t['A' + c] = static_cast<int8_t>(10 + c);
  }
  return t;
}();

int Nibble(char c) { return kNibbles[static_cast<unsigned char>(c)]; }

Error InvalidByte(std::string_view s, size_t at) {
  // Name the character as a reader sees it, showing it only when it prints so
  // that the message stays one clean line; a byte that is no UTF-8 by value.
  utf8::Decoded d = utf8::DecodeRune(s.substr(at));
  if (d.rune == utf8::kRuneError && d.size == 1) {
    return Errorf("encoding/hex: invalid byte: 0x%02x", {static_cast<uint8_t>(s[at])});
  }
  if (!IsPrint(d.rune)) {
    return Errorf("encoding/hex: invalid byte: U+%04X", {static_cast<uint32_t>(d.rune)});
  }
  return Errorf("encoding/hex: invalid byte: U+%04X '%s'",
                {static_cast<uint32_t>(d.rune), s.substr(at, d.size)});
}

}  // namespace

void AppendHex(std::string& out, ByteView b) {
  // The two digits of every byte value, so that a byte costs one lookup.
  static constexpr std::array<std::array<char, 2>, 256> kPairs = [] {
    std::array<std::array<char, 2>, 256> t{};
    for (size_t v = 0; v < t.size(); ++v) t[v] = {kDigits[v >> 4], kDigits[v & 15]};
    return t;
  }();
  size_t at = out.size();
  out.resize(at + 2 * b.size());
  char* p = out.data() + at;
  for (uint8_t v : b) {
    std::memcpy(p, kPairs[v].data(), 2);
    p += 2;
  }
}

std::string HexEncode(ByteView b) {
  std::string out;
  AppendHex(out, b);
  return out;
}

Error HexDecodeInto(std::string_view s, std::span<uint8_t> out) {
  // The digits that fill out, in one pass; the rest are only checked.
  size_t n = std::min(s.size() / 2, out.size());
  for (size_t i = 0; i < n; ++i) {
    int hi = Nibble(s[2 * i]);
    int lo = Nibble(s[2 * i + 1]);
    if ((hi | lo) < 0) return InvalidByte(s, hi < 0 ? 2 * i : 2 * i + 1);
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  size_t i = 2 * n;
  for (; i + 1 < s.size(); i += 2) {
    if (Nibble(s[i]) < 0) return InvalidByte(s, i);
    if (Nibble(s[i + 1]) < 0) return InvalidByte(s, i + 1);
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
