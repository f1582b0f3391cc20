// Files: opening for reading, exclusive creation, storing on the device, and
// a buffered writer.
#ifndef VESK_PLATFORM_FILE_H_
#define VESK_PLATFORM_FILE_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fd.h"

namespace vesk::platform {

// Opens path read-only. Fails with "open PATH: ...".
Result<Fd> OpenRead(const std::string& path);

// Creates path write-only with permissions 0600 (before the umask), failing
// if anything already exists there: nothing is ever truncated or replaced.
// Fails with "open PATH: ...".
Result<Fd> CreateExclusive(const std::string& path);

// Stores what was written through fd on the device, then closes it, each
// step checked ("sync PATH: ...", "close PATH: ..."). fd is closed either way.
Error SyncClose(Fd fd, const std::string& path);

// Creates dir and its missing parents, each with permissions 0700 (before
// the umask), like mkdir -p. Fails with "mkdir PATH: ...".
Error MakeDirs(const std::string& dir);

// Gathers writes in a buffer of kSize bytes that is written out whenever it
// fills, so that a file left by a failure holds a prefix of the full output.
// The first failure sticks: later writes and flushes return it again.
class BufferedWriter {
 public:
  static constexpr size_t kSize = 4096;

  // fd is open on the file at path, which errors name ("write PATH: ...").
  BufferedWriter(Fd fd, std::string path);

  Error Write(std::string_view data);
  // Writes out what the buffer holds, stores the file on the device, closes
  // it and stores its name in its directory, each step checked: once it
  // succeeds, the whole file outlasts a crash, or its name does not where
  // the file system cannot sync a directory. Call it once, last.
  Error Close();

 private:
  // Writes out what the buffer holds.
  Error Flush();

  Fd fd_;
  std::string path_;
  std::string op_;
  std::string buf_;
  Error err_;
};

}  // namespace vesk::platform

#endif  // VESK_PLATFORM_FILE_H_
