#include "cmd/vesk-courier/daemon_client.h"

namespace vesk::cmd {

namespace {

// The member named exactly key (the last one if repeated), or nullptr.
const json::Value* Member(const json::Value& answer, std::string_view key) {
  const json::Value* found = nullptr;
  for (const json::Member& m : answer.members) {
    if (m.key == key) found = &m.value;
  }
  return found;
}

std::string TextOrEmpty(const json::Value* v) { return v && v->is_string() ? v->text : ""; }

}  // namespace

Result<DaemonClient> DaemonClient::Dial(const std::string& path) {
  Result<platform::UnixConn> conn = platform::UnixConn::Dial(path);
  if (!conn) return std::unexpected(conn.error());
  return DaemonClient(std::move(*conn));
}

Result<json::Value> DaemonClient::exchange() {
  request_ += '\n';
  if (Error err = conn_.Write(request_)) return std::unexpected(err);
  Result<std::string_view> line = conn_.ReadLine();
  if (!line) return std::unexpected(line.error());
  Result<json::Value> answer = json::Parse(*line);
  if (answer && !answer->is_null() && !answer->is_object()) {
    return std::unexpected(
        Errorf("json: cannot unmarshal %s into an answer object", {json::TypeName(*answer)}));
  }
  return answer;
}

Result<std::string> DaemonClient::Status() {
  request_ = R"({"op":"status"})";
  Result<json::Value> answer = exchange();
  if (!answer) return std::unexpected(answer.error());
  return TextOrEmpty(Member(*answer, "anchor"));
}

Result<Answer> DaemonClient::Append(std::string_view raw) {
  request_ = R"({"op":"append","raw":)";
  json::AppendString(request_, raw);
  request_ += '}';
  Result<json::Value> answer = exchange();
  if (!answer) return std::unexpected(answer.error());
  const json::Value* ok = Member(*answer, "ok");
  return Answer{ok && ok->is_true(), TextOrEmpty(Member(*answer, "error"))};
}

}  // namespace vesk::cmd
