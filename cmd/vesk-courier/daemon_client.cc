/*
 * Builds each daemon request as one JSON line and decodes the daemon's one-line answer into plain
 * results. Status and Append first fill request_, then exchange adds the newline, writes it on the
 * connection and reads one answer line. DecodeStatus and DecodeAppend pass that line through
 * DecodeAnswer, which parses it and accepts only an object or null. Member and TextOrEmpty then
 * pick out single members, so an absent or non-text member reads as the empty string.
 */
#include "cmd/vesk-courier/daemon_client.h"

#include "platform/json.h"

namespace vesk::cmd {

namespace {

// The member named exactly key (the last one if repeated), or nullptr.
const json::Value* Member(const json::Value& answer, std::string_view key) {
  const json::Value* found = nullptr;
  // Every member is scanned instead of stopping at the first match, so for {"ok":false,"ok":true}
  // found ends on the second, true one.
  for (const json::Member& m : answer.members) {
    if (m.key == key) found = &m.value;
  }
  return found;
}

std::string TextOrEmpty(const json::Value* v) { return v && v->is_string() ? v->text : ""; }

Result<json::Value> DecodeAnswer(std::string_view line) {
  Result<json::Value> answer = json::Parse(line);
  if (!answer) return answer;
  // A parsed number, string or array stops here with an error, so the decoders only ever look for
  // members in an object or null.
  if (Error e = json::RecordOrNull(answer->type, "an answer object")) return std::unexpected(e);
  return answer;
}

}  // namespace

Result<std::string> DecodeStatus(std::string_view line) {
  Result<json::Value> answer = DecodeAnswer(line);
  if (!answer) return std::unexpected(answer.error());
  return TextOrEmpty(Member(*answer, "anchor"));
}

Result<Answer> DecodeAppend(std::string_view line) {
  Result<json::Value> answer = DecodeAnswer(line);
  if (!answer) return std::unexpected(answer.error());
  const json::Value* ok = Member(*answer, "ok");
  // ok holds only for the JSON true; "true" as a string, or 1, reads as false.
  return Answer{ok && ok->is_true(), TextOrEmpty(Member(*answer, "error"))};
}

Result<DaemonClient> DaemonClient::Dial(const std::string& path) {
  Result<platform::UnixConn> conn = platform::UnixConn::Dial(path);
  if (!conn) return std::unexpected(conn.error());
  return DaemonClient(std::move(*conn));
}

Result<std::string_view> DaemonClient::exchange() {
  // Each caller rebuilds request_ from scratch before this, so only one newline is ever appended.
  request_ += '\n';
  if (Error err = conn_.Write(request_)) return std::unexpected(err);
  return conn_.ReadLine();
}

Result<std::string> DaemonClient::Status() {
  request_ = R"({"op":"status"})";
  Result<std::string_view> line = exchange();
  if (!line) return std::unexpected(line.error());
  return DecodeStatus(*line);
}

Result<Answer> DaemonClient::Append(std::string_view raw) {
  request_ = R"({"op":"append","raw":)";
  json::AppendString(request_, raw);
  request_ += '}';
  Result<std::string_view> line = exchange();
  if (!line) return std::unexpected(line.error());
  return DecodeAppend(*line);
}

}  // namespace vesk::cmd
