// FS: a Store kept in a directory of the local file system.
//
// Every name maps below the root: it is cleaned lexically as if it began with
// "/", so ".." elements can never climb out. Read checks the size before it
// reads; List walks without following symbolic links and never returns
// temporary files (base name ".vesk-tmp-..."); Write goes through such a
// temporary file and renames it into place, never replacing an existing file.
#ifndef VESK_CARRIER_FS_H_
#define VESK_CARRIER_FS_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "carrier/store.h"

namespace vesk::carrier {

// The prefix of the base name of a temporary file; such files are no objects.
inline constexpr std::string_view kTempPrefix = ".vesk-tmp-";

class FS final : public Store {
 public:
  // An empty root is the current directory.
  explicit FS(std::string root);

  const std::string& root() const { return root_; }

  Result<bool> Exists(std::string_view name) const override;
  // Paths relative to the root, not to dir; a missing dir lists nothing.
  Result<std::vector<std::string>> List(std::string_view dir) const override;
  Result<Bytes> Read(std::string_view name, int64_t limit) const override;
  // Creates missing directories (0700) and the file (0600).
  Error Write(std::string_view name, ByteView contents) const override;

  // The file-system path of name; "carrier: bad name %q" for a name that is
  // empty, holds a backslash or cleans to the root itself.
  Result<std::string> path(std::string_view name) const;

 private:
  std::string root_;
  std::string base_;  // root_ cleaned
};

// How much readFull read, and why it stopped short of a full buffer.
struct ReadCount {
  size_t n = 0;
  Error err;
};

// Reads from fd until buf is full. A read that returns nothing (the end of the
// file) stops with "carrier: short read"; op names a failure ("read PATH").
ReadCount readFull(int fd, std::span<uint8_t> buf, std::string_view op);

}  // namespace vesk::carrier

#endif  // VESK_CARRIER_FS_H_
