// A library for LD_PRELOAD in tests: one I/O call on the files below a
// directory fails, to show that a program's use of them is harmless when any
// of its calls fails. The calls counted are those that name a path below the
// directory (open, openat, mkdir, rename, unlink) and those on a descriptor
// opened there (read, pread, write, fsync, close), in the order made.
//
//   VESK_FAULT_DIR    the directory, as the program names it (a path prefix)
//   VESK_FAULT_AT     the number of the call that fails, counting from 1; it
//                     fails with EIO (a write: ENOSPC), having done nothing
//                     (a close: having closed)
//   VESK_FAULT_COUNT  a file that gets the number of calls counted, at exit
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace {

constexpr int kMaxFd = 1 << 16;
std::atomic<bool> tracked[kMaxFd];
std::atomic<long> calls{0};

const char* dir() {
  static const char* d = getenv("VESK_FAULT_DIR");
  return d;
}

long failAt() {
  static const long at = getenv("VESK_FAULT_AT") ? atol(getenv("VESK_FAULT_AT")) : 0;
  return at;
}

bool below(const char* path) { return dir() && path && strncmp(path, dir(), strlen(dir())) == 0; }

bool ours(int fd) { return fd >= 0 && fd < kMaxFd && tracked[fd]; }

// Counts a call; true when it is the one to fail.
bool fails() { return ++calls == failAt(); }

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int track(int fd) {
  if (fd >= 0 && fd < kMaxFd) tracked[fd] = true;
  return fd;
}

int openIn(const char* name, int at, const char* path, int flags, mode_t mode) {
  using OpenAt = int (*)(int, const char*, int, ...);
  static OpenAt real = next<OpenAt>(name);
  if (!below(path)) return real(at, path, flags, mode);
  if (fails()) {
    errno = EIO;
    return -1;
  }
  return track(real(at, path, flags, mode));
}

mode_t modeOf(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

__attribute__((destructor)) void report() {
  const char* path = getenv("VESK_FAULT_COUNT");
  if (!path) return;
  if (FILE* f = fopen(path, "w")) {
    fprintf(f, "%ld\n", calls.load());
    fclose(f);
  }
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = modeOf(flags, ap);
  va_end(ap);
  return openIn("openat", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = modeOf(flags, ap);
  va_end(ap);
  return openIn("openat64", AT_FDCWD, path, flags, mode);
}

int openat(int at, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = modeOf(flags, ap);
  va_end(ap);
  return openIn("openat", at, path, flags, mode);
}

int openat64(int at, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = modeOf(flags, ap);
  va_end(ap);
  return openIn("openat64", at, path, flags, mode);
}

int mkdir(const char* path, mode_t mode) {
  static auto real = next<int (*)(const char*, mode_t)>("mkdir");
  if (below(path) && fails()) {
    errno = EIO;
    return -1;
  }
  return real(path, mode);
}

int rename(const char* from, const char* to) {
  static auto real = next<int (*)(const char*, const char*)>("rename");
  if ((below(from) || below(to)) && fails()) {
    errno = EIO;
    return -1;
  }
  return real(from, to);
}

int unlink(const char* path) {
  static auto real = next<int (*)(const char*)>("unlink");
  if (below(path) && fails()) {
    errno = EIO;
    return -1;
  }
  return real(path);
}

ssize_t read(int fd, void* buf, size_t n) {
  static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  if (ours(fd) && fails()) {
    errno = EIO;
    return -1;
  }
  return real(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
  static auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  if (ours(fd) && fails()) {
    errno = EIO;
    return -1;
  }
  return real(fd, buf, n, at);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t at) { return pread(fd, buf, n, at); }

ssize_t write(int fd, const void* buf, size_t n) {
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (ours(fd) && fails()) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, buf, n);
}

int fsync(int fd) {
  static auto real = next<int (*)(int)>("fsync");
  if (ours(fd) && fails()) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

int close(int fd) {
  static auto real = next<int (*)(int)>("close");
  bool mine = ours(fd);
  if (mine) tracked[fd] = false;
  int r = real(fd);
  if (mine && fails()) {
    errno = EIO;
    return -1;
  }
  return r;
}

}  // extern "C"
