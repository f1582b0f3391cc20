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
// since, once Settled. All zero when unknown.
struct FileID {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  int64_t mtime = 0;  // nanoseconds since the epoch
  int64_t ctime = 0;

  bool known() const { return ino != 0; }
  friend bool operator==(const FileID&, const FileID&) = default;
};

// The coarsest step of a clock that could have stamped time t: as many
// nanoseconds as its trailing decimal zeros allow, up to a second, and two
// seconds for a time on an even second (FAT). A file system that keeps whole
// seconds gives times on whole seconds; one that keeps finer times gives
// such a time only now and then, which costs no more than a file read again.
inline int64_t TimeStep(int64_t t) {
  constexpr int64_t kSecond = 1'000'000'000;
  if (t % (2 * kSecond) == 0) return 2 * kSecond;
  int64_t step = 1;
  while (step < kSecond && t % (step * 10) == 0) step *= 10;
  return step;
}

// Whether a file whose FileID was taken after the file clock read since can
// be known by that FileID from now on: only when its times are older than
// the clock cut to their step, since a change within the step it was
// stamped at would leave them as they were.
inline bool Settled(const FileID& id, int64_t since) {
  auto before = [since](int64_t t) { return t < since - since % TimeStep(t); };
  return id.known() && before(id.mtime) && before(id.ctime);
}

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
  // The FileID of the file at name itself, taken now: unknown for a link (a
  // read would reach what it leads to), for anything but a regular file, and
  // where the store cannot tell.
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
