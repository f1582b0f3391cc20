#include "ledger/set.h"

#include <gtest/gtest.h>

namespace vesk::ledger {
namespace {

using frame::ID;

ID Id(uint8_t first) {
  std::array<uint8_t, 32> b{};
  b[0] = first;
  b[31] = 1;  // never the zero ID
  return ID(b);
}

std::vector<ID> Members(const IDSet& s) { return s ? *s : std::vector<ID>{}; }

TEST(IDSet, ContainsIsUnsignedBytewise) {
  IDSet s = MakeSet({Id(0x01), Id(0x7f), Id(0x80), Id(0xff)});
  for (uint8_t b : {0x01, 0x7f, 0x80, 0xff}) EXPECT_TRUE(contains(s, Id(b))) << int(b);
  for (uint8_t b : {0x00, 0x02, 0x81}) EXPECT_FALSE(contains(s, Id(b))) << int(b);
  EXPECT_FALSE(contains(nullptr, Id(1)));
}

TEST(IDSet, AddKeepsOrderAndLeavesItsArgument) {
  IDSet s = MakeSet({Id(0x10), Id(0x30)});
  struct Case {
    uint8_t id;
    std::vector<ID> want;
  } cases[] = {
      {0x05, {Id(0x05), Id(0x10), Id(0x30)}},
      {0x20, {Id(0x10), Id(0x20), Id(0x30)}},
      {0x90, {Id(0x10), Id(0x30), Id(0x90)}},
  };
  for (const Case& c : cases) {
    IDSet got = add(s, Id(c.id));
    EXPECT_EQ(Members(got), c.want) << int(c.id);
    EXPECT_NE(got, s);
  }
  EXPECT_EQ(Members(s), (std::vector<ID>{Id(0x10), Id(0x30)}));
  EXPECT_EQ(add(s, Id(0x30)), s);
  EXPECT_EQ(Members(add(nullptr, Id(3))), std::vector<ID>{Id(3)});
}

TEST(IDSet, UniteMergesAndReusesArguments) {
  IDSet a = MakeSet({Id(1), Id(3), Id(5)});
  IDSet b = MakeSet({Id(2), Id(3), Id(0x90)});
  IDSet u = unite(a, b);
  EXPECT_EQ(Members(u), (std::vector<ID>{Id(1), Id(2), Id(3), Id(5), Id(0x90)}));
  EXPECT_EQ(Members(a), (std::vector<ID>{Id(1), Id(3), Id(5)}));
  EXPECT_EQ(Members(b), (std::vector<ID>{Id(2), Id(3), Id(0x90)}));
  EXPECT_EQ(unite(a, nullptr), a);
  EXPECT_EQ(unite(nullptr, b), b);
  EXPECT_EQ(unite(a, a), a);
  EXPECT_EQ(unite(nullptr, nullptr), nullptr);
  // A union that adds nothing to an argument is that argument.
  IDSet sub = MakeSet({Id(3)});
  EXPECT_EQ(unite(a, sub), a);
  EXPECT_EQ(unite(sub, b), b);
}

TEST(Interner, EqualSetsBecomeOneObject) {
  Interner pool;
  IDSet first = pool.canon(MakeSet({Id(1), Id(2)}));
  IDSet again = pool.canon(add(MakeSet({Id(2)}), Id(1)));
  EXPECT_EQ(first, again);
  EXPECT_NE(pool.canon(MakeSet({Id(1)})), first);
  EXPECT_EQ(pool.canon(nullptr), nullptr);
  EXPECT_EQ(pool.canon(std::make_shared<const std::vector<ID>>()), nullptr);
  EXPECT_EQ(pool.size(), 2u);
}

TEST(PairPool, EqualPairsShareANumber) {
  PairPool pairs;
  EXPECT_EQ(pairs.intern(nullptr, nullptr), 0u);
  uint32_t a = pairs.intern(MakeSet({Id(1)}), nullptr);
  // Equal content in new objects, and the pooled objects themselves.
  EXPECT_EQ(pairs.intern(MakeSet({Id(1)}), nullptr), a);
  EXPECT_EQ(pairs.intern(pairs[a].grants, nullptr), a);
  uint32_t b = pairs.intern(MakeSet({Id(1)}), MakeSet({Id(1)}));
  EXPECT_NE(b, a);
  EXPECT_EQ(pairs[b].grants, pairs[a].grants);  // one set object in both pairs
  EXPECT_EQ(Members(pairs[b].revoked), std::vector<ID>{Id(1)});
}

}  // namespace
}  // namespace vesk::ledger
