#include "event/event.h"

#include <gtest/gtest.h>

#include "tools/testkit/testkit.h"

namespace vesk::event {
namespace {

using testkit::EventBuilder;
using testkit::KeyPair;

const KeyPair& Root() {
  static const KeyPair k = KeyPair::Named("root");
  return k;
}

TEST(Parse, GenesisAndChild) {
  testkit::SignedFrame g = testkit::Genesis(Root());
  auto s = Parse(g.raw);
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_TRUE(s->IsGenesis());
  EXPECT_EQ(s->id, g.id);
  EXPECT_EQ(s->raw, g.raw);
  EXPECT_EQ(s->event.author, Root().public_key());

  testkit::SignedFrame e = EventBuilder(g.id).Parents({g.id}).Verb("x").Sign(Root());
  auto c = Parse(e.raw);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_FALSE(c->IsGenesis());
  EXPECT_EQ(c->event.carrier, g.id);
  EXPECT_EQ(c->event.parents, std::vector<frame::ID>{g.id});
  EXPECT_EQ(c->event.verb, "x");
}

}  // namespace
}  // namespace vesk::event
