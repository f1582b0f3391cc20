/*
 * Tests how a Reach matches by ID and by address, what Check returns, and roomFrom's size and zero
 * rules.
 */
#include "covenant/reach.h"

#include <gtest/gtest.h>

#include "event/errors.h"

namespace vesk::covenant {
namespace {

frame::ID IDOf(uint8_t v) {
  std::array<uint8_t, 32> b;
  b.fill(v);
  return frame::ID(b);
}

TEST(Reach, Covers) {
  const frame::ID room_id = IDOf(1), other_id = IDOf(2);
  // Aggregate order is scope, then room; a zero room means a scope reach.
  Reach room{"", room_id};
  Reach scoped{"app/docs", {}};
  Reach all{"", {}};
  struct Case {
    const char* name;
    const Reach& reach;
    frame::ID id;
    std::string address;
    bool covers;
  } cases[] = {
      {"the room event", room, room_id, "app/x", true},
      {"another event at the room's address", room, other_id, "app/x", false},
      {"scope itself", scoped, other_id, "app/docs", true},
      {"below the scope", scoped, other_id, "app/docs/a/b", true},
      {"same characters, no slash", scoped, other_id, "app/docsx", false},
      {"above the scope", scoped, other_id, "app", false},
      {"empty scope", all, other_id, "anything/at/all", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.reach.Covers(c.id, c.address), c.covers) << c.name;
  }
  // A room is judged by ID; by address alone it covers nothing.
  EXPECT_FALSE(room.CoversAddress("app/x"));
  EXPECT_TRUE(room.IsRoom());
  EXPECT_FALSE(scoped.IsRoom());
}

TEST(Reach, Check) {
  // The default reach, with an empty scope and a zero room, is valid.
  EXPECT_FALSE(Reach().Check());
  EXPECT_FALSE((Reach{"app", {}}).Check());
  EXPECT_FALSE((Reach{"", IDOf(1)}).Check());
  Error both = Reach{"app", IDOf(1)}.Check();
  EXPECT_TRUE(Is(both, errScopeAndRoom));
  EXPECT_TRUE(Is(both, ErrBadPayload));
  // The empty component in "a//b" fails address validation, whose error comes back unwrapped.
  Error bad = Reach{"a//b", {}}.Check();
  EXPECT_TRUE(Is(bad, event::ErrBadName));
  EXPECT_FALSE(Is(bad, ErrBadPayload));
}

TEST(RoomFrom, Sizes) {
  EXPECT_EQ(*roomFrom(Bytes(32, 7)), IDOf(7));
  // One byte short and one byte over both report the size, before any zero test.
  EXPECT_EQ(roomFrom(Bytes(31, 7)).error().Message(), "covenant: bad payload: room size");
  EXPECT_EQ(roomFrom(Bytes(33, 7)).error().Message(), "covenant: bad payload: room size");
  // 32 zero bytes fail as an empty room, since a zero ID would read as no room.
  EXPECT_TRUE(Is(roomFrom(Bytes(32)).error(), errEmptyRoom));
}

}  // namespace
}  // namespace vesk::covenant
