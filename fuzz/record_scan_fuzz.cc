// The fast scan of bundle records against the JSON reader's tree on the same
// bytes: whatever the scan accepts, the tree reads as the same record, and
// DecodeHave and DecodeLine, which scan without a tree, decide as the tree
// does, with the same fields or the same error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/vesk-courier/records.h"
#include "cmd/vesk-courier/records_plain.h"
#include "fuzz/check.h"
#include "platform/json.h"

using namespace vesk;

namespace {

// The record's fields read from the tree, in the order the decoders read
// them; the text list first when there is one.
struct Tree {
  Error err;
  std::vector<std::string> fields;
  std::vector<std::string> ids;
};

Tree FromTree(std::string_view text, std::string_view what, std::string_view list,
              std::initializer_list<std::string_view> keys) {
  Tree t;
  Result<json::Value> v = json::Parse(text);
  if (!v) {
    t.err = v.error();
  } else if (!v->is_null() && !v->is_object()) {
    t.err = Errorf("json: cannot unmarshal %s into a %s", {json::TypeName(*v), what});
  } else if (!list.empty()) {
    Result<std::vector<std::string>> ids = json::TextList(json::Find(*v, list), list);
    if (ids) {
      t.ids = std::move(*ids);
    } else {
      t.err = ids.error();
    }
  }
  for (auto key = keys.begin(); !t.err && key != keys.end(); ++key) {
    Result<std::string> f = json::Text(json::Find(*v, *key), *key);
    if (f) {
      t.fields.push_back(std::move(*f));
    } else {
      t.err = f.error();
    }
  }
  return t;
}

cmd::IdTally Tally(const std::vector<std::string>& ids) {
  cmd::IdTally t;
  for (const std::string& id : ids) t.Add(id);
  return t;
}

bool Same(const Tree& t, const cmd::Have& h) {
  return t.fields == std::vector<std::string>{h.kind, h.ledger, h.after, h.scope} &&
         t.ids == h.ids && h.listed == Tally(t.ids);
}

bool Same(const Tree& t, const cmd::Line& l) {
  return t.fields == std::vector<std::string>{l.id, l.raw, l.eph, l.box};
}

template <class Record>
void Agree(const Tree& tree, const Result<Record>& decoded) {
  VESK_CHECK(decoded.has_value() == !tree.err);
  if (decoded) {
    VESK_CHECK(Same(tree, *decoded));
  } else {
    VESK_CHECK(decoded.error().Message() == tree.err.Message());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Tree have = FromTree(text, "bundle header", "ids", {"kind", "ledger", "after", "scope"});
  Tree line = FromTree(text, "bundle line", "", {"id", "raw", "eph", "box"});

  if (std::optional<cmd::Have> h = cmd::plainHave(text, cmd::Ids::kKeep)) {
    VESK_CHECK(!have.err && Same(have, *h));
  }
  if (std::optional<cmd::Line> l = cmd::plainLine(text)) {
    VESK_CHECK(!line.err && Same(line, *l));
  }
  Agree(have, cmd::DecodeHave(text, cmd::Ids::kKeep));
  Agree(line, cmd::DecodeLine(text));
  Result<cmd::Have> counted = cmd::DecodeHave(text, cmd::Ids::kCheckOnly);
  VESK_CHECK(counted.has_value() == !have.err);
  if (counted) VESK_CHECK(counted->ids.empty() && counted->listed == Tally(have.ids));
  return 0;
}
