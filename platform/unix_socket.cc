/*
 * Wraps Unix-domain stream sockets. Dial connects to a path, Listen binds and listens on one, and
 * Accept yields connections. Each UnixConn writes through send and reads lines through a
 * LineReader on its own descriptor, with no line bound. connect, accept4 and send are retried on
 * EINTR, and errors carry an op string naming the path.
 */
#include "platform/unix_socket.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace vesk::platform {

namespace {

// Fills addr from path; false when the path does not fit.
bool Address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The >= keeps one byte for the terminating zero that memset already placed; a path exactly as
  // long as sun_path is refused with EINVAL.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

Result<Fd> Socket() {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(SysError("socket", errno));
  return Fd(fd);
}

}  // namespace

Result<UnixConn> UnixConn::Dial(const std::string& path) {
  std::string op = "dial unix " + path + ": connect";
  sockaddr_un addr;
  if (!Address(path, addr)) return std::unexpected(SysError(op, EINVAL));
  Result<Fd> fd = Socket();
  if (!fd) return std::unexpected(fd.error());
  int rc;
  do {
    rc = ::connect(fd->get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return std::unexpected(SysError(op, errno));
  return UnixConn(std::move(*fd), "unix " + path);
}

UnixConn::UnixConn(Fd fd, std::string name)
    : fd_(std::move(fd)), write_op_("write " + name), reader_(fd_.get(), 0, "read " + name) {}

Error UnixConn::Write(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns writing to a closed peer into an EPIPE error instead of a SIGPIPE. Short
    // sends loop until the rest of data is sent.
    ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError(write_op_, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<std::string_view> UnixConn::ReadLine() {
  Result<std::string_view> line = reader_.Next();
  // A final line without a newline, and the empty view at end of stream, both become ErrEOF, so
  // callers only ever get complete lines.
  if (line && (line->empty() || line->back() != '\n')) return std::unexpected(ErrEOF);
  return line;
}

Result<UnixListener> UnixListener::Listen(const std::string& path) {
  std::string op = "listen unix " + path;
  sockaddr_un addr;
  if (!Address(path, addr)) return std::unexpected(SysError(op, EINVAL));
  Result<Fd> fd = Socket();
  if (!fd) return std::unexpected(fd.error());
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0 ||
      ::listen(fd->get(), 16) < 0) {
    return std::unexpected(SysError(op, errno));
  }
  return UnixListener(std::move(*fd), path);
}

Result<UnixConn> UnixListener::Accept() {
  int fd;
  do {
    fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(SysError("accept unix " + path_, errno));
  return UnixConn(Fd(fd), "unix " + path_);
}

}  // namespace vesk::platform
