// The daemon's answer lines as apply decodes them. Whatever decodes, written
// back as the daemon would have written it, decodes to the same answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "cmd/vesk-courier/daemon_client.h"
#include "fuzz/check.h"
#include "platform/json.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);

  Result<std::string> anchor = cmd::DecodeStatus(line);
  Result<cmd::Answer> answer = cmd::DecodeAppend(line);
  // Both read the same object; only the members they take differ.
  VESK_CHECK(anchor.has_value() == answer.has_value());
  if (!answer) return 0;

  if (utf8::Valid(*anchor)) {
    std::string status = R"({"anchor":)";
    json::AppendString(status, *anchor);
    status += "}\n";
    Result<std::string> again = cmd::DecodeStatus(status);
    VESK_CHECK(again && *again == *anchor);
  }
  if (utf8::Valid(answer->error)) {
    std::string append = answer->ok ? R"({"ok":true,"error":)" : R"({"error":)";
    json::AppendString(append, answer->error);
    append += "}\n";
    Result<cmd::Answer> again = cmd::DecodeAppend(append);
    VESK_CHECK(again && again->ok == answer->ok && again->error == answer->error);
  }
  return 0;
}
