// MemStore: a carrier Store held in memory, for fuzzing and tests that should
// not touch the disk. It answers like carrier::FS: a missing name matches
// ErrNotFound, a file over the limit ErrOverLimit, and List gives the sorted
// names below a directory, relative to the root, temporary files left out.
#ifndef VESK_TOOLS_CARRIER_WRITER_MEMSTORE_H_
#define VESK_TOOLS_CARRIER_WRITER_MEMSTORE_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "carrier/store.h"

namespace vesk::carrierkit {

class MemStore final : public carrier::Store {
 public:
  Result<bool> Exists(std::string_view name) const override;
  Result<std::vector<std::string>> List(std::string_view dir) const override;
  Result<Bytes> Read(std::string_view name, int64_t limit) const override;
  Error Write(std::string_view name, ByteView contents) const override;

 private:
  // Write is const in the interface: a store is a handle, not the files.
  mutable std::map<std::string, Bytes, std::less<>> files_;
};

}  // namespace vesk::carrierkit

#endif  // VESK_TOOLS_CARRIER_WRITER_MEMSTORE_H_
