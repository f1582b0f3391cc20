// JSON reading into a small tree, and the one string writer of the system.
//
// Reading is as lenient as the decoders of the programs this one talks to:
// invalid UTF-8 and unpaired surrogate escapes in a text read as U+FFFD, a
// number of any size is read (and refused only where a record reads it), and
// nesting goes 10000 deep. It follows the record rules of this program: one
// value per document, keys matched exactly first and then without regard to
// case (the last such member wins), null and absent read as empty, a value of
// the wrong type is an error, integers must fit 32 bits where a record says so.
#ifndef VESK_PLATFORM_JSON_H_
#define VESK_PLATFORM_JSON_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vesk::json {

struct Member;

struct Value {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  bool boolean = false;
  bool integer = false;  // kNumber: the literal is an integer that fits int64
  int64_t i = 0;
  double d = 0;
  std::string text;             // kString
  std::vector<Value> items;     // kArray
  std::vector<Member> members;  // kObject, in document order, duplicates kept

  bool is_null() const { return type == Type::kNull; }
  bool is_object() const { return type == Type::kObject; }
  bool is_string() const { return type == Type::kString; }
  bool is_true() const { return type == Type::kBool && boolean; }
};

struct Member {
  std::string key;
  Value value;
};

// Parses exactly one JSON value; white space around it is allowed.
Result<Value> Parse(std::string_view doc);

// The member of an object for a record key, or nullptr: an exact match first,
// else a match ignoring letter case; the last matching member wins.
const Value* Find(const Value& object, std::string_view key);

// The name of a value's type for messages ("number", "object", ...).
std::string_view TypeName(const Value& v);
std::string_view TypeName(Value::Type type);

// A record read without a tree, for documents whose size is not ours to
// choose: the document is checked whole, with the errors of Parse, and for
// each key (at most 16 bytes) the raw text of the member Find would pick is
// kept, "" when absent. It holds one byte per level of nesting besides.
struct Scanned {
  Value::Type type = Value::Type::kNull;  // of the document
  std::vector<std::string_view> raw;      // one per key, into the document
};
Result<Scanned> Scan(std::string_view doc, std::span<const std::string_view> keys);

// A raw value from Scan read as Text reads it.
Result<std::string> RawText(std::string_view raw, std::string_view key);

// A raw value from Scan read as TextList reads it, each text handed to each
// in order; the first element that is no text fails.
Error RawTextList(std::string_view raw, std::string_view key,
                  const std::function<void(std::string_view)>& each);

// A text field: absent or null reads as "", a string as itself, anything else
// fails naming the key.
Result<std::string> Text(const Value* v, std::string_view key);

// A signed 32-bit integer field: absent or null reads as 0.
Result<int32_t> Int32(const Value* v, std::string_view key);

// A list of texts: absent or null reads as empty; each element a text or null.
Result<std::vector<std::string>> TextList(const Value* v, std::string_view key);

// Fails unless v is absent, null or an object (the shape of a nested record).
Error ObjectOrNull(const Value* v, std::string_view key);

// Fails unless a whole document of this type is an object or null, the shape
// of a record; into names what it was read for: "json: cannot unmarshal array
// into <into>".
Error RecordOrNull(Value::Type doc, std::string_view into);

// Appends s as a JSON string: quotes, the required escapes, and < > & U+2028
// U+2029 as \u escapes; invalid UTF-8 becomes \ufffd.
void AppendString(std::string& out, std::string_view s);

}  // namespace vesk::json

#endif  // VESK_PLATFORM_JSON_H_
