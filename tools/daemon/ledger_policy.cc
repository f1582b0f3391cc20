/*
 * Adapts a ledger to the Policy answers. Open builds the ledger from a genesis frame, Status
 * reports the genesis ID, and Append decodes one hexadecimal frame, adds it, and maps the outcome
 * to an answer.
 */
#include "tools/daemon/ledger_policy.h"

#include "base/hex.h"
#include "base/utf8.h"
#include "platform/json.h"

namespace vesk::daemon {

namespace {

// A refusal whose reason quotes the word (a verb or an address may hold it)
// must not read as pending.
std::string Refused(std::string reason) {
  // After a replacement "pend-ing" no longer matches, so the search moves on; e.g. "vesk.pending"
  // becomes "vesk.pend-ing".
  for (size_t at = 0; (at = reason.find("pending", at)) != std::string::npos;) {
    reason.replace(at, 7, "pend-ing");
  }
  return ErrorAnswer("rejected: " + reason);
}

}  // namespace

Result<LedgerPolicy> LedgerPolicy::Open(std::string_view genesis) {
  // Text that decodes as hexadecimal after trimming is used decoded; otherwise the untrimmed input
  // is taken as the frame bytes.
  Result<Bytes> decoded = HexDecode(utf8::TrimSpace(genesis));
  Bytes frame = decoded ? std::move(*decoded) : ToBytes(genesis);
  Result<ledger::Ledger> l = ledger::Ledger::New(frame);
  if (!l) return std::unexpected(l.error());
  return LedgerPolicy(std::move(*l));
}

std::string LedgerPolicy::Status() {
  std::string out = R"({"anchor":)";
  json::AppendString(out, ledger_.Genesis().String());
  out += '}';
  return out;
}

std::optional<std::string> LedgerPolicy::Append(std::string_view raw) {
  Result<Bytes> frame = HexDecode(raw);
  if (!frame) return Refused("raw is not a hexadecimal frame: " + frame.error().Message());
  Result<ledger::State> state = ledger_.Add(*frame);
  if (!state) return Refused(state.error().Message());
  switch (*state) {
    case ledger::State::kAccepted:
      return R"({"ok":true})";
    case ledger::State::kPending:
      return ErrorAnswer("pending: its ancestry has not arrived");
    case ledger::State::kRejected:
      break;
  }
  // Reached for kRejected, the only state that breaks out of the switch.
  return Refused("the authority rule refuses it, or one of its parents");
}

}  // namespace vesk::daemon
