#include "cmd/vesk-courier/records.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>

#include "cmd/vesk-courier/records_plain.h"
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

// The members of a record named by keys, read without a tree: the document
// must be an object or null.
Result<json::Scanned> Record(std::string_view text, std::span<const std::string_view> keys,
                             std::string_view into) {
  Result<json::Scanned> s = json::Scan(text, keys);
  if (!s) return s;
  if (Error e = json::RecordOrNull(s->type, into)) return std::unexpected(e);
  return s;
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

}  // namespace

// Each text's length, then its bytes eight at a time with ASCII capitals made
// small, folded in by an xor, a multiply by an odd number and a shift: each
// step a bijection, so that one word that differs always changes the hash.
void IdTally::Add(std::string_view id) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  auto mix = [](uint64_t h, uint64_t w) {
    h = (h ^ w) * 0x9e3779b97f4a7c15;
    return h ^ (h >> 29);
  };
  // The high bit of each byte from 'A' to 'Z', moved down to 0x20.
  auto lower = [](uint64_t w) {
    uint64_t low = w & ~kHigh;
    uint64_t upper = (low + kOnes * (0x80 - 'A')) & ~(low + kOnes * (0x80 - 'Z' - 1)) & ~w & kHigh;
    return w | upper >> 2;
  };
  ++count;
  uint64_t h = mix(hash, id.size());
  for (size_t i = 0; i < id.size(); i += 8) {
    uint64_t w = 0;
    std::memcpy(&w, id.data() + i, std::min<size_t>(8, id.size() - i));
    h = mix(h, lower(w));
  }
  hash = h;
}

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
      std::string& id = ids == Ids::kKeep ? h.ids.emplace_back() : checked;
      if (!p.Text(id)) return std::nullopt;
      h.listed.Add(id);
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
  static constexpr std::string_view kKeys[] = {"ids", "kind", "ledger", "after", "scope"};
  Result<json::Scanned> s = Record(text, kKeys, "a bundle header");
  if (!s) return std::unexpected(s.error());
  Have h;
  // Each id is checked as it is read, so that the list costs nothing unless kept.
  Error err = json::RawTextList(s->raw[0], "ids", [&](std::string_view id) {
    h.listed.Add(id);
    if (ids == Ids::kKeep) h.ids.emplace_back(id);
  });
  if (err) return std::unexpected(err);
  std::string* fields[] = {&h.kind, &h.ledger, &h.after, &h.scope};
  for (size_t i = 0; i < std::size(fields); ++i) {
    Result<std::string> t = json::RawText(s->raw[i + 1], kKeys[i + 1]);
    if (!t) return std::unexpected(t.error());
    *fields[i] = std::move(*t);
  }
  return h;
}

Result<Line> DecodeLine(std::string_view text) {
  if (std::optional<Line> l = plainLine(text)) return std::move(*l);
  static constexpr std::string_view kKeys[] = {"id", "raw", "eph", "box"};
  Result<json::Scanned> s = Record(text, kKeys, "a bundle line");
  if (!s) return std::unexpected(s.error());
  Line l;
  std::string* fields[] = {&l.id, &l.raw, &l.eph, &l.box};
  for (size_t i = 0; i < std::size(fields); ++i) {
    Result<std::string> t = json::RawText(s->raw[i], kKeys[i]);
    if (!t) return std::unexpected(t.error());
    *fields[i] = std::move(*t);
  }
  return l;
}

}  // namespace vesk::cmd
