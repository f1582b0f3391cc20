// Test support for the cache's end-to-end tests: files read and written
// whole, rewritten behind the cache's back, left to settle, and sockets.
#ifndef VESK_CMD_VESK_COURIER_TESTFILES_H_
#define VESK_CMD_VESK_COURIER_TESTFILES_H_

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "carrier/fs.h"

namespace vesk::cmd::testfiles {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Rewrites the file at path in place, then puts its access and modification
// times back: only its change time tells.
inline void RewriteKeepingTimes(const std::string& path, std::string_view bytes) {
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
  timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
}

// Waits until the file system's clock has moved past now and past the times
// of every file below root, so that the files changed so far count as
// settled for the next run. A file's time may run ahead of the coarse clock
// (the kernel stamps a file it was asked about with the fine one).
inline void LetFilesSettle(const std::string& root) {
  namespace fs = std::filesystem;
  int64_t latest = carrier::FileClock();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    for (const timespec& t : {st.st_mtim, st.st_ctim}) {
      latest = std::max(latest, int64_t{t.tv_sec} * 1000000000 + t.tv_nsec);
    }
  }
  while (carrier::FileClock() <= latest) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A Unix socket bound at path, left there when the test's end of it closes.
inline void MakeSocket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path) << path;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << path;
  ::close(fd);
}

}  // namespace vesk::cmd::testfiles

#endif  // VESK_CMD_VESK_COURIER_TESTFILES_H_
