// The daemon's side of the exchange: newline-ended JSON requests
// {"op":"status"} and {"op":"append","raw":...}, one answer line each, on
// one connection after another.
#ifndef VESK_TOOLS_DAEMON_SERVE_H_
#define VESK_TOOLS_DAEMON_SERVE_H_

#include <optional>
#include <string>
#include <string_view>

#include "platform/unix_socket.h"
#include "tools/daemon/policy.h"

namespace vesk::daemon {

// The answer line to one request line (without newlines), or nothing to end
// the connection. Any input gets an answer: a request that is not understood
// gets an "error" one.
std::optional<std::string> Respond(std::string_view request, Policy& policy);

// Serves connections one at a time until accepting fails. Each request line
// is copied to log_fd first, when it is not negative.
Error Serve(platform::UnixListener& listener, Policy& policy, int log_fd);

}  // namespace vesk::daemon

#endif  // VESK_TOOLS_DAEMON_SERVE_H_
