/*
 * Checks that Index::First picks the same covenant as a walk of the list would. A fixed table
 * covers rooms, nested scopes, prefixes without a slash and a scope ending in a slash. Random
 * lists are then compared against testkit scans, both for an index keyed by peer and for one that
 * keeps only covenants with 32-byte seal keys.
 */
#include "covenant/index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tools/testkit/covenant_scan.h"
#include "tools/testkit/events.h"

namespace vesk::covenant {
namespace {

using frame::ID;
using testkit::Key;

// The lambda holds the view, not the key bytes, so the key it points into must outlive any index
// built with it.
auto ForPeer(ByteView peer) {
  return [peer](const Covenant& c) { return c.For(peer); };
}

TEST(Index, FirstCovenantForThePeerThatReaches) {
  const event::Key peer = Key("peer").public_key();
  const event::Key other = Key("other").public_key();
  const ID room_id = frame::Hash(AsBytes("room")), event_id = frame::Hash(AsBytes("event"));
  // List order decides between matches: for "app/docs/a", covenants 2, 3 and 5 all cover it, and 2
  // comes first.
  std::vector<Covenant> covenants = {
      {frame::Hash(AsBytes("0")), other, "", {}, {}},
      {frame::Hash(AsBytes("1")), peer, "", {}, room_id},
      {frame::Hash(AsBytes("2")), peer, "app/docs", {}, {}},
      {frame::Hash(AsBytes("3")), peer, "app", {}, {}},
      {frame::Hash(AsBytes("4")), peer, "odd/", {}, {}},
      {frame::Hash(AsBytes("5")), peer, "", {}, {}},
  };
  struct Case {
    const char* name;
    event::Key peer;
    ID id;
    std::string address;
    int want;  // index into covenants, or -1
  } cases[] = {
      {"another peer's everything", Key("third").public_key(), event_id, "app", -1},
      {"the other peer", other, event_id, "x", 0},
      {"the room event", peer, room_id, "app", 1},
      {"another event at the room's address", peer, event_id, "elsewhere", 5},
      {"first of two scopes", peer, event_id, "app/docs/a", 2},
      {"the wider scope", peer, event_id, "app/notes", 3},
      {"the scope itself", peer, event_id, "app/docs", 2},
      {"same characters, no slash", peer, event_id, "application", 5},
      {"a scope ending in a slash, continued by a slash", peer, event_id, "odd//x", 4},
      {"a scope ending in a slash, continued otherwise", peer, event_id, "odd/x", 5},
      {"the empty address", peer, event_id, "", 5},
  };
  // Trace for scope "odd/", which splits into "odd" and "": "odd//x" walks "odd" then "" and
  // reaches covenant 4; "odd/x" finds no "x" edge after "odd", so only the empty scope at node 0,
  // covenant 5, remains.
  for (const Case& c : cases) {
    // Each case builds its own index, since which covenants are kept depends on the case's peer.
    const Index index(covenants, ForPeer(c.peer));
    const Covenant* got = index.First(c.id, c.address);
    if (c.want < 0) {
      EXPECT_EQ(got, nullptr) << c.name;
    } else {
      EXPECT_EQ(got, &covenants[c.want]) << c.name;
    }
  }
  EXPECT_TRUE(Index({}, ForPeer(peer)).empty());
  // A peer key of another length is nobody's.
  EXPECT_TRUE(Index(covenants, ForPeer(ByteView(peer).first(31))).empty());
}

// Random lists against the walk of the list, on texts that no decoder would
// let through as well: empty components, leading, trailing and doubled
// slashes, spaces, scopes that are byte prefixes of one another, and the
// same letter composed and decomposed, which are different bytes.
TEST(Index, AgreesWithTheWalkOnRandomLists) {
  const event::Key peer = Key("peer").public_key();
  const event::Key other = Key("other").public_key();
  const ID rooms[] = {frame::Hash(AsBytes("r0")), frame::Hash(AsBytes("r1")),
                      frame::Hash(AsBytes("r2")), frame::Hash(AsBytes("r3"))};
  const char* parts[] = {"a", "b", "ab", "", " ", "a b", "\xc3\xa9", "e\xcc\x81"};
  // A fixed seed draws the same lists on every run, so the round named in a failure message
  // reproduces it.
  std::mt19937 rng(21);
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  auto text = [&] {
    std::string s = parts[pick(std::size(parts))];
    for (size_t n = pick(4); n > 0; --n) s += "/" + std::string(parts[pick(std::size(parts))]);
    return s;
  };

  for (int round = 0; round < 2000; ++round) {
    // Lists of 0 to 23 covenants, so an empty list is drawn too.
    std::vector<Covenant> covenants(pick(24));
    for (size_t i = 0; i < covenants.size(); ++i) {
      Covenant& c = covenants[i];
      c.id = frame::Hash(AsBytes(std::to_string(i)));
      c.subject = pick(3) == 0 ? other : peer;
      // Only 32-byte seal keys pass the sealing index's filter; 31 bytes checks that the size test
      // is exact.
      const size_t seal_sizes[] = {0, 31, 32};
      c.seal_to = Bytes(seal_sizes[pick(3)], 7);
      // One in five covers every address, one in five names a room, and three in five get a random
      // scope.
      switch (pick(5)) {
        case 0:
          break;  // every address
        case 1:
          c.room = rooms[pick(4)];
          break;
        default:
          c.scope = text();
      }
    }
    const Index for_peer(covenants, ForPeer(peer));
    const Index sealing(covenants, [](const Covenant& c) { return c.seal_to.size() == 32; });
    for (int q = 0; q < 40; ++q) {
      // One query in three asks for a room's ID, so room matches are hit often.
      const ID id = pick(3) == 0 ? rooms[pick(4)] : frame::Hash(AsBytes("event"));
      const std::string address = pick(8) == 0 ? "" : text();
      ASSERT_EQ(for_peer.First(id, address), testkit::DisclosesEvent(covenants, peer, id, address))
          << "round " << round << ", address \"" << address << "\"";
      ASSERT_EQ(sealing.First(id, address), testkit::SealsEvent(covenants, id, address))
          << "round " << round << ", address \"" << address << "\"";
    }
  }
}

}  // namespace
}  // namespace vesk::covenant
