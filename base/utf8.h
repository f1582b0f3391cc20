// UTF-8 decoding: one rune at a time, whole-text validation, and the trim of
// white space.
#ifndef VESK_BASE_UTF8_H_
#define VESK_BASE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;

struct Decoded {
  char32_t rune;  // kRuneError with size 1 for an invalid or truncated sequence
  size_t size;    // bytes consumed, at least 1 for a non-empty input
};

// Decodes the first rune of a non-empty text. Overlong forms, surrogates and
// values above U+10FFFF are invalid.
Decoded DecodeRune(std::string_view s);

// True when the whole text is well-formed UTF-8.
bool Valid(std::string_view s);

// s without the Unicode white space at either end; bytes that are not UTF-8
// are not white space.
std::string_view TrimSpace(std::string_view s);

// Appends the UTF-8 encoding of r.
void AppendRune(std::string& out, char32_t r);

}  // namespace vesk::utf8

#endif  // VESK_BASE_UTF8_H_
