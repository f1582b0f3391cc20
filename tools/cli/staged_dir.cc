/*
 * StagedDir::New refuses a path already in use and creates a uniquely named sibling directory.
 * Callers write into path(), and Commit renames it into place without replacing anything. The
 * destructor removes the staging directory unless Commit or a move cleared its name.
 */
#include "tools/cli/staged_dir.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "platform/fd.h"

namespace vesk::cli {

// Trailing slashes are stripped first, e.g. "out//" becomes "out", while "/" stays as it is.
Result<StagedDir> StagedDir::New(std::string path) {
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  struct stat st;
  // lstat counts even a dangling symlink as existing; an empty path is refused with the same
  // message.
  if (path.empty() || ::lstat(path.c_str(), &st) == 0) {
    return std::unexpected(Errorf("%s exists; give a path that does not", {path}));
  }
  if (errno != ENOENT) return std::unexpected(platform::SysError("stat " + path, errno));
  // Placed beside the final path so the rename stays within one directory; mkdtemp fills in the
  // six X's.
  std::string staging = path + ".partial-XXXXXX";
  if (::mkdtemp(staging.data()) == nullptr) {
    return std::unexpected(platform::SysError("mkdir " + path, errno));
  }
  return StagedDir(std::move(path), std::move(staging));
}

StagedDir::StagedDir(StagedDir&& other) noexcept
    : final_(std::move(other.final_)), staging_(std::move(other.staging_)) {
  // Clearing the source keeps the moved-from object's destructor from removing the directory.
  other.staging_.clear();
}

StagedDir::~StagedDir() {
  std::error_code ec;
  if (!staging_.empty()) std::filesystem::remove_all(staging_, ec);
}

Error StagedDir::Commit() {
  // Unlike rename, this never replaces an empty directory made meanwhile.
  if (::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE) != 0) {
    return platform::SysError("rename " + staging_ + " " + final_, errno);
  }
  staging_.clear();
  return {};
}

}  // namespace vesk::cli
