#include "platform/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <system_error>

#include "base/utf8.h"

namespace vesk::json {

namespace {

// Nesting deeper than this is refused, as the decoders this program's records
// come from refuse it.
constexpr size_t kMaxDepth = 10000;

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

Error WrongType(Value::Type type, std::string_view key, std::string_view want) {
  return Errorf("json: cannot unmarshal %s into field %q of type %s", {TypeName(type), key, want});
}

// A reader that keeps the nesting on a stack of its own, not the call stack,
// with the leniency of the record decoders on the other side: invalid UTF-8
// and unpaired surrogates in texts read as U+FFFD, and any number that is
// well-formed JSON is read, whatever its size.
class Reader {
 public:
  explicit Reader(std::string_view doc) : s_(doc) {}

  // The values nest in a tree of our own, filled without recursion so that
  // the depth of a document never bears on the depth of the call stack.
  Result<Value> Document() {
    Value root;
    std::vector<Value*> open;  // objects and arrays being filled, innermost last
    Value* slot = &root;       // where the next value goes
    skipSpace();
    while (true) {
      if (at_ == s_.size()) return std::unexpected(end());
      char c = s_[at_];
      if (c == '{' || c == '[') {
        if (open.size() == kMaxDepth)
          return std::unexpected(Error::New("json: exceeded max depth"));
        slot->type = c == '{' ? Value::Type::kObject : Value::Type::kArray;
        ++at_;
        skipSpace();
        if (!peek(c == '{' ? '}' : ']')) {
          open.push_back(slot);
          Result<Value*> next = element(*slot);
          if (!next) return std::unexpected(next.error());
          slot = *next;
          continue;
        }
      } else if (Error err = scalar(slot)) {
        return std::unexpected(err);
      }
      // A value is complete: close what ends here, then go on to the next
      // element, or finish.
      while (true) {
        skipSpace();
        if (open.empty()) {
          if (at_ < s_.size()) return std::unexpected(invalid("after top-level value"));
          return root;
        }
        Value& in = *open.back();
        bool object = in.type == Value::Type::kObject;
        if (at_ == s_.size()) return std::unexpected(end());
        if (peek(object ? '}' : ']')) {
          open.pop_back();
          continue;
        }
        if (s_[at_] != ',') {
          return std::unexpected(
              invalid(object ? "after object key:value pair" : "after array element"));
        }
        ++at_;
        skipSpace();
        Result<Value*> next = element(in);
        if (!next) return std::unexpected(next.error());
        slot = *next;
        break;
      }
    }
  }

  // The document checked whole as Document checks it, keeping for each key
  // the raw text of the member Find would pick.
  Result<Scanned> Scan(std::span<const std::string_view> keys) {
    Scanned out;
    out.raw.resize(keys.size());
    std::vector<bool> exact(keys.size());
    skipSpace();
    if (at_ == s_.size()) return std::unexpected(end());
    out.type = typeAt(s_[at_]);
    if (out.type != Value::Type::kObject) {
      if (Error err = skip(0)) return std::unexpected(err);
    } else {
      ++at_;
      skipSpace();
      std::string key;
      while (!peek('}')) {
        key.clear();
        if (Error err = memberKey(&key, kMaxKey)) return std::unexpected(err);
        size_t begin = at_;
        if (Error err = skip(1)) return std::unexpected(err);
        std::string_view raw = s_.substr(begin, at_ - begin);
        for (size_t i = 0; i < keys.size(); ++i) {
          if (key == keys[i]) {
            out.raw[i] = raw;
            exact[i] = true;
          } else if (!exact[i] && key.size() <= kMaxKey && EqualFold(key, keys[i])) {
            out.raw[i] = raw;
          }
        }
        skipSpace();
        if (at_ == s_.size()) return std::unexpected(end());
        if (s_[at_] == '}') continue;
        if (s_[at_] != ',') return std::unexpected(invalid("after object key:value pair"));
        ++at_;
        skipSpace();
        // A key must follow the comma, not the end of the object.
        if (at_ < s_.size() && s_[at_] == '}') {
          return std::unexpected(invalid("looking for beginning of object key string"));
        }
      }
    }
    skipSpace();
    if (at_ < s_.size()) return std::unexpected(invalid("after top-level value"));
    return out;
  }

  // The whole input, a checked value, as a text field.
  Result<std::string> Text(std::string_view key) {
    std::string out;
    if (s_.empty() || s_[0] == 'n') return out;
    if (s_[0] != '"') return std::unexpected(WrongType(typeAt(s_[0]), key, "string"));
    if (Error err = text(&out)) return std::unexpected(err);
    return out;
  }

  // The whole input, a checked value, as a list of texts.
  Error EachText(std::string_view key, const std::function<void(std::string_view)>& each) {
    if (s_.empty() || s_[0] == 'n') return {};
    if (s_[0] != '[') return WrongType(typeAt(s_[0]), key, "[]string");
    ++at_;
    skipSpace();
    if (peek(']')) return {};
    std::string item;
    do {
      skipSpace();
      item.clear();
      if (s_[at_] == '"') {
        if (Error err = text(&item)) return err;
      } else if (s_[at_] == 'n') {
        at_ += 4;
      } else {
        return WrongType(typeAt(s_[at_]), key, "string");
      }
      each(item);
      skipSpace();
    } while (peek(','));
    return {};
  }

 private:
  // Longer keys than this match no record key, even with case folded.
  static constexpr size_t kMaxKey = 64;

  // The type of the value that begins with c.
  static Value::Type typeAt(char c) {
    switch (c) {
      case '{':
        return Value::Type::kObject;
      case '[':
        return Value::Type::kArray;
      case '"':
        return Value::Type::kString;
      case 't':
      case 'f':
        return Value::Type::kBool;
      case 'n':
        return Value::Type::kNull;
      default:
        return Value::Type::kNumber;
    }
  }

  // Checks the value at at_ without keeping it, nested in depth containers:
  // the steps and errors of Document, with one byte per open container.
  Error skip(size_t depth) {
    std::string open;  // the closing bracket of each container being read
    while (true) {
      if (at_ == s_.size()) return end();
      char c = s_[at_];
      if (c == '{' || c == '[') {
        if (depth + open.size() == kMaxDepth) return Error::New("json: exceeded max depth");
        char close = c == '{' ? '}' : ']';
        ++at_;
        skipSpace();
        if (!peek(close)) {
          open += close;
          if (close == '}') {
            if (Error err = memberKey(nullptr)) return err;
          }
          continue;
        }
      } else if (Error err = scalar(nullptr)) {
        return err;
      }
      while (true) {
        skipSpace();
        if (open.empty()) return {};
        if (at_ == s_.size()) return end();
        if (peek(open.back())) {
          open.pop_back();
          continue;
        }
        bool object = open.back() == '}';
        if (s_[at_] != ',') {
          return invalid(object ? "after object key:value pair" : "after array element");
        }
        ++at_;
        skipSpace();
        if (object) {
          if (Error err = memberKey(nullptr)) return err;
        }
        break;
      }
    }
  }

  // The place of the next element of an object or array; for an object, its
  // key and colon are read first.
  Result<Value*> element(Value& in) {
    if (in.type == Value::Type::kArray) return &in.items.emplace_back();
    Member& m = in.members.emplace_back();
    if (Error err = memberKey(&m.key)) return std::unexpected(err);
    return &m.value;
  }

  // An object member's key and colon, the key kept in key when it is not
  // null, up to a little over cap bytes.
  Error memberKey(std::string* key, size_t cap = SIZE_MAX) {
    if (at_ == s_.size()) return end();
    if (s_[at_] != '"') return invalid("looking for beginning of object key string");
    if (Error err = text(key, cap)) return err;
    skipSpace();
    if (at_ == s_.size()) return end();
    if (s_[at_] != ':') return invalid("after object key");
    ++at_;
    skipSpace();
    return {};
  }

  // A value that holds no other: a text, a literal or a number, kept in v
  // unless it is null.
  Error scalar(Value* v) {
    Value ignored;
    Value& to = v ? *v : ignored;
    switch (s_[at_]) {
      case '"':
        to.type = Value::Type::kString;
        return text(v ? &v->text : nullptr);
      case 't':
        to.type = Value::Type::kBool;
        to.boolean = true;
        return literal("true");
      case 'f':
        to.type = Value::Type::kBool;
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number(to);
    }
  }

  // A text, s_[at_] being its opening quote, decoded into out unless it is
  // null; out stops growing once it holds more than cap bytes.
  Error text(std::string* out, size_t cap = SIZE_MAX) {
    std::string rune;  // one escape or invalid byte, decoded
    auto put = [&](std::string_view piece) {
      if (!out || out->size() > cap) return;
      size_t room = cap - out->size();
      out->append(piece.substr(0, room < piece.size() ? room + 1 : piece.size()));
    };
    ++at_;
    while (true) {
      size_t run = at_;
      while (run < s_.size() && plain(s_[run])) ++run;
      put(s_.substr(at_, run - at_));
      at_ = run;
      if (at_ == s_.size()) return end();
      unsigned char c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') {
        ++at_;
        return {};
      }
      if (c < 0x20) return invalid("in string literal");
      if (c == '\\') {
        rune.clear();
        if (Error err = escape(rune)) return err;
        put(rune);
        continue;
      }
      utf8::Decoded d = utf8::DecodeRune(s_.substr(at_));
      if (d.rune == utf8::kRuneError && d.size == 1) {
        rune.clear();
        utf8::AppendRune(rune, utf8::kRuneError);
        put(rune);
      } else {
        put(s_.substr(at_, d.size));
      }
      at_ += d.size;
    }
  }

  // One escape, s_[at_] being its backslash.
  Error escape(std::string& out) {
    ++at_;
    if (at_ == s_.size()) return end();
    char c = s_[at_];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        int r = hex4(at_ + 1);
        if (r < 0) return hex4Fault(at_ + 1);
        at_ += 5;
        char32_t rune = static_cast<char32_t>(r);
        if (rune >= 0xD800 && rune < 0xE000) {
          // A high surrogate joins a low one escaped right after it;
          // anything else reads as U+FFFD and the next escape stands alone.
          int low =
              at_ + 1 < s_.size() && s_[at_] == '\\' && s_[at_ + 1] == 'u' ? hex4(at_ + 2) : -1;
          if (rune < 0xDC00 && low >= 0xDC00 && low < 0xE000) {
            rune = 0x10000 + ((rune - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
            at_ += 6;
          } else {
            rune = utf8::kRuneError;
          }
        }
        utf8::AppendRune(out, rune);
        return {};
      }
      default:
        return invalid("in string escape code");
    }
    ++at_;
    return {};
  }

  // The value of four hexadecimal digits at i, or -1.
  int hex4(size_t i) const {
    if (i > s_.size() || s_.size() - i < 4) return -1;
    int r = 0;
    for (size_t k = i; k < i + 4; ++k) {
      int d = digit(s_[k]);
      if (d < 0) return -1;
      r = r * 16 + d;
    }
    return r;
  }

  Error hex4Fault(size_t i) {
    for (at_ = i; at_ < i + 4; ++at_) {
      if (at_ == s_.size()) return end();
      if (digit(s_[at_]) < 0) return invalid("in \\u hexadecimal character escape");
    }
    return {};
  }

  static int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // A number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  Error number(Value& v) {
    size_t begin = at_;
    bool integer = true;
    peek('-');
    if (at_ == s_.size()) return end();
    if (s_[at_] == '0') {
      ++at_;
    } else if (isDigit(s_[at_])) {
      digits();
    } else {
      return invalid(begin == at_ ? "looking for beginning of value" : "in numeric literal");
    }
    if (peek('.')) {
      integer = false;
      if (at_ == s_.size()) return end();
      if (!isDigit(s_[at_])) return invalid("after decimal point in numeric literal");
      digits();
    }
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      integer = false;
      ++at_;
      if (!peek('+')) peek('-');
      if (at_ == s_.size()) return end();
      if (!isDigit(s_[at_])) return invalid("in exponent of numeric literal");
      digits();
    }
    const char* first = s_.data() + begin;
    const char* last = s_.data() + at_;
    v.type = Value::Type::kNumber;
    if (integer) v.integer = std::from_chars(first, last, v.i).ec == std::errc();
    // Too large a magnitude reads as infinity, too small as zero: no record
    // reads a fraction, and an integer field refuses anything but an integer.
    if (std::from_chars(first, last, v.d).ec == std::errc::result_out_of_range) {
      v.d = *first == '-' ? -HUGE_VAL : HUGE_VAL;
    }
    return {};
  }

  Error literal(std::string_view word) {
    for (char c : word) {
      if (at_ == s_.size()) return end();
      if (s_[at_] != c)
        return invalid("in literal " + std::string(word) + " (expecting '" + c + "')");
      ++at_;
    }
    return {};
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  void digits() {
    while (at_ < s_.size() && isDigit(s_[at_])) ++at_;
  }

  static bool plain(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
  }

  bool peek(char c) {
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  void skipSpace() {
    while (at_ < s_.size() &&
           (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) {
      ++at_;
    }
  }

  Error end() const { return Error::New("json: unexpected end of JSON input"); }

  // The byte at at_ does not belong where it stands.
  Error invalid(std::string_view context) const {
    return Errorf("json: invalid character %s %s", {describe(s_[at_]), context});
  }

  static std::string describe(char c) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
    std::string q = Format("%q", {std::string(1, c)});
    return "'" + q.substr(1, q.size() - 2) + "'";
  }

  std::string_view s_;
  size_t at_ = 0;
};

}  // namespace

Result<Value> Parse(std::string_view doc) { return Reader(doc).Document(); }

Result<Scanned> Scan(std::string_view doc, std::span<const std::string_view> keys) {
  return Reader(doc).Scan(keys);
}

Result<std::string> RawText(std::string_view raw, std::string_view key) {
  return Reader(raw).Text(key);
}

Error RawTextList(std::string_view raw, std::string_view key,
                  const std::function<void(std::string_view)>& each) {
  return Reader(raw).EachText(key, each);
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

std::string_view TypeName(const Value& v) { return TypeName(v.type); }

std::string_view TypeName(Value::Type type) {
  switch (type) {
    case Value::Type::kNull:
      return "null";
    case Value::Type::kBool:
      return "bool";
    case Value::Type::kNumber:
      return "number";
    case Value::Type::kString:
      return "string";
    case Value::Type::kArray:
      return "array";
    case Value::Type::kObject:
      return "object";
  }
  return "value";
}

Result<std::string> Text(const Value* v, std::string_view key) {
  if (!v || v->is_null()) return std::string();
  if (!v->is_string()) return std::unexpected(WrongType(v->type, key, "string"));
  return v->text;
}

Result<int32_t> Int32(const Value* v, std::string_view key) {
  if (!v || v->is_null()) return 0;
  if (v->type != Value::Type::kNumber) return std::unexpected(WrongType(v->type, key, "int32"));
  if (!v->integer || v->i < INT32_MIN || v->i > INT32_MAX) {
    return std::unexpected(
        Errorf("json: cannot unmarshal number into field %q of type int32", {key}));
  }
  return static_cast<int32_t>(v->i);
}

Result<std::vector<std::string>> TextList(const Value* v, std::string_view key) {
  std::vector<std::string> out;
  if (!v || v->is_null()) return out;
  if (v->type != Value::Type::kArray) return std::unexpected(WrongType(v->type, key, "[]string"));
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
  return WrongType(v->type, key, "object");
}

Error RecordOrNull(Value::Type doc, std::string_view into) {
  if (doc == Value::Type::kNull || doc == Value::Type::kObject) return {};
  return Errorf("json: cannot unmarshal %s into %s", {TypeName(doc), into});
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
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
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
