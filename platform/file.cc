#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vesk::platform {

namespace {

Result<Fd> OpenWith(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(SysError("open " + path, errno));
  return Fd(fd);
}

// fsync, resumed when interrupted: 0, or the error.
int Fsync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Stores dir's entries on the device. A file system that cannot sync a
// directory says so with EINVAL or ENOTSUP, or EBADF for a descriptor open
// for reading: nothing more can be done there, so that is no error, as
// PostgreSQL has it. Once synced, a failure to close loses nothing.
Error SyncDir(const std::string& dir) {
  Result<Fd> d = OpenWith(dir, O_RDONLY | O_DIRECTORY, 0);
  if (!d) return d.error();
  int err = Fsync(d->get());
  if (err == 0 || err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP || err == EBADF) return {};
  return SysError("sync " + dir, err);
}

}  // namespace

Result<Fd> OpenRead(const std::string& path) { return OpenWith(path, O_RDONLY, 0); }

Result<Fd> CreateExclusive(const std::string& path) {
  return OpenWith(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
}

Error SyncClose(Fd fd, const std::string& path) {
  Error err;
  if (int e = Fsync(fd.get())) err = SysError("sync " + path, e);
  // Interrupted, close has let go of the descriptor, and the data were
  // stored above.
  if (::close(fd.Release()) != 0 && errno != EINTR && err.ok()) {
    err = SysError("close " + path, errno);
  }
  return err;
}

Error MakeDirs(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return SysError("mkdir " + dir, ENOTDIR);
  }
  size_t slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (Error e = MakeDirs(dir.substr(0, slash))) return e;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return SysError("mkdir " + dir, errno);
  return {};
}

BufferedWriter::BufferedWriter(Fd fd, std::string path)
    : fd_(std::move(fd)), path_(std::move(path)), op_("write " + path_) {
  buf_.reserve(kSize);
}

Error BufferedWriter::Write(std::string_view data) {
  while (err_.ok() && data.size() > kSize - buf_.size()) {
    if (buf_.empty()) {
      // Nothing to keep in order with: a large write goes out directly.
      err_ = WriteAll(fd_.get(), data, op_);
      return err_;
    }
    size_t n = kSize - buf_.size();
    buf_.append(data.substr(0, n));
    data.remove_prefix(n);
    if (Error err = Flush()) return err;
  }
  if (err_) return err_;
  buf_.append(data);
  return {};
}

Error BufferedWriter::Close() {
  if (Error err = Flush()) return err;
  err_ = SyncClose(std::move(fd_), path_);
  if (err_) return err_;
  // The file's name is an entry of its directory, stored apart from it.
  size_t slash = path_.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path_.substr(0, std::max<size_t>(slash, 1));
  err_ = SyncDir(dir);
  return err_;
}

Error BufferedWriter::Flush() {
  if (err_ || buf_.empty()) return err_;
  err_ = WriteAll(fd_.get(), buf_, op_);
  if (err_.ok()) buf_.clear();
  return err_;
}

}  // namespace vesk::platform
