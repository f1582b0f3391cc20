#include "cmd/vesk-courier/records.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/json.h"

namespace vesk::cmd {

namespace {

void Key(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

void TextMember(std::string& out, std::string_view key, std::string_view value) {
  Key(out, key);
  json::AppendString(out, value);
}

void OptionalMember(std::string& out, std::string_view key, std::string_view value) {
  if (value.empty()) return;
  out += ',';
  TextMember(out, key, value);
}

void ListMember(std::string& out, std::string_view key, const std::vector<std::string>& list) {
  out += ',';
  Key(out, key);
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    json::AppendString(out, list[i]);
  }
  out += ']';
}

// The document as a record: an object, or null for one with every field empty.
Result<json::Value> Record(std::string_view text, std::string_view into) {
  Result<json::Value> v = json::Parse(text);
  if (!v) return v;
  if (Error e = json::RecordOrNull(*v, into)) return std::unexpected(e);
  return v;
}

Error ReadText(const json::Value& record, std::string_view key, std::string& out) {
  Result<std::string> t = json::Text(json::Find(record, key), key);
  if (!t) return t.error();
  out = std::move(*t);
  return {};
}

// True when every byte of s is printable ASCII other than a backslash: such a
// text needs no decoding. Eight bytes at a time, as the texts are long hex.
bool plainBytes(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  // Bytes of x below n (n <= 0x80) show as high bits; exact for whether any is.
  auto below = [](uint64_t x, uint64_t n) { return (x - kOnes * n) & ~x; };
  auto equal = [&](uint64_t x, uint8_t c) { return below(x ^ (kOnes * c), 1); };
  uint64_t bad = 0;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    bad |= x | below(x, 0x20) | equal(x, 0x7f) | equal(x, '\\');
  }
  for (; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c >= 0x7f || c == '\\') return false;
  }
  return (bad & kHigh) == 0;
}

// A scan of the records in the shape our own writers give them: compact, keys
// in the written order, each text of printable ASCII without quote or
// backslash, so that it reads as its own bytes. It accepts nothing that the
// JSON reader would read otherwise; every other text goes to that reader,
// which alone decides what it means or how it fails. A bundle of 100,000
// events has a header of 6.7 MB, which the reader would turn into a tree.
class Plain {
 public:
  explicit Plain(std::string_view s) : s_(s) {}

  bool Eat(std::string_view token) {
    if (!s_.starts_with(token)) return false;
    s_.remove_prefix(token.size());
    return true;
  }

  bool Text(std::string& out) {
    if (!Eat("\"")) return false;
    size_t n = s_.find('"');
    if (n == std::string_view::npos || !plainBytes(s_.substr(0, n))) return false;
    out.assign(s_.substr(0, n));
    s_.remove_prefix(n + 1);
    return true;
  }

  // The optional member written as ,"key":"text".
  bool Optional(std::string_view comma_key, std::string& out) {
    return !Eat(comma_key) || Text(out);
  }

  bool End() { return Eat("}") && s_.empty(); }

 private:
  std::string_view s_;
};

std::optional<Have> plainHave(std::string_view text, Ids ids) {
  Plain p(text);
  Have h;
  if (!p.Eat(R"({"kind":)") || !p.Text(h.kind) || !p.Eat(R"(,"ledger":)") || !p.Text(h.ledger) ||
      !p.Optional(R"(,"after":)", h.after) || !p.Optional(R"(,"scope":)", h.scope) ||
      !p.Eat(R"(,"ids":[)")) {
    return std::nullopt;
  }
  if (!p.Eat("]")) {
    // Room for every text the header could hold: the list is most of it.
    if (ids == Ids::kKeep) h.ids.reserve(static_cast<size_t>(std::ranges::count(text, '"')) / 2);
    std::string checked;
    do {
      if (!p.Text(ids == Ids::kKeep ? h.ids.emplace_back() : checked)) return std::nullopt;
    } while (p.Eat(","));
    if (!p.Eat("]")) return std::nullopt;
  }
  if (!p.End()) return std::nullopt;
  return h;
}

std::optional<Line> plainLine(std::string_view text) {
  Plain p(text);
  Line l;
  if (!p.Eat(R"({"id":)") || !p.Text(l.id) || !p.Optional(R"(,"raw":)", l.raw) ||
      !p.Optional(R"(,"eph":)", l.eph) || !p.Optional(R"(,"box":)", l.box) || !p.End()) {
    return std::nullopt;
  }
  return l;
}

}  // namespace

void AppendJSON(std::string& out, const Have& h) {
  out += '{';
  TextMember(out, "kind", h.kind);
  out += ',';
  TextMember(out, "ledger", h.ledger);
  OptionalMember(out, "after", h.after);
  OptionalMember(out, "scope", h.scope);
  ListMember(out, "ids", h.ids);
  out += '}';
}

void AppendJSON(std::string& out, const Line& l) {
  out += '{';
  TextMember(out, "id", l.id);
  OptionalMember(out, "raw", l.raw);
  OptionalMember(out, "eph", l.eph);
  OptionalMember(out, "box", l.box);
  out += '}';
}

void AppendJSON(std::string& out, const Ack& a) {
  out += '{';
  TextMember(out, "kind", a.kind);
  out += ',';
  TextMember(out, "ledger", a.ledger);
  ListMember(out, "accepted", a.accepted);
  ListMember(out, "rejected", a.rejected);
  ListMember(out, "pending", a.pending);
  out += '}';
}

Result<Have> DecodeHave(std::string_view text, Ids ids) {
  if (std::optional<Have> h = plainHave(text, ids)) return std::move(*h);
  Result<json::Value> v = Record(text, "a bundle header");
  if (!v) return std::unexpected(v.error());
  Have h;
  Result<std::vector<std::string>> list = json::TextList(json::Find(*v, "ids"), "ids");
  if (!list) return std::unexpected(list.error());
  if (ids == Ids::kKeep) h.ids = std::move(*list);
  for (auto [key, field] : {std::pair{"kind", &h.kind}, std::pair{"ledger", &h.ledger},
                            std::pair{"after", &h.after}, std::pair{"scope", &h.scope}}) {
    if (Error err = ReadText(*v, key, *field)) return std::unexpected(err);
  }
  return h;
}

Result<Line> DecodeLine(std::string_view text) {
  if (std::optional<Line> l = plainLine(text)) return std::move(*l);
  Result<json::Value> v = Record(text, "a bundle line");
  if (!v) return std::unexpected(v.error());
  Line l;
  for (auto [key, field] : {std::pair{"id", &l.id}, std::pair{"raw", &l.raw},
                            std::pair{"eph", &l.eph}, std::pair{"box", &l.box}}) {
    if (Error err = ReadText(*v, key, *field)) return std::unexpected(err);
  }
  return l;
}

}  // namespace vesk::cmd
