#include "ledger/set.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <set>

namespace vesk::ledger {
namespace {

using frame::ID;

ID Id(uint8_t first, uint8_t last = 1) {
  std::array<uint8_t, 32> b{};
  b[0] = first;
  b[31] = last;  // never the zero ID
  return ID(b);
}

IDSet Unite(SetPool& pool, std::initializer_list<IDSet> sets) {
  return pool.Unite(std::span(sets.begin(), sets.size()));
}

TEST(IDSet, ContainsIsUnsignedBytewise) {
  SetPool pool;
  IDSet s = pool.Of({Id(0x01), Id(0x7f), Id(0x80), Id(0xff)});
  for (uint8_t b : {0x01, 0x7f, 0x80, 0xff}) EXPECT_TRUE(pool.Contains(s, Id(b))) << int(b);
  for (uint8_t b : {0x00, 0x02, 0x81}) EXPECT_FALSE(pool.Contains(s, Id(b))) << int(b);
  EXPECT_FALSE(pool.Contains(IDSet(), Id(1)));
  // Members that differ in their last bits only sit at the bottom of the trie.
  IDSet deep = pool.Of({Id(5, 0x10), Id(5, 0x11)});
  EXPECT_TRUE(pool.Contains(deep, Id(5, 0x11)));
  EXPECT_FALSE(pool.Contains(deep, Id(5, 0x12)));
  EXPECT_EQ(pool.Members(deep), (std::vector<ID>{Id(5, 0x10), Id(5, 0x11)}));
}

TEST(IDSet, AddKeepsOrderAndLeavesItsArgument) {
  SetPool pool;
  IDSet s = pool.Of({Id(0x30), Id(0x10)});
  struct Case {
    uint8_t id;
    std::vector<ID> want;
  } cases[] = {
      {0x05, {Id(0x05), Id(0x10), Id(0x30)}},
      {0x20, {Id(0x10), Id(0x20), Id(0x30)}},
      {0x90, {Id(0x10), Id(0x30), Id(0x90)}},
  };
  for (const Case& c : cases) {
    IDSet got = pool.Add(s, Id(c.id));
    EXPECT_EQ(pool.Members(got), c.want) << int(c.id);
    EXPECT_NE(got, s);
  }
  EXPECT_EQ(pool.Members(s), (std::vector<ID>{Id(0x10), Id(0x30)}));
  EXPECT_EQ(pool.Add(s, Id(0x30)), s);
  EXPECT_EQ(pool.Members(pool.Add(IDSet(), Id(3))), std::vector<ID>{Id(3)});
}

TEST(IDSet, UniteMergesAndReusesArguments) {
  SetPool pool;
  IDSet a = pool.Of({Id(1), Id(3), Id(5)});
  IDSet b = pool.Of({Id(2), Id(3), Id(0x90)});
  IDSet u = Unite(pool, {a, b});
  EXPECT_EQ(pool.Members(u), (std::vector<ID>{Id(1), Id(2), Id(3), Id(5), Id(0x90)}));
  EXPECT_EQ(pool.Members(a), (std::vector<ID>{Id(1), Id(3), Id(5)}));
  EXPECT_EQ(pool.Members(b), (std::vector<ID>{Id(2), Id(3), Id(0x90)}));
  EXPECT_EQ(Unite(pool, {a, IDSet()}), a);
  EXPECT_EQ(Unite(pool, {IDSet(), b}), b);
  EXPECT_EQ(Unite(pool, {a, a}), a);
  EXPECT_EQ(Unite(pool, {}), IDSet());
  // A union that adds nothing to an operand is that operand.
  IDSet sub = pool.Of({Id(3)});
  EXPECT_EQ(Unite(pool, {a, sub}), a);
  EXPECT_EQ(Unite(pool, {sub, b}), b);
  EXPECT_EQ(pool.Unite(std::vector<IDSet>{sub}, Id(5)), pool.Of({Id(3), Id(5)}));
}

TEST(SetPool, EqualSetsAreOneSetAndMadeOnce) {
  SetPool pool;
  IDSet first = pool.Of({Id(1), Id(2)});
  size_t nodes = pool.nodes();
  EXPECT_EQ(pool.Add(pool.Of({Id(2)}), Id(1)), first);
  EXPECT_EQ(Unite(pool, {pool.Of({Id(2)}), pool.Of({Id(1)})}), first);
  EXPECT_EQ(pool.nodes(), nodes);
  EXPECT_NE(pool.Of({Id(1)}), first);
  EXPECT_EQ(pool.Of({}), IDSet());
}

// A pool read back from its image makes no set twice: sets already there
// come out as the same sets, and new ones are found again.
TEST(SetPool, ReadBackMakesEachSetOnce) {
  SetPool pool;
  std::vector<IDSet> made;
  for (uint8_t i = 1; i < 40; ++i) {
    made.push_back(pool.Add(made.empty() ? IDSet() : made.back(), Id(i, i)));
  }
  Bytes image;
  ImageSink sink = [&](ByteView piece) { image.insert(image.end(), piece.begin(), piece.end()); };
  {
    ImageOut out(sink);
    pool.Save(out);
    out.Flush();
  }
  SetPool back;
  ImageIn in(image);
  ASSERT_TRUE(back.Load(in, {}));
  ASSERT_TRUE(in.done());
  const size_t nodes = back.nodes();
  for (uint8_t i = 1; i < 40; ++i) {
    std::vector<ID> members;
    for (uint8_t j = 1; j <= i; ++j) members.push_back(Id(j, j));
    EXPECT_EQ(SetPool::Number(back.Of(members)), SetPool::Number(made[i - 1])) << int{i};
  }
  EXPECT_EQ(back.nodes(), nodes);
  IDSet more = back.Add(made.back(), Id(99));
  EXPECT_EQ(back.Add(made.back(), Id(99)), more);
  EXPECT_TRUE(back.Contains(more, Id(99)));
}

// Random IDs, a quarter of them sharing a long prefix with one made before so
// that the trie is deep in places.
class Ids {
 public:
  explicit Ids(std::mt19937_64& rng) : rng_(rng) {}
  ID Next() {
    std::array<uint8_t, 32> b;
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng_());
    if (!made_.empty() && rng_() % 4 == 0) {
      const ID& p = made_[rng_() % made_.size()];
      std::copy(p.data(), p.data() + rng_() % 32, b.begin());
    }
    made_.push_back(ID(b));
    return made_.back();
  }

 private:
  std::mt19937_64& rng_;
  std::vector<ID> made_;
};

// Inserts and unions of sets that share most of their members (grown from
// one another) and of sets made apart, each checked against std::set: the
// members in order, membership, and one set exactly for equal members.
TEST(SetPool, AgreesWithAnOrderedSet) {
  std::mt19937_64 rng(16);
  Ids ids(rng);
  SetPool pool;
  std::vector<std::pair<IDSet, std::set<ID>>> sets = {{IDSet(), {}}};
  auto pick = [&]() -> const std::pair<IDSet, std::set<ID>>& {
    // Mostly a recent set, so that sets keep growing from one another.
    size_t back = rng() % 4 == 0 ? rng() % sets.size() : rng() % std::min<size_t>(sets.size(), 8);
    return sets[sets.size() - 1 - back];
  };

  for (int step = 0; step < 600; ++step) {
    std::vector<IDSet> operands;
    std::set<ID> want;
    std::optional<ID> with;
    switch (rng() % 4) {
      case 0:
      case 1: {  // one more member, now and then one it has
        const auto& [s, members] = pick();
        operands.push_back(s);
        want = members;
        with = !members.empty() && rng() % 4 == 0
                   ? *std::next(members.begin(), static_cast<long>(rng() % members.size()))
                   : ids.Next();
        break;
      }
      case 2:  // a union of sets that share most of their members
        for (size_t k = 2 + rng() % 4; k > 0; --k) {
          const auto& [s, members] = pick();
          operands.push_back(s);
          want.insert(members.begin(), members.end());
        }
        break;
      default: {  // a union with a set made apart
        const auto& [s, members] = pick();
        std::vector<ID> apart;
        for (size_t k = rng() % 40; k > 0; --k) apart.push_back(ids.Next());
        operands = {s, pool.Of(apart)};
        want = members;
        want.insert(apart.begin(), apart.end());
      }
    }
    if (with) want.insert(*with);
    IDSet got = pool.Unite(operands, with);
    ASSERT_EQ(pool.Members(got), std::vector<ID>(want.begin(), want.end())) << "step " << step;
    // The same union again finds what the first made.
    size_t nodes = pool.nodes();
    ASSERT_EQ(pool.Unite(operands, with), got);
    ASSERT_EQ(pool.nodes(), nodes);
    sets.emplace_back(got, std::move(want));
  }

  for (const auto& [s, members] : sets) {
    ASSERT_EQ(pool.Of(std::vector<ID>(members.begin(), members.end())), s);
    for (const ID& id : members) ASSERT_TRUE(pool.Contains(s, id));
  }
  for (int k = 0; k < 300; ++k) {
    const auto& [a, am] = sets[rng() % sets.size()];
    const auto& [b, bm] = sets[rng() % sets.size()];
    ASSERT_EQ(a == b, am == bm);
    for (const ID& id : bm) ASSERT_EQ(pool.Contains(a, id), am.contains(id));
  }
}

}  // namespace
}  // namespace vesk::ledger
