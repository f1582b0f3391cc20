/*
 * Tests the frame and field-list wire format against hand-built bytes. Record writes a header with
 * any declared length, so lengths that lie about the value can be built; FrameOf wraps records in
 * magic, kind and a dummy signature. The cases pin the exact sentinels and messages, the order in
 * which faults are found, the size limits at their boundaries, and the round trip from Parse
 * through Reencode back to the same bytes.
 */
#include "frame/frame.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::frame {
namespace {

// One field record as it stands on the wire, with any declared length.
Bytes Record(Tag tag, uint32_t length, Bytes value) {
  // Big-endian tag and length, as on the wire.
  Bytes out = {static_cast<uint8_t>(tag >> 8),     static_cast<uint8_t>(tag),
               static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
               static_cast<uint8_t>(length >> 8),  static_cast<uint8_t>(length)};
  out.insert(out.end(), value.begin(), value.end());
  return out;
}
// The declared length matches the value.
Bytes Record(Tag tag, Bytes value) {
  uint32_t n = static_cast<uint32_t>(value.size());
  return Record(tag, n, std::move(value));
}

// The sentinel itself, not a wrap of it.
bool IsExactly(const Error& err, const Error& sentinel) {
  // A wrapped error has a cause, so an ok Unwrap means the bare sentinel.
  return Is(err, sentinel) && err.Unwrap().ok();
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A whole frame: magic, kind, records and a dummy signature.
Bytes FrameOf(Bytes records, uint8_t kind = 1, std::string magic = "VSK2") {
  // 64 bytes of 0xEE stand in the signature place; Parse does not verify it.
  return Cat({ToBytes(magic), {kind}, std::move(records), Bytes(64, 0xEE)});
}

// Tags 1 to n, each with the one-byte value i: 7 bytes per record.
Bytes Ascending(int n) {
  Bytes out;
  for (int i = 1; i <= n; ++i) {
    Bytes r = Record(static_cast<Tag>(i), {static_cast<uint8_t>(i)});
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// 4 magic + 1 kind + 64 signature = 69 bytes, with a 5-byte signed part.
TEST(Parse, SmallestFrame) {
  auto f = Parse(FrameOf({}));
  ASSERT_TRUE(f) << f.error().Message();
  EXPECT_EQ(f->kind, 1);
  EXPECT_TRUE(f->fields.empty());
  EXPECT_EQ(f->raw.size(), 69u);
  EXPECT_EQ(f->signed_part().size(), 5u);
  EXPECT_EQ(f->sig().size(), 64u);
}

TEST(Parse, FieldsAndViews) {
  Bytes in = FrameOf(Cat({Record(2, ToBytes("ab")), Record(7, ToBytes("xyz"))}));
  auto f = Parse(in);
  ASSERT_TRUE(f) << f.error().Message();
  ASSERT_EQ(f->fields.size(), 2u);
  EXPECT_EQ(f->fields[0].tag, 2);
  EXPECT_EQ(AsText(*f->fields.Get(7)), "xyz");
  EXPECT_FALSE(f->fields.Has(3));
  // The ID hashes the whole input, signature included.
  EXPECT_EQ(f->id, Hash(in));
  EXPECT_EQ(Bytes(f->signed_part().begin(), f->signed_part().end()),
            Bytes(in.begin(), in.end() - 64));
  // The frame owns its copy: the caller's buffer may change afterwards.
  in.assign(in.size(), 0);
  EXPECT_EQ(AsText(*f->fields.Get(2)), "ab");
  EXPECT_EQ(f->sig()[0], 0xEE);
  EXPECT_EQ(f->raw[0], 'V');
}

TEST(Parse, Sizes) {
  // One record of 8192 - 69 - 6 = 8117 bytes fills the frame to exactly 8192.
  EXPECT_TRUE(Parse(FrameOf(Record(1, Bytes(8192 - 69 - 6, 'a')))));
  Bytes big(8193, 0);  // no magic at all: the size is tested first
  EXPECT_TRUE(IsExactly(Parse(big).error(), ErrFrameOverLimit));
  // 68 bytes is one short of the minimum, before magic is looked at.
  EXPECT_TRUE(IsExactly(Parse(Bytes(68, 'V')).error(), ErrTooShort));
  Bytes short_good = FrameOf({});
  short_good.pop_back();
  EXPECT_TRUE(IsExactly(Parse(short_good).error(), ErrTooShort));
}

TEST(Parse, MagicAndKind) {
  struct Case {
    Bytes in;
    std::string message;
  } cases[] = {
      {FrameOf({}, 1, "VSK1"), "frame: unknown magic: \"VSK1\""},
      {FrameOf({}, 1, std::string("V\x00\xffK", 4)), "frame: unknown magic: \"V\\x00\\xffK\""},
      {FrameOf({}, 0), "frame: unknown kind (0x00)"},
      {FrameOf({}, 2), "frame: unknown kind (0x02)"},
      {FrameOf({}, 0xAB), "frame: unknown kind (0xab)"},
  };
  for (const Case& c : cases) {
    auto f = Parse(c.in);
    ASSERT_FALSE(f) << c.message;
    EXPECT_EQ(f.error().Message(), c.message);
  }
  // The magic is matched byte for byte, so case matters.
  EXPECT_TRUE(Is(Parse(FrameOf({}, 1, "vsk2")).error(), ErrBadMagic));
}

TEST(DecodeFields, Faults) {
  struct Case {
    const char* name;
    Bytes in;
    Error sentinel;
    std::string message;
  } cases[] = {
      {"empty value", Record(7, 0, {}), ErrEmptyField,
       "frame: empty field, a field is present or absent (tag=7)"},
      {"over limit, value missing", Record(1, 8193, ToBytes("abc")), ErrFrameOverLimit,
       "frame: over limit"},
      {"descending", Cat({Record(5, {1}), Record(2, {1})}), ErrNotAscending,
       "frame: fields not strictly ascending (tag=2 after 5)"},
      {"repeated", Cat({Record(3, {1}), Record(3, {1})}), ErrNotAscending,
       "frame: fields not strictly ascending (tag=3 after 3)"},
      {"value cut short", Record(1, 4, {1, 2, 3}), ErrTruncatedField, "frame: truncated field"},
      {"1 stray byte", Cat({Record(1, {1}), {0}}), ErrTruncatedField, ""},
      {"5 stray bytes", Cat({Record(1, {1}), {0, 2, 0, 0, 0}}), ErrTruncatedField, ""},
      {"17 records", Ascending(17), ErrTooManyFields, "frame: too many fields"},
      // A 17th record's own fault is reported before the count.
      {"17th empty", Cat({Ascending(16), Record(17, 0, {})}), ErrEmptyField, ""},
      {"17th oversized", Cat({Ascending(16), Record(17, 9000, {})}), ErrFrameOverLimit, ""},
      {"17th truncated", Cat({Ascending(16), Record(17, 2, {1})}), ErrTruncatedField, ""},
      {"17th descending", Cat({Ascending(16), Record(3, {1})}), ErrNotAscending, ""},
      {"17th header cut", Cat({Ascending(16), {0, 17, 0}}), ErrTruncatedField, ""},
  };
  for (const Case& c : cases) {
    auto f = DecodeFields(c.in);
    ASSERT_FALSE(f) << c.name;
    EXPECT_TRUE(Is(f.error(), c.sentinel)) << c.name << ": " << f.error().Message();
    if (!c.message.empty()) {
      EXPECT_EQ(f.error().Message(), c.message) << c.name;
    }
  }
}

TEST(DecodeFields, Accepts) {
  auto none = DecodeFields({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto sixteen = DecodeFields(Ascending(16));
  ASSERT_TRUE(sixteen);
  EXPECT_EQ(sixteen->size(), 16u);
  // DecodeFields alone has no total limit: one 8192-byte value decodes, though no frame could hold
  // it.
  auto largest = DecodeFields(Record(65535, Bytes(8192, 'x')));
  ASSERT_TRUE(largest);
  EXPECT_EQ((*largest)[0].tag, 65535);
}

TEST(Fields, GetTakesTheFirstMatch) {
  // The initializer list keeps duplicates; Get returns the first.
  Fields f{{4, {1}}, {4, {2}}};
  EXPECT_EQ((*f.Get(4))[0], 1);
}

TEST(EncodeFields, SortsACopy) {
  Fields in{{9, ToBytes("nine")}, {2, ToBytes("two")}};
  // The encoded copy is sorted, while in keeps its order.
  auto out = EncodeFields(in);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, Cat({Record(2, ToBytes("two")), Record(9, ToBytes("nine"))}));
  EXPECT_EQ(in[0].tag, 9);
  auto back = DecodeFields(*out);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[1].value, ToBytes("nine"));
}

TEST(EncodeFields, Faults) {
  std::vector<Field> seventeen;
  for (Tag t = 0; t < 17; ++t) seventeen.push_back({1, {}});  // every fault, the count first
  struct Case {
    const char* name;
    Fields in;
    Error sentinel;  // empty: a plain error
    std::string message;
  } cases[] = {
      {"17 fields", Fields(seventeen), ErrTooManyFields, "frame: too many fields"},
      {"duplicate", Fields{{4, {1}}, {4, {2}}}, {}, "frame: duplicate field (tag=4)"},
      {"empty", Fields{{6, {}}}, ErrEmptyField,
       "frame: empty field, a field is present or absent (tag=6)"},
      // Sorted first, so the empty tag-1 field is found before the duplicate 5s.
      {"empty before duplicate", Fields{{5, {1}}, {5, {1}}, {1, {}}}, ErrEmptyField, ""},
      {"over limit", Fields{{1, Bytes(8193, 0)}}, ErrFrameOverLimit, "frame: over limit"},
  };
  for (const Case& c : cases) {
    auto out = EncodeFields(c.in);
    ASSERT_FALSE(out) << c.name;
    if (c.sentinel) {
      EXPECT_TRUE(Is(out.error(), c.sentinel)) << c.name << ": " << out.error().Message();
    }
    if (!c.message.empty()) {
      EXPECT_EQ(out.error().Message(), c.message) << c.name;
    }
  }
}

TEST(Build, Limits) {
  // 6 header bytes plus the value: records of 8123 bytes fill the signed part to 8128.
  auto fits = Build(1, {{1, Bytes(8117, 'a')}});
  ASSERT_TRUE(fits) << fits.error().Message();
  EXPECT_EQ(fits->size(), 8128u);
  // The signature's room is reserved.
  EXPECT_GE(fits->capacity(), 8192u);
  // 8118 bytes make a signed part of 8129; with 64 for the signature that is 8193.
  EXPECT_TRUE(IsExactly(Build(1, {{1, Bytes(8118, 'a')}}).error(), ErrFrameOverLimit));
  // The kind is tested before any field.
  EXPECT_EQ(Build(2, {{1, {}}}).error().Message(), "frame: unknown kind (0x02)");
  EXPECT_TRUE(Is(Build(1, {{1, {}}}).error(), ErrEmptyField));
}

TEST(Seal, Faults) {
  EXPECT_EQ(Seal(Bytes(5), Bytes(63)).error().Message(), "frame: bad signature size (63)");
  // 8129 + 64 = 8193, over the limit.
  EXPECT_TRUE(IsExactly(Seal(Bytes(8129), Bytes(64)).error(), ErrFrameOverLimit));
  auto ok = Seal(ToBytes("anything"), Bytes(64, 1));
  ASSERT_TRUE(ok);
  // 8 bytes plus 64 for the signature.
  EXPECT_EQ(ok->size(), 72u);
}

TEST(Reencode, RoundTrip) {
  Bytes records = Cat({Record(1, Bytes(32, 1)), Record(5, ToBytes("a/b")), Record(300, {9})});
  // An empty frame, mixed tags including the two-byte tag 300, and the largest frame.
  for (const Bytes& in : {FrameOf({}), FrameOf(records), FrameOf(Record(1, Bytes(8117, 'z')))}) {
    auto f = Parse(in);
    ASSERT_TRUE(f);
    auto again = Reencode(*f);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, in);
    EXPECT_EQ(Hash(*again), f->id);
  }
  // The ID covers the signature.
  Bytes other = FrameOf(records);
  // Flipping one signature bit changes the ID.
  other.back() ^= 1;
  EXPECT_NE(Parse(other)->id, Parse(FrameOf(records))->id);
}

}  // namespace
}  // namespace vesk::frame
