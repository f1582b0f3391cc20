// The pieces of name validation that tests reach directly.
#ifndef VESK_EVENT_NAME_INTERNAL_H_
#define VESK_EVENT_NAME_INTERNAL_H_

#include <string_view>

#include "base/error.h"

namespace vesk::event::internal {

// True when the verb is exactly one of the four reserved verbs.
bool knownReserved(std::string_view verb);

// The UTF-8 fault of the whole text, else the first refused code point.
Error validText(std::string_view text);

// True when the code point is one that a name may not hold.
bool badRune(char32_t r);

}  // namespace vesk::event::internal

#endif  // VESK_EVENT_NAME_INTERNAL_H_
