#include "platform/json.h"

#include <gtest/gtest.h>

namespace vesk::json {
namespace {

TEST(Json, FindPrefersExactThenFoldedLast) {
  auto v = Parse(R"({"ID":"a","id":"b","Id":"c"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(Find(*v, "id")->text, "b");
  auto w = Parse(R"({"ID":"a","Id":"c","x":1})");
  EXPECT_EQ(Find(*w, "id")->text, "c");
  EXPECT_EQ(Find(*w, "missing"), nullptr);
}

TEST(Json, TypedReads) {
  auto v = Parse(R"({"s":"x","n":null,"i":2147483647,"big":2147483648,"f":1.0,"l":["a",null]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(*Text(Find(*v, "s"), "s"), "x");
  EXPECT_EQ(*Text(Find(*v, "n"), "n"), "");
  EXPECT_EQ(*Text(nullptr, "absent"), "");
  EXPECT_FALSE(Text(Find(*v, "i"), "i"));
  EXPECT_EQ(*Int32(Find(*v, "i"), "i"), 2147483647);
  EXPECT_FALSE(Int32(Find(*v, "big"), "big"));
  EXPECT_FALSE(Int32(Find(*v, "f"), "f"));
  EXPECT_EQ(*TextList(Find(*v, "l"), "l"), (std::vector<std::string>{"a", ""}));
}

TEST(Json, OneValuePerDocument) {
  EXPECT_TRUE(Parse(" {} \n"));
  EXPECT_FALSE(Parse("{} {}"));
  EXPECT_FALSE(Parse(""));
  EXPECT_FALSE(Parse("{"));
  // The bytes of an empty file: no buffer behind the view.
  EXPECT_FALSE(Parse(std::string_view()));
}

TEST(Json, AppendStringEscapes) {
  std::string out;
  AppendString(out, "a<b>&\"\\\n\x01\xe2\x80\xa8\xff");
  EXPECT_EQ(out, R"("a\u003cb\u003e\u0026\"\\\n\u0001\u2028\ufffd")");
}

}  // namespace
}  // namespace vesk::json
