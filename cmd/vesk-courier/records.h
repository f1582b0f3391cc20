// The records of a bundle file (the Have header and the Line of one event)
// and the Ack summary of apply, with their JSON forms.
//
// Writing is compact, keys in the order of the fields below, optional keys
// left out when empty. Reading takes one JSON object or null: keys match
// exactly, else ignoring letter case; null and absent read as empty; unknown
// keys are ignored; a known key of another type is an error.
#ifndef VESK_CMD_VESK_COURIER_RECORDS_H_
#define VESK_CMD_VESK_COURIER_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vesk::cmd {

// A list of ids as its length and a hash of its texts in order, so that the
// header's list and the records' ids can be compared without holding either:
// a bundle of a million events names them in 67 MB. ASCII letter case is
// ignored, as it is when an id is parsed.
struct IdTally {
  size_t count = 0;
  uint64_t hash = 0;

  void Add(std::string_view id);
  bool operator==(const IdTally&) const = default;
};

struct Have {
  std::string kind = "have";
  std::string ledger;  // the sender's genesis ID in hexadecimal
  std::string after;   // optional: the --after text as typed
  std::string scope;   // optional: the --scope text as typed
  std::vector<std::string> ids;
  IdTally listed = {};  // set by DecodeHave: the entries of "ids", kept or not
};

// One event, in the clear (id, raw) or sealed (id, eph, box).
struct Line {
  std::string id;
  std::string raw;  // optional
  std::string eph;  // optional
  std::string box;  // optional

  bool sealed() const { return !box.empty(); }
};

struct Ack {
  std::string kind = "ack";
  std::string ledger;
  std::vector<std::string> accepted;
  std::vector<std::string> rejected;
  std::vector<std::string> pending;
};

void AppendJSON(std::string& out, const Have& h);
void AppendJSON(std::string& out, const Line& l);
void AppendJSON(std::string& out, const Ack& a);

// Whether a decoded Have holds the texts of "ids". A reader that only needs to
// know that a line is the header, or which events it names, has them
// checked, which is the same acceptance, and tallied, but not kept: a bundle
// of 100,000 events names them in 6.7 MB, and a list of empty texts would
// cost ten times its bytes.
enum class Ids { kKeep, kCheckOnly };

Result<Have> DecodeHave(std::string_view text, Ids ids = Ids::kKeep);
Result<Line> DecodeLine(std::string_view text);

}  // namespace vesk::cmd

#endif  // VESK_CMD_VESK_COURIER_RECORDS_H_
