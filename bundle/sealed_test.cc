/*
 * Checks how a seal key is chosen and what sealing refuses, using covenants built by hand for one
 * peer. It then follows a real share through LiveFor, Disclosable and testkit::SealFor to boxes
 * opened with the reader's private key.
 */
#include "bundle/sealed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bundle/bundle.h"
#include "ledger/ledger.h"
#include "platform/curve.h"
#include "seal/seal.h"
#include "tools/testkit/events.h"
#include "tools/testkit/ledger_fixture.h"
#include "tools/testkit/seal_for.h"

namespace vesk::bundle {
namespace {

using covenant::Covenant;
using frame::ID;
using testkit::Key;
using testkit::SignedFrame;

const testkit::KeyPair& root = Key("root");

// Thirty-two bytes by default, the size SealKeys accepts. KeyOf(v, 31) is one byte short and never
// counts as a key.
Bytes KeyOf(uint8_t v, size_t n = 32) { return Bytes(n, v); }

// The covenant id is a hash of the scope, or of the room id in Room, so no share event is needed
// behind it.
Covenant Scoped(std::string scope, Bytes seal_to) {
  return {frame::Hash(AsBytes(scope)),
          Key("peer").public_key(),
          std::move(scope),
          std::move(seal_to),
          {}};
}

Covenant Room(const ID& room, Bytes seal_to) {
  return {frame::Hash(room.bytes()), Key("peer").public_key(), "", std::move(seal_to), room};
}

TEST(ReadingKeyForEvent, FirstCoveringCovenantWithAKey) {
  const ID room = frame::Hash(AsBytes("room")), other = frame::Hash(AsBytes("other"));
  // The room event at "app/docs" skips the unkeyed and the 31-byte covenants and takes the room's
  // key 2, though both "app" scopes cover it too. Another event there gets "app/docs" key 3 before
  // "app" key 4. At "elsewhere", only covenants without a usable key reach it.
  std::vector<Covenant> covenants = {
      Scoped("app", {}),         // covers, names no key
      Scoped("", KeyOf(1, 31)),  // covers everything, a key of the wrong size
      Room(room, KeyOf(2)),     Scoped("app/docs", KeyOf(3)), Scoped("app", KeyOf(4)),
  };
  struct Case {
    const char* name;
    ID id;
    std::string address;
    std::optional<Bytes> want;
  } cases[] = {
      {"the room event", room, "app/docs", KeyOf(2)},
      {"another event at the room's address", other, "app/docs", KeyOf(3)},
      {"the wider scope", other, "app/notes", KeyOf(4)},
      {"no keyed covenant reaches", other, "elsewhere", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadingKeyForEvent(SealKeys(covenants), c.id, c.address), c.want) << c.name;
  }
}

class Sealing : public testkit::LedgerTest {
 protected:
  SignedFrame a = Added(ev.Note(root, {ev.g()}, {}, "app/a"));
  SignedFrame b = Added(ev.Note(root, {a.id}, {}, "app/b"));
  SignedFrame x = Added(ev.Note(root, {b.id}, {}, "x"));
  Selection all{{a.id, b.id, x.id}, {}};
  ID absent = frame::Hash(AsBytes("absent"));
};

TEST_F(Sealing, OneKeyForTheSelection) {
  struct Case {
    const char* name;
    std::vector<Covenant> covenants;
    Selection selection;
    std::optional<Bytes> want;
  } cases[] = {
      {"the first event's key, though later ones have another",
       {Scoped("x", KeyOf(1)), Scoped("app/a", KeyOf(2)), Scoped("", {})},
       all,
       KeyOf(2)},
      {"a later event's key when the first ones have none",
       {Scoped("app", {}), Scoped("x", KeyOf(3))},
       all,
       KeyOf(3)},
      {"a key of 31 bytes is none", {Scoped("", KeyOf(4, 31))}, all, std::nullopt},
      {"a room's key for its room alone", {Room(a.id, KeyOf(5))}, {{b.id, x.id}, {}}, std::nullopt},
      {"an ID not held is passed over", {Scoped("", KeyOf(6))}, {{absent}, {}}, std::nullopt},
      {"an empty selection", {Scoped("", KeyOf(7))}, {}, std::nullopt},
  };
  // In the first case a comes first in the selection and "app/a" gives it key 2, so the covenant
  // for x listed earlier loses. The room covenant for a yields nothing when a is not selected.
  for (const Case& c : cases) {
    EXPECT_EQ(ReadingKeyForSelection(l, c.covenants, c.selection), c.want) << c.name;
  }
}

TEST_F(Sealing, Faults) {
  const platform::X25519Key reader = platform::X25519Generate()->public_key;
  struct Case {
    const char* name;
    Selection selection;
    Bytes key;
    Error sentinel;  // empty: the message alone is checked
    std::string message;
  } cases[] = {
      {"an empty key, before any event",
       {{absent}, {}},
       {},
       {},
       "bundle: this covenant names no reading key; nothing can be sealed to a reader who has not "
       "given one"},
      {"a key of 31 bytes", all, KeyOf(1, 31), seal::ErrNotReadingKey, ""},
      {"a low-order key", all, Bytes(32), seal::ErrNotReadingKey, ""},
      {"an ID not held",
       {{a.id, absent}, {}},
       Bytes(reader.begin(), reader.end()),
       {},
       "bundle: " + absent.Short() + " is selected and not held"},
  };
  // The empty key is reported although the only id is not held, so the key is checked before any
  // event is looked up. The last case needs a real reading key to get as far as the ledger.
  for (const Case& c : cases) {
    Result<std::vector<seal::Sealed>> sealed = testkit::SealFor(l, c.selection, c.key);
    ASSERT_FALSE(sealed) << c.name;
    if (c.sentinel) {
      EXPECT_TRUE(Is(sealed.error(), c.sentinel)) << c.name;
    }
    if (!c.message.empty()) {
      EXPECT_EQ(sealed.error().Message(), c.message) << c.name;
    }
  }
}

// From the ledger's own covenant to boxes that the reader opens.
TEST_F(Sealing, EveryBoxOpensToItsEvent) {
  platform::X25519KeyPair reading = *platform::X25519Generate();
  const testkit::KeyPair& peer = Key("peer");
  covenant::Share terms{
      peer.public_key(), "app", Bytes(reading.public_key.begin(), reading.public_key.end()), {}};
  // The peer's share of "app" names the reader's public key as seal_to. Its scope reaches a and b
  // but not x.
  Added(ev.Share(root, {x.id}, terms));

  ledger::Ordering order = l.Ordered();
  std::vector<covenant::Covenant> live = *LiveFor(order, peer.public_key());
  Result<Selection> selection = Disclosable(order, live, peer.public_key(), {}, "", false);
  ASSERT_TRUE(selection) << selection.error().Message();
  ASSERT_EQ(selection->ids, (std::vector<ID>{a.id, b.id}));
  std::optional<Bytes> key = ReadingKeyForSelection(l, live, *selection);
  ASSERT_TRUE(key);
  Result<std::vector<seal::Sealed>> sealed = testkit::SealFor(l, *selection, *key);
  ASSERT_TRUE(sealed) << sealed.error().Message();
  // There is one box per selected id, in the same order, so box i opens with selection id i.
  ASSERT_EQ(sealed->size(), selection->ids.size());

  seal::ReadingKey opener = *seal::ReadingFrom(reading.private_key.view());
  for (size_t i = 0; i < sealed->size(); ++i) {
    const ID& id = selection->ids[i];
    Result<Bytes> raw = seal::Open(opener, (*sealed)[i], id.bytes());
    ASSERT_TRUE(raw) << raw.error().Message();
    // The opened bytes must be the event's raw form and must hash back to its id.
    EXPECT_EQ(*raw, ToBytes(l.Get(id).value()->raw()));
    EXPECT_EQ(frame::Hash(*raw), id);
  }

  // An empty selection seals to no boxes rather than to an error.
  Result<std::vector<seal::Sealed>> none = testkit::SealFor(l, {}, *key);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace vesk::bundle
