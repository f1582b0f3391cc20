// File descriptors: an owning handle, and system errors worded the way the
// tools of this system print them ("open PATH: no such file or directory").
#ifndef VESK_PLATFORM_FD_H_
#define VESK_PLATFORM_FD_H_

#include <string_view>
#include <utility>

#include "base/error.h"

namespace vesk::platform {

// Owns one open file descriptor and closes it when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Close();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; a close error is not reported, since nothing can be done about it.
  void Close();
  // Gives the descriptor up to the caller, who closes it.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Matched by every SysError for ENOENT: the path does not exist.
inline const Error ErrNotExist = Error::New("file does not exist");

// "OP: TEXT", TEXT being the system's text for errno value err with its first
// letter in lower case. ENOENT wraps ErrNotExist.
Error SysError(std::string_view op, int err);

// Writes all of data to fd, resuming after short writes and interrupts, and
// waiting on a non-blocking fd that is full. op names the failure ("write
// PATH").
Error WriteAll(int fd, std::string_view data, std::string_view op);

}  // namespace vesk::platform

#endif  // VESK_PLATFORM_FD_H_
