/*
 * Checks MemStore against the directory store's behaviour: no overwrite, the size limit, a missing
 * name, and a listing that skips temporary files and a sibling sharing the prefix.
 */
#include "tools/carrier_writer/memstore.h"

#include <gtest/gtest.h>

#include "carrier/errors.h"

namespace vesk::carrierkit {

using carrier::ErrNotFound;
using carrier::ErrOverLimit;
namespace {

TEST(MemStore, AnswersLikeTheDirectoryStore) {
  MemStore s;
  ASSERT_FALSE(s.Write(".vesk/objects/ab/cd", Bytes(8, 1)));
  ASSERT_FALSE(s.Write(".vesk/objects/00/ff", Bytes(1, 2)));
  ASSERT_FALSE(s.Write(".vesk/objects/00/.vesk-tmp-1", Bytes(1, 3)));
  ASSERT_FALSE(s.Write(".vesk/objectsX", Bytes(1, 4)));
  EXPECT_TRUE(s.Write(".vesk/objects/ab/cd", Bytes(1, 5))) << "never replaced";

  EXPECT_EQ(*s.Read(".vesk/objects/ab/cd", 8), Bytes(8, 1));
  EXPECT_TRUE(Is(s.Read(".vesk/objects/ab/cd", 7).error(), ErrOverLimit));
  EXPECT_TRUE(Is(s.Read("vesk.json", 100).error(), ErrNotFound));
  EXPECT_EQ(*s.List(".vesk/objects"),
            (std::vector<std::string>{".vesk/objects/00/ff", ".vesk/objects/ab/cd"}));
  EXPECT_TRUE(s.List(".vesk/none")->empty());
  // Exists finds the sibling that List left out, since it matches whole names.
  EXPECT_TRUE(*s.Exists(".vesk/objectsX"));
}

}  // namespace
}  // namespace vesk::carrierkit
