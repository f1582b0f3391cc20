/*
 * Closes the owned descriptor, words errno values as errors, and writes a buffer out in full
 * across short writes, interrupts and full non-blocking descriptors.
 */
#include "platform/fd.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

namespace vesk::platform {

void Fd::Close() {
  // fd_ is reset even when close fails, so a second Close or the destructor does nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Error SysError(std::string_view op, int err) {
  std::string text = std::strerror(err);
  // For ENOENT, the text "No such file or directory" becomes "no such file or directory".
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  std::string message = Format("%s: %s", {op, text});
  if (err == ENOENT) return Wrap(std::move(message), ErrNotExist);
  return Error::New(std::move(message));
}

Error WriteAll(int fd, std::string_view data, std::string_view op) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A descriptor inherited in non-blocking mode: wait until it takes more.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p = {fd, POLLOUT, 0};
        // poll waits with no timeout until fd takes more; a poll failure other than an interrupt
        // falls through and reports poll's errno.
        if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return SysError(op, errno);
    }
    // After a short write only the unwritten rest is tried again.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace vesk::platform
