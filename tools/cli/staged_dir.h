// A directory written under a temporary name beside its final path and moved
// there only when complete, so that a failure, or a kill, never leaves a
// half-made one at that path.
#ifndef VESK_TOOLS_CLI_STAGED_DIR_H_
#define VESK_TOOLS_CLI_STAGED_DIR_H_

#include <string>

#include "base/error.h"

namespace vesk::cli {

class StagedDir {
 public:
  // Fails when something is at path already.
  static Result<StagedDir> New(std::string path);

  StagedDir(StagedDir&& other) noexcept;
  StagedDir& operator=(StagedDir&&) = delete;
  // Removes the temporary directory and all in it, unless committed.
  ~StagedDir();

  // Where to write: the temporary directory.
  const std::string& path() const { return staging_; }

  // Moves the directory to its final path; fails, keeping nothing, when
  // something has appeared there meanwhile.
  Error Commit();

 private:
  StagedDir(std::string final_path, std::string staging)
      : final_(std::move(final_path)), staging_(std::move(staging)) {}

  std::string final_;
  std::string staging_;  // empty once committed or moved from
};

}  // namespace vesk::cli

#endif  // VESK_TOOLS_CLI_STAGED_DIR_H_
