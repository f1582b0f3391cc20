#include "platform/json.h"

#include <array>

// The library's header trips GCC 12's flow warnings in code we do not own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <simdjson.h>
#pragma GCC diagnostic pop

#include "base/utf8.h"

namespace vesk::json {

namespace {

Value Convert(simdjson::dom::element e) {
  Value v;
  switch (e.type()) {
    case simdjson::dom::element_type::NULL_VALUE:
      break;
    case simdjson::dom::element_type::BOOL:
      v.type = Value::Type::kBool;
      v.boolean = e.get_bool().value_unsafe();
      break;
    case simdjson::dom::element_type::INT64:
      v.type = Value::Type::kNumber;
      v.integer = true;
      v.i = e.get_int64().value_unsafe();
      v.d = static_cast<double>(v.i);
      break;
    case simdjson::dom::element_type::UINT64:
      v.type = Value::Type::kNumber;
      v.d = static_cast<double>(e.get_uint64().value_unsafe());
      break;
    case simdjson::dom::element_type::DOUBLE:
      v.type = Value::Type::kNumber;
      v.d = e.get_double().value_unsafe();
      break;
    case simdjson::dom::element_type::STRING:
      v.type = Value::Type::kString;
      v.text = std::string(e.get_string().value_unsafe());
      break;
    case simdjson::dom::element_type::ARRAY: {
      v.type = Value::Type::kArray;
      simdjson::dom::array arr = e.get_array().value_unsafe();
      v.items.reserve(arr.size());
      for (simdjson::dom::element item : arr) v.items.push_back(Convert(item));
      break;
    }
    case simdjson::dom::element_type::OBJECT: {
      v.type = Value::Type::kObject;
      simdjson::dom::object obj = e.get_object().value_unsafe();
      v.members.reserve(obj.size());
      for (simdjson::dom::key_value_pair kv : obj) {
        v.members.push_back(Member{std::string(kv.key), Convert(kv.value)});
      }
      break;
    }
  }
  return v;
}

// Simple case folding as a decoder of records does it: ASCII letters, and the
// two non-ASCII runes that fold onto ASCII (KELVIN SIGN, LONG S).
bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    utf8::Decoded ra = utf8::DecodeRune(a.substr(i));
    utf8::Decoded rb = utf8::DecodeRune(b.substr(j));
    auto fold = [](char32_t r) -> char32_t {
      if (r >= 'A' && r <= 'Z') return r + 32;
      if (r == 0x212A) return 'k';
      if (r == 0x17F) return 's';
      return r;
    };
    if (fold(ra.rune) != fold(rb.rune)) return false;
    i += ra.size;
    j += rb.size;
  }
  return i == a.size() && j == b.size();
}

Error WrongType(const Value& v, std::string_view key, std::string_view want) {
  return Errorf("json: cannot unmarshal %s into field %q of type %s", {TypeName(v), key, want});
}

}  // namespace

Result<Value> Parse(std::string_view doc) {
  // One parser per thread, kept so that its buffers are reused.
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  // An empty view may have no buffer at all (an empty file's bytes), and the
  // library copies from the pointer whatever the length.
  if (doc.empty()) doc = "";
  auto err = parser.parse(doc.data(), doc.size(), true).get(root);
  if (err) {
    return std::unexpected(Errorf("json: %s", {simdjson::error_message(err)}));
  }
  return Convert(root);
}

const Value* Find(const Value& object, std::string_view key) {
  const Value* exact = nullptr;
  const Value* folded = nullptr;
  for (const Member& m : object.members) {
    if (m.key == key) {
      exact = &m.value;
    } else if (!exact && EqualFold(m.key, key)) {
      folded = &m.value;
    }
  }
  return exact ? exact : folded;
}

std::string_view TypeName(const Value& v) {
  switch (v.type) {
    case Value::Type::kNull: return "null";
    case Value::Type::kBool: return "bool";
    case Value::Type::kNumber: return "number";
    case Value::Type::kString: return "string";
    case Value::Type::kArray: return "array";
    case Value::Type::kObject: return "object";
  }
  return "value";
}

Result<std::string> Text(const Value* v, std::string_view key) {
  if (!v || v->is_null()) return std::string();
  if (!v->is_string()) return std::unexpected(WrongType(*v, key, "string"));
  return v->text;
}

Result<int32_t> Int32(const Value* v, std::string_view key) {
  if (!v || v->is_null()) return 0;
  if (v->type != Value::Type::kNumber) return std::unexpected(WrongType(*v, key, "int32"));
  if (!v->integer || v->i < INT32_MIN || v->i > INT32_MAX) {
    return std::unexpected(
        Errorf("json: cannot unmarshal number into field %q of type int32", {key}));
  }
  return static_cast<int32_t>(v->i);
}

Result<std::vector<std::string>> TextList(const Value* v, std::string_view key) {
  std::vector<std::string> out;
  if (!v || v->is_null()) return out;
  if (v->type != Value::Type::kArray) return std::unexpected(WrongType(*v, key, "[]string"));
  out.reserve(v->items.size());
  for (const Value& item : v->items) {
    Result<std::string> t = Text(&item, key);
    if (!t) return std::unexpected(t.error());
    out.push_back(std::move(*t));
  }
  return out;
}

Error ObjectOrNull(const Value* v, std::string_view key) {
  if (!v || v->is_null() || v->is_object()) return {};
  return WrongType(*v, key, "object");
}

Result<std::string> ParseText(std::string_view doc) {
  Result<Value> v = Parse(doc);
  if (!v) return std::unexpected(v.error());
  if (!v->is_null() && !v->is_string()) {
    return std::unexpected(
        Errorf("json: cannot unmarshal %s into a value of type string", {TypeName(*v)}));
  }
  return std::move(v->text);
}

void AppendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Bytes written as they are; runs of them are copied at once.
  static constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = true;
    for (char c : {'"', '\\', '<', '>', '&'}) t[static_cast<unsigned char>(c)] = false;
    return t;
  }();
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    size_t run = i;
    while (run < s.size() && kPlain[static_cast<unsigned char>(s[run])]) ++run;
    out.append(s, i, run - i);
    i = run;
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    if (d.rune == utf8::kRuneError && d.size == 1) {
      out += "\\ufffd";
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  out += '"';
}

}  // namespace vesk::json
