// The exchange with the ledger daemon: one Unix-domain connection carrying
// one request at a time, each a compact JSON object on one line (keys in
// ascending order), each answered by one JSON object on one line of any
// length. Answer members are matched exactly; one missing or of another
// type reads as absent.
#ifndef VESK_CMD_VESK_COURIER_DAEMON_CLIENT_H_
#define VESK_CMD_VESK_COURIER_DAEMON_CLIENT_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/unix_socket.h"

namespace vesk::cmd {

// What the daemon said about one offered event.
struct Answer {
  bool ok = false;    // "ok" is the JSON true
  std::string error;  // "error" when a text
};

// The answer line to a status request: the daemon's ledger anchor, empty
// when it gives none. Fails when the line is not a JSON object or null.
Result<std::string> DecodeStatus(std::string_view line);

// The answer line to an append request, decoded the same way.
Result<Answer> DecodeAppend(std::string_view line);

class DaemonClient {
 public:
  // Connects; the system's error is returned unchanged.
  static Result<DaemonClient> Dial(const std::string& path);

  // {"op":"status"}: the daemon's ledger anchor, empty when it gives none.
  Result<std::string> Status();

  // {"op":"append","raw":RAW}, raw sent as it is.
  Result<Answer> Append(std::string_view raw);

 private:
  explicit DaemonClient(platform::UnixConn conn) : conn_(std::move(conn)) {}

  // Sends the request held in request_ and reads the answer line.
  Result<std::string_view> exchange();

  platform::UnixConn conn_;
  std::string request_;  // reused by every request
};

}  // namespace vesk::cmd

#endif  // VESK_CMD_VESK_COURIER_DAEMON_CLIENT_H_
