// Store: where a carrier keeps its files.
//
// Names are relative, "/"-separated paths below the store's root: "vesk.json"
// or an object name. Read must fail with an error matching ErrNotFound for a
// missing name and ErrOverLimit for a file larger than the limit. Read and
// ReadInto may be called from several threads at once while nothing writes.
#ifndef VESK_CARRIER_STORE_H_
#define VESK_CARRIER_STORE_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"

namespace vesk::carrier {

// What stat says of a regular file: enough to tell that it has not changed
// since, when its times are older than the moment they were read (a change
// within the same tick of the file system's clock can leave them as they
// were). All zero when unknown.
struct FileID {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  int64_t mtime = 0;  // nanoseconds since the epoch
  int64_t ctime = 0;

  bool known() const { return ino != 0; }
  friend bool operator==(const FileID&, const FileID&) = default;
};

class Store {
 public:
  virtual ~Store() = default;

  virtual Result<bool> Exists(std::string_view name) const = 0;
  // The names of the files below dir, sorted bytewise.
  virtual Result<std::vector<std::string>> List(std::string_view dir) const = 0;
  // Parts of dir to be listed apart, perhaps at once: their Lists, one after
  // another, hold the names of List(dir), the faults it meets included; the
  // names may need sorting. By default dir itself, whole.
  virtual std::vector<std::string> Parts(std::string_view dir) const { return {std::string(dir)}; }
  // The FileID of the file at name as a read would reach it, taken now;
  // unknown where the store cannot tell.
  virtual FileID Identify(std::string_view) const { return {}; }
  // Identify of each name into out (as many): faster where the store can
  // take names that share a directory together.
  virtual void Identify(std::span<const std::string> names, std::span<FileID> out) const {
    for (size_t i = 0; i < names.size(); ++i) out[i] = Identify(names[i]);
  }
  // The whole file, if it holds at most limit bytes.
  virtual Result<Bytes> Read(std::string_view name, int64_t limit) const = 0;
  // Read into out, whose storage is reused from file to file; with id, also
  // the FileID of the very file read (unknown where the store cannot tell).
  virtual Error ReadInto(std::string_view name, int64_t limit, Bytes& out, FileID* id) const {
    if (id) *id = {};
    Result<Bytes> b = Read(name, limit);
    if (!b) return b.error();
    out = std::move(*b);
    return {};
  }
  // Creates name with contents; an existing name is an error, never replaced.
  virtual Error Write(std::string_view name, ByteView contents) const = 0;
};

}  // namespace vesk::carrier

#endif  // VESK_CARRIER_STORE_H_
