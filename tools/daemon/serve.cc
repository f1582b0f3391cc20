/*
 * Connects the wire to a Policy. Respond checks that a request line is a JSON object with a text
 * "op", then passes "status", and "append" with its text "raw", to the policy. Every other failure
 * becomes an ErrorAnswer, so only Append can end a connection. Serve reads lines one connection at
 * a time and writes each answer back with a newline.
 */
#include "tools/daemon/serve.h"

#include "platform/json.h"

namespace vesk::daemon {

std::optional<std::string> Respond(std::string_view request, Policy& policy) {
  Result<json::Value> v = json::Parse(request);
  if (!v) return ErrorAnswer("bad request: " + v.error().Message());
  if (!v->is_object()) return ErrorAnswer("bad request: not an object");
  Result<std::string> op = json::Text(json::Find(*v, "op"), "op");
  if (!op) return ErrorAnswer("bad request: " + op.error().Message());
  if (*op == "status") return policy.Status();
  if (*op != "append") return ErrorAnswer("unknown op");
  Result<std::string> raw = json::Text(json::Find(*v, "raw"), "raw");
  if (!raw) return ErrorAnswer("bad request: " + raw.error().Message());
  return policy.Append(*raw);
}

// Returns only when Accept fails. A read failure, a null answer or a failed write drops just the
// current connection, and the loop accepts the next.
Error Serve(platform::UnixListener& listener, Policy& policy, int log_fd) {
  std::string answer;
  for (;;) {
    Result<platform::UnixConn> conn = listener.Accept();
    if (!conn) return conn.error();
    for (;;) {
      Result<std::string_view> line = conn->ReadLine();
      if (!line) break;
      // The log is for whoever runs the stand-in; a lost line does not stop it.
      if (log_fd >= 0) (void)platform::WriteAll(log_fd, *line, "write log");
      std::optional<std::string> a = Respond(*line, policy);
      if (!a) break;
      answer = std::move(*a);
      answer += '\n';
      if (conn->Write(answer)) break;
    }
  }
}

}  // namespace vesk::daemon
