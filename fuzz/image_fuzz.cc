// Ledger images, as the object cache holds them. Whatever the bytes, restoring
// ends, in memory that follows their number, with a ledger waiting for the
// bodies of its events or with none, and the same whether the bytes come
// whole or in pieces, as the cache hands them on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz/check.h"
#include "ledger/codec.h"
#include "ledger/image.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView image(data, size);
  std::optional<ledger::Restore> whole = ledger::Restore::From(image);

  size_t at = 0;
  ledger::ImageIn pieces(size, [&](ByteView& p) {
    if (at == size) return false;
    p = image.subspan(at, std::min<size_t>(7, size - at));
    at += p.size();
    return true;
  });
  std::optional<ledger::Restore> pieced = ledger::Restore::From(pieces);

  VESK_CHECK(whole.has_value() == pieced.has_value());
  if (whole) VESK_CHECK(whole->Genesis() == pieced->Genesis());
  return 0;
}
