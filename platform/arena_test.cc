#include "platform/arena.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace vesk::platform {
namespace {

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// Copies of every size, across several blocks and beyond the arena's life,
// hold what was copied: a block is filled to its end and a large copy takes
// its own allocation.
TEST(Arena, CopiesOutliveTheArenaIntact) {
  std::vector<Bytes> want;
  std::vector<std::shared_ptr<const uint8_t[]>> got;
  {
    std::optional<Arena> arena(std::in_place);
    size_t total = 0;
    for (size_t i = 0; total < 3 * Arena::kBlock; ++i) {
      size_t n = i % 97 == 0 ? Arena::kFirstBlock / 8 + 1 + i % 5 : (i * 131) % 8193;
      want.push_back(Pattern(n, static_cast<uint8_t>(i)));
      got.push_back(arena->Copy(want.back()));
      total += n;
    }
    want.push_back({});
    got.push_back(arena->Copy({}));
  }
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(Bytes(got[i].get(), got[i].get() + want[i].size()), want[i]) << i;
  }
}

}  // namespace
}  // namespace vesk::platform
