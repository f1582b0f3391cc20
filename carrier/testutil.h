// Test helpers: a temporary directory removed on drop, raw file access, and
// directories nested past the longest path.
#ifndef VESK_CARRIER_TESTUTIL_H_
#define VESK_CARRIER_TESTUTIL_H_

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/bytes.h"

namespace vesk::carrier {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : "";
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

 private:
  std::string path_;
};

// Writes bytes to path, replacing any file there and creating its directories.
inline void WriteFile(const std::string& path, ByteView b) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes depth directories named "d", each inside the one before, below the
// existing directory top, and an empty file leaf in the deepest unless leaf
// is empty. Each is reached from its parent's descriptor, as the path soon
// outgrows PATH_MAX. Returns the path below top ("d/.../d"), "" on failure.
inline std::string MakeNest(const std::string& top, int depth, const std::string& leaf = "") {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string rel;
  for (int i = 0; fd >= 0 && i < depth; ++i) {
    int child = ::mkdirat(fd, "d", 0700) == 0
                    ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                    : -1;
    ::close(fd);
    fd = child;
    rel += rel.empty() ? "d" : "/d";
  }
  if (fd < 0) return "";
  int file = leaf.empty() ? 0 : ::openat(fd, leaf.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ::close(fd);
  if (file < 0) return "";
  if (!leaf.empty()) ::close(file);
  return rel;
}

}  // namespace vesk::carrier

#endif  // VESK_CARRIER_TESTUTIL_H_
