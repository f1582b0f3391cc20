// FS: a Store kept in a directory of the local file system.
//
// Every name maps below the root: it is cleaned lexically as if it began with
// "/", so ".." elements can never climb out. Read refuses a file over the limit
// without returning any of it; List walks without following symbolic links and
// never returns temporary files (base name ".vesk-tmp-..."); Write goes through
// such a temporary file and renames it into place, never replacing an existing
// file. Reads may come from several threads at once.
#ifndef VESK_CARRIER_FS_H_
#define VESK_CARRIER_FS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "carrier/store.h"
#include "platform/fd.h"

namespace vesk::carrier {

// The file system's clock now, in nanoseconds since the epoch: the coarse
// clock that stamps files, so that a file changed after this moment gets a
// time no earlier, once both are cut to the step its file system keeps (see
// Settled). 0 when it cannot be read.
int64_t FileClock();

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
  // The entries of dir, when it is a directory that reads and each of them
  // lists on its own as the walk of dir would meet it; else dir.
  std::vector<std::string> Parts(std::string_view dir) const override;
  FileID Identify(std::string_view name) const override;
  void Identify(std::span<const std::string> names, std::span<FileID> out) const override;
  Result<Bytes> Read(std::string_view name, int64_t limit) const override;
  Error ReadInto(std::string_view name, int64_t limit, Bytes& out, FileID* id) const override;
  // Creates missing directories (0700) and the file (0600).
  Error Write(std::string_view name, ByteView contents) const override;

  // The file-system path of name; "carrier: bad name %q" for a name that is
  // empty, holds a backslash or cleans to the root itself.
  Result<std::string> path(std::string_view name) const;

 private:
  // The name, cleaned and relative to the root, or the bad-name error.
  Result<std::string> relative(std::string_view name) const;
  // Opens a relative name for reading through the root's directory, so that
  // the kernel walks the root's path once, not once per file; the joined path
  // serves when the root did not open. -1 with errno on failure.
  int openName(const std::string& rel) const;

  std::string root_;
  std::string base_;  // root_ cleaned
  platform::Fd dir_;  // the root, opened once when made
};

}  // namespace vesk::carrier

#endif  // VESK_CARRIER_FS_H_
