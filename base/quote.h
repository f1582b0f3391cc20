// Quote: a text in double quotes with escapes, the form of "%q" in messages.
//
// Printable runes (letters, marks, numbers, punctuation, symbols and the
// ASCII space, by the Unicode tables of utf8proc) stand as they are;
// \a \b \f \n \r \t \v \\ \" are escaped by name, other runes as \xNN, \uNNNN
// or \UNNNNNNNN, and each byte of invalid UTF-8 as \xNN.
#ifndef VESK_BASE_QUOTE_H_
#define VESK_BASE_QUOTE_H_

#include <string>
#include <string_view>

namespace vesk {

std::string Quote(std::string_view s);

// True for the runes that Quote leaves as they are.
bool IsPrint(char32_t r);

}  // namespace vesk

#endif  // VESK_BASE_QUOTE_H_
