// A daemon backed by a real ledger grown from a genesis frame.
//
// Status answers the genesis ID as the anchor. Each append is one Add of the
// hexadecimal frame: {"ok":true} when the event is accepted; an error text
// holding "pending" while its ancestry has not arrived; otherwise an error
// text with the reason, which never holds "pending", since a client takes
// that word anywhere in the text to mean the event waits.
#ifndef VESK_TOOLS_DAEMON_LEDGER_POLICY_H_
#define VESK_TOOLS_DAEMON_LEDGER_POLICY_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ledger/ledger.h"
#include "tools/daemon/policy.h"

namespace vesk::daemon {

class LedgerPolicy : public Policy {
 public:
  // genesis: the genesis frame, as its bytes or as hexadecimal text (white
  // space around it is ignored). Fails as ledger::Ledger::New does.
  static Result<LedgerPolicy> Open(std::string_view genesis);

  std::string Status() override;
  std::optional<std::string> Append(std::string_view raw) override;

 private:
  explicit LedgerPolicy(ledger::Ledger l) : ledger_(std::move(l)) {}

  ledger::Ledger ledger_;
};

}  // namespace vesk::daemon

#endif  // VESK_TOOLS_DAEMON_LEDGER_POLICY_H_
