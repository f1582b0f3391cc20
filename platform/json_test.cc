/*
 * Tests the reader and writer against fixed documents: key lookup by exact and case-folded match,
 * typed field reads, the record scan checked against the tree, one value per document, leniency
 * toward large numbers and broken text, the nesting bound, syntax error messages and string
 * escaping. The scan test parses each document both ways and requires the same success, the same
 * error text, the same document type and, for each key, the same Text and TextList result.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

namespace vesk::json {
namespace {

TEST(Json, FindPrefersExactThenFoldedLast) {
  // The exact "id" member wins even though "Id" comes after it and also folds to "id".
  auto v = Parse(R"({"ID":"a","id":"b","Id":"c"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(Find(*v, "id")->text, "b");
  // With no exact member, the last folded match ("Id") wins over the earlier "ID".
  auto w = Parse(R"({"ID":"a","Id":"c","x":1})");
  EXPECT_EQ(Find(*w, "id")->text, "c");
  EXPECT_EQ(Find(*w, "missing"), nullptr);
}

TEST(Json, TypedReads) {
  // 2147483648 is INT32_MAX plus one; it fits int64, so the number is an integer, but Int32
  // refuses it. 1.0 has a fraction part, so it is not an integer at all.
  auto v = Parse(R"({"s":"x","n":null,"i":2147483647,"big":2147483648,"f":1.0,"l":["a",null]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(*Text(Find(*v, "s"), "s"), "x");
  EXPECT_EQ(*Text(Find(*v, "n"), "n"), "");
  EXPECT_EQ(*Text(nullptr, "absent"), "");
  // A number where a text is wanted is a type error, not a conversion.
  EXPECT_FALSE(Text(Find(*v, "i"), "i"));
  EXPECT_EQ(*Int32(Find(*v, "i"), "i"), 2147483647);
  EXPECT_FALSE(Int32(Find(*v, "big"), "big"));
  EXPECT_FALSE(Int32(Find(*v, "f"), "f"));
  // A null element of a text list reads as "".
  EXPECT_EQ(*TextList(Find(*v, "l"), "l"), (std::vector<std::string>{"a", ""}));
}

// Scan reads a record as Parse and Find do, without the tree: the same
// errors, and the member Find would pick for each key.
TEST(Json, ScanAgreesWithTheTree) {
  // Scanned keeps views into the document; every document here is a string literal, so they stay
  // valid.
  static constexpr std::string_view kKeys[] = {"id", "kind", "ids"};
  // The last eight documents are malformed, so the two readers' error messages get compared.
  for (std::string_view doc : {
           R"({"ID":"a","id":"b","Id":"c"})",
           R"({"ID":"a","Id":[1,{"x":[]}] , "kInd" : null})",
           R"({"\u0069d":"esc","ids":["a",null],"\u017f":1,"Kind":"K"})",
           R"({"kind":{"id":"nested"},"ids":[[],{}]})",
           R"( null )",
           R"([{"id":"x"}])",
           R"("id")",
           R"(7)",
           R"({})",
           R"({"id":"a",})",
           R"({"id":"a"} x)",
           R"({"id":[1,2})",
           R"({"id" "a"})",
           R"({"id":tru})",
           R"({"x":"\ud800\uDC00\q"})",
           "{\"id\":\"\xff\"}",
           "",
       }) {
    SCOPED_TRACE(doc);
    Result<Value> tree = Parse(doc);
    Result<Scanned> scan = Scan(doc, kKeys);
    ASSERT_EQ(tree.has_value(), scan.has_value());
    if (!tree) {
      EXPECT_EQ(tree.error().Message(), scan.error().Message());
      continue;
    }
    EXPECT_EQ(TypeName(tree->type), TypeName(scan->type));
    for (size_t i = 0; i < std::size(kKeys); ++i) {
      // A document that is not an object has no members; Text then reads absence as "", just as
      // RawText reads the empty raw view.
      const Value* v = tree->is_object() ? Find(*tree, kKeys[i]) : nullptr;
      Result<std::string> want = Text(v, kKeys[i]);
      Result<std::string> got = RawText(scan->raw[i], kKeys[i]);
      EXPECT_EQ(want.has_value(), got.has_value()) << kKeys[i];
      EXPECT_EQ(want ? *want : want.error().Message(), got ? *got : got.error().Message());
      Result<std::vector<std::string>> list = TextList(v, kKeys[i]);
      std::vector<std::string> each;
      Error err = RawTextList(scan->raw[i], kKeys[i],
                              [&](std::string_view t) { each.emplace_back(t); });
      // An empty string stands for success on both sides, so the messages can be compared
      // directly.
      EXPECT_EQ(list ? "" : list.error().Message(), err ? err.Message() : "");
      if (list) {
        EXPECT_EQ(*list, each);
      }
    }
  }
  // Nesting deeper than the bound fails the same way, and costs no tree.
  std::string deep = std::string(10001, '[') + std::string(10001, ']');
  // 10001 brackets go one past the bound of 10000, and the scan must fail with the same message.
  EXPECT_EQ(Scan(deep, kKeys).error().Message(), Parse(deep).error().Message());
  // The object counts as one level and the 9999 arrays make up the rest, so the total is exactly
  // 10000 and both readers accept it.
  std::string member = R"({"x":)" + std::string(9999, '[') + std::string(9999, ']') + "}";
  EXPECT_TRUE(Scan(member, kKeys));
  EXPECT_TRUE(Parse(member));
}

TEST(Json, OneValuePerDocument) {
  EXPECT_TRUE(Parse(" {} \n"));
  EXPECT_FALSE(Parse("{} {}"));
  EXPECT_FALSE(Parse(""));
  // An unclosed object fails with the end-of-input error.
  EXPECT_FALSE(Parse("{"));
  // The bytes of an empty file: no buffer behind the view.
  EXPECT_FALSE(Parse(std::string_view()));
}

// What other programs' decoders accept reads here too, so that a member this
// program ignores can never make a whole record unreadable.
TEST(Json, ReadsWhatLenientDecodersRead) {
  struct Case {
    std::string doc;
    std::string text;  // the text of member "t"
  } cases[] = {
      {R"({"t":"a","n":123456789012345678901234567890})", "a"},
      {R"({"t":"a","n":-1e999,"m":1e-999})", "a"},
      {R"({"t":"\ud83d\ude00"})", "\xf0\x9f\x98\x80"},
      {R"({"t":"\ud800"})", "\xef\xbf\xbd"},
      {R"({"t":"\udc00\ud800x"})", "\xef\xbf\xbd\xef\xbf\xbdx"},
      {R"({"t":"\ud800\u0041"})", "\xef\xbf\xbd" "A"},
      {"{\"t\":\"a\xff\xed\xa0\x80z\"}", "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz"},
      {R"({"t":"\"\\\/\b\f\n\r\t\u00e9"})", "\"\\/\b\f\n\r\t\xc3\xa9"},
      {"\t{\"t\" :\r\n\"\" , \"u\":[ ]}  ", ""},
  };
  // In the cases, a lone or misplaced surrogate escape becomes U+FFFD and a following escape
  // stands alone; only a high surrogate followed by a low one joins, here into the four bytes of
  // U+1F600.
  for (const Case& c : cases) {
    Result<Value> v = Parse(c.doc);
    ASSERT_TRUE(v) << c.doc << ": " << v.error().Message();
    EXPECT_EQ(*Text(Find(*v, "t"), "t"), c.text) << c.doc;
  }

  Result<Value> big = Parse(R"({"n":123456789012345678901234567890,"e":1e999,"i":-7})");
  ASSERT_TRUE(big);
  // 30 digits overflow int64, so from_chars fails and the number is read only as a double.
  EXPECT_FALSE(Find(*big, "n")->integer);
  EXPECT_FALSE(Int32(Find(*big, "n"), "n"));
  // An exponent marks the number as not an integer, whatever its value.
  EXPECT_FALSE(Int32(Find(*big, "e"), "e"));
  EXPECT_EQ(*Int32(Find(*big, "i"), "i"), -7);
}

TEST(Json, NestingLimit) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Exactly 10000 levels is allowed; the 10001st opening bracket is refused.
  EXPECT_TRUE(Parse(nested(10000)));
  Result<Value> deep = Parse(nested(10001));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Message(), "json: exceeded max depth");
}

TEST(Json, SyntaxErrorsNameTheByteAndWhere) {
  struct Case {
    std::string doc;
    std::string message;
  } cases[] = {
      {"", "json: unexpected end of JSON input"},
      {"{\"a\":[1,2", "json: unexpected end of JSON input"},
      {"\"abc", "json: unexpected end of JSON input"},
      {"{} {}", "json: invalid character '{' after top-level value"},
      {"[1,]", "json: invalid character ']' looking for beginning of value"},
      {"{1:2}", "json: invalid character '1' looking for beginning of object key string"},
      {"{\"a\" 1}", "json: invalid character '1' after object key"},
      {"{\"a\":1 \"b\"}", "json: invalid character '\"' after object key:value pair"},
      {"[1 2]", "json: invalid character '2' after array element"},
      {"trux", "json: invalid character 'x' in literal true (expecting 'e')"},
      {"nul", "json: unexpected end of JSON input"},
      {"\"a\nb\"", "json: invalid character '\\n' in string literal"},
      {"\"\\x\"", "json: invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "json: invalid character 'g' in \\u hexadecimal character escape"},
      {"-a", "json: invalid character 'a' in numeric literal"},
      {"01", "json: invalid character '1' after top-level value"},
      {"1.e", "json: invalid character 'e' after decimal point in numeric literal"},
      {"1ex", "json: invalid character 'x' in exponent of numeric literal"},
      {"'a'", "json: invalid character '\\'' looking for beginning of value"},
  };
  for (const Case& c : cases) {
    Result<Value> v = Parse(c.doc);
    ASSERT_FALSE(v) << c.doc;
    // Each message names the offending byte and the place in the grammar where it appeared.
    EXPECT_EQ(v.error().Message(), c.message) << c.doc;
  }
}

TEST(Json, AppendStringEscapes) {
  std::string out;
  AppendString(out, "a<b>&\"\\\n\x01\xe2\x80\xa8\xff");
  EXPECT_EQ(out, R"("a\u003cb\u003e\u0026\"\\\n\u0001\u2028\ufffd")");
}

}  // namespace
}  // namespace vesk::json
