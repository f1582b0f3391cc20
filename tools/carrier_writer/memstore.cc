/*
 * Keeps carrier files in a sorted map keyed by full name and answers the Store calls from it, with
 * the directory store's errors and listing order.
 */
#include "tools/carrier_writer/memstore.h"

#include "carrier/errors.h"
#include "carrier/fs.h"

namespace vesk::carrierkit {

using carrier::ErrNotFound;
using carrier::ErrOverLimit;

Result<bool> MemStore::Exists(std::string_view name) const { return files_.contains(name); }

Result<std::vector<std::string>> MemStore::List(std::string_view dir) const {
  std::string prefix = std::string(dir) + "/";
  std::vector<std::string> names;
  // Starting at the lower bound of dir plus a slash and stopping at the first key without that
  // prefix walks only the names below dir, in sorted order; the slash keeps .vesk/objectsX out of
  // .vesk/objects.
  for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix);
       ++it) {
    std::string_view base = std::string_view(it->first).substr(it->first.rfind('/') + 1);
    if (!base.starts_with(carrier::kTempPrefix)) names.push_back(it->first);
  }
  return names;
}

Result<Bytes> MemStore::Read(std::string_view name, int64_t limit) const {
  auto it = files_.find(name);
  if (it == files_.end()) return std::unexpected(Errorf("%w: %s", {ErrNotFound, name}));
  int64_t size = static_cast<int64_t>(it->second.size());
  // A file exactly at the limit is returned: 8 bytes read with limit 8 succeed, with limit 7 they
  // fail.
  if (size > limit) {
    return std::unexpected(Errorf("%w: %s (%d > %d)", {ErrOverLimit, name, size, limit}));
  }
  return it->second;
}

Error MemStore::Write(std::string_view name, ByteView contents) const {
  if (files_.contains(name)) return Errorf("carrier: %s exists", {name});
  files_.emplace(std::string(name), Bytes(contents.begin(), contents.end()));
  return {};
}

}  // namespace vesk::carrierkit
