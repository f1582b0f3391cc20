// Unix-domain stream sockets: a connection that writes whole requests and
// reads newline-ended lines of any length, and a listener for the serving side.
#ifndef VESK_PLATFORM_UNIX_SOCKET_H_
#define VESK_PLATFORM_UNIX_SOCKET_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fd.h"
#include "platform/line_reader.h"

namespace vesk::platform {

// The stream ended before a newline.
inline const Error ErrEOF = Error::New("EOF");

class UnixConn {
 public:
  // Connects to the socket at path. Fails with "dial unix PATH: connect: ...".
  static Result<UnixConn> Dial(const std::string& path);

  // Takes an accepted connection; name is used in errors.
  UnixConn(Fd fd, std::string name);

  // Writes all of data. A peer that has gone away is an error, not a signal.
  Error Write(std::string_view data);

  // The next line, newline included; ErrEOF when the stream ends first.
  // Valid until the next call.
  Result<std::string_view> ReadLine();

 private:
  Fd fd_;
  std::string write_op_;
  LineReader reader_;
};

class UnixListener {
 public:
  // Binds a new socket at path and listens; fails if path exists.
  static Result<UnixListener> Listen(const std::string& path);

  Result<UnixConn> Accept();

 private:
  UnixListener(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  Fd fd_;
  std::string path_;
};

}  // namespace vesk::platform

#endif  // VESK_PLATFORM_UNIX_SOCKET_H_
