// What the daemon stand-in decides. The protocol around it is in serve.h;
// a daemon backed by a real ledger is another Policy.
#ifndef VESK_TOOLS_DAEMON_POLICY_H_
#define VESK_TOOLS_DAEMON_POLICY_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vesk::daemon {

class Policy {
 public:
  virtual ~Policy() = default;
  // The answer line to a status request, without its newline.
  virtual std::string Status() = 0;
  // The answer line to an append request, or nothing to end the connection
  // without an answer.
  virtual std::optional<std::string> Append(std::string_view raw) = 0;
};

// The answer line of a refusal: {"error":message}.
std::string ErrorAnswer(std::string_view message);

// Answers from a table, and accepts every event the table does not name.
//
// Table file: one entry per line, fields separated by tabs:
//   RAW <tab> ANSWER [<tab> ANSWER ...]
// The n-th offer of RAW gets the n-th answer, the last one repeating. An
// ANSWER is sent as written, or is the word "close" to hang up instead.
// Blank lines and lines starting with '#' are skipped.
class TablePolicy : public Policy {
 public:
  // anchor: the status answer's "anchor"; none leaves the member out.
  static Result<TablePolicy> Load(std::optional<std::string> anchor, const std::string& table);
  explicit TablePolicy(std::optional<std::string> anchor) : anchor_(std::move(anchor)) {}

  std::string Status() override;
  std::optional<std::string> Append(std::string_view raw) override;

 private:
  struct Script {
    std::vector<std::string> answers;
    size_t offers = 0;
  };

  std::optional<std::string> anchor_;
  std::map<std::string, Script, std::less<>> table_;
};

}  // namespace vesk::daemon

#endif  // VESK_TOOLS_DAEMON_POLICY_H_
