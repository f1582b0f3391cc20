/*
 * Tests Open and Close against carriers that the carrierkit writer locks into a temporary
 * directory and that are opened through an FS store. OpenTest keeps a recipe (passphrase, secrets,
 * note) for lockAndOpen, while openText writes vesk.json text straight to disk to test the
 * descriptor checks one by one. CarrierPeer is a friend of Carrier, so it can reach keys_
 * directly; the tests use it to check where each derived key lies and that Close zeroes that very
 * buffer. Errors are checked by message prefix and by identity with Is.
 */
#include "carrier/carrier.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/base64.h"
#include "carrier/fs.h"
#include "carrier/keys.h"
#include "carrier/testutil.h"
#include "platform/crypto.h"
#include "tools/carrier_writer/carrierkit.h"

namespace vesk::carrier {

// Looks at the bytes that Close must wipe.
class CarrierPeer {
 public:
  // A view of keys_ itself rather than a copy, so a view taken before Close still sees the wiped
  // bytes afterwards.
  static ByteView Keys(const Carrier& c) { return c.keys_.view(); }
};

namespace {

using ::testing::Each;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::StartsWith;

Bytes copyOf(ByteView b) { return Bytes(b.begin(), b.end()); }

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains from is never
  // replaced again.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

class OpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recipe.passphrase = "correct horse";
    // The "empty" secret has zero bytes, so the test can tell a present but empty secret from one
    // that is absent.
    recipe.secrets = {{"reading", Bytes(32, 0x42)}, {"empty", {}}};
    recipe.note = "kept";
  }

  carrierkit::Writer& writer() { return *writer_; }

  // Locks the carrier with recipe and opens it with passphrase.
  Result<Carrier> lockAndOpen(std::string_view passphrase) {
    if (Error e = writer().Lock(anchor, recipe)) return std::unexpected(e);
    return open(passphrase);
  }

  Result<Carrier> open(std::string_view passphrase) {
    return Open(std::make_unique<FS>(dir.path()), passphrase);
  }

  // Writes vesk.json as given and opens it with the right passphrase.
  Result<Carrier> openText(std::string_view text) {
    // Each call overwrites vesk.json, so every loop case replaces the previous descriptor.
    WriteFile(dir / "vesk.json", AsBytes(text));
    return open(recipe.passphrase);
  }

  carrierkit::Recipe recipe;
  TempDir dir;
  frame::ID anchor = frame::Hash(AsBytes("genesis"));

 private:
  // Declared after dir, and members are initialized in declaration order, so the temporary
  // directory exists before Writer::New uses its path.
  Result<carrierkit::Writer> writer_ = carrierkit::Writer::New(dir.path());
};

TEST_F(OpenTest, UnlocksKeysAndSecrets) {
  Result<Carrier> c = lockAndOpen("correct horse");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Anchor(), anchor);
  EXPECT_EQ(c->descriptor().note, "kept");
  EXPECT_EQ(copyOf(c->Secret("reading")->view()), Bytes(32, 0x42));
  EXPECT_TRUE(c->Secret("empty")->empty());
  // Secret names match exactly, with case: "Reading" finds nothing.
  EXPECT_FALSE(c->Secret("Reading"));

  // The object and name keys are HMAC-SHA-256(master, label || 0x01).
  auto expand = [&](std::string label) {
    // HMAC of label followed by 0x01 is HKDF-Expand's first and only block for a 32-byte output,
    // with the label as info.
    label += '\x01';
    platform::Digest d = platform::HmacSha256(writer().master(), AsBytes(label));
    return Bytes(d.begin(), d.end());
  };
  ByteView keys = CarrierPeer::Keys(*c);
  // Offsets 0, 32 and 64 are kMaster, kObjKey and kNameKey.
  EXPECT_EQ(copyOf(keys.subspan(0, 32)), copyOf(writer().master()));
  EXPECT_EQ(copyOf(keys.subspan(32, 32)), expand("vesk/1/objects"));
  EXPECT_EQ(copyOf(keys.subspan(64, 32)), expand("vesk/1/names"));
}

TEST_F(OpenTest, WithoutDescriptor) {
  Result<Carrier> c = open("x");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(), "carrier: not a Vesk carrier");
}

TEST_F(OpenTest, DescriptorSizeLimit) {
  Result<carrier::Descriptor> d = writer().Describe(anchor, recipe);
  ASSERT_TRUE(d);
  std::string text = carrierkit::EncodeDescriptor(*d);
  // Trailing spaces still parse as a single JSON value, so exactly 65536 bytes opens; one more
  // byte is refused by size with 65537 > 65536.
  text.resize(65536, ' ');
  Result<Carrier> at = openText(text);
  EXPECT_TRUE(at) << at.error().Message();

  text += ' ';
  Result<Carrier> over = openText(text);
  ASSERT_FALSE(over);
  EXPECT_TRUE(Is(over.error(), ErrOverLimit));
  EXPECT_EQ(over.error().Message(), "carrier: over limit: vesk.json (65537 > 65536)");
}

// Each case is a descriptor with $A, $S and $B standing for a good anchor,
// salt and sealed block, and what Open makes of it: "" for success, else the
// start of the error message.
TEST_F(OpenTest, DescriptorChecksInOrder) {
  recipe.secrets.clear();
  Result<carrier::Descriptor> d = writer().Describe(anchor, recipe);
  ASSERT_TRUE(d);
  // An iteration count of 1 keeps the key derivation cheap in the cases that reach it. The first
  // two cases show that unknown keys, a null note and differently cased keys are accepted. The
  // cases show the order of the checks: JSON shape and types, then version, algorithm, round
  // count, anchor, salt and sealed block. A "null" document decodes to version 0.
  const std::string kKdf = R"("kdf":{"alg":"pbkdf2-hmac-sha256","salt":"$S","iter":1})";
  struct Case {
    std::string json, want;
  } cases[] = {
      {R"({"vesk":1,"anchor":"$A",)" + kKdf + R"(,"sealed":"$B","note":null,"extra":[1]})", ""},
      {R"({"VESK":1,"Anchor":"$A","KDF":{"ALG":"pbkdf2-hmac-sha256","Salt":"$S","iTer":1},)"
       R"("SEALED":"$B"})",
       ""},
      {"not json", "carrier: not a Vesk carrier: json: "},
      {"{} {}", "carrier: not a Vesk carrier: json: "},
      {"[]", "carrier: not a Vesk carrier: json: "},
      {R"({"vesk":"1"})", "carrier: not a Vesk carrier: json: "},
      {R"({"vesk":1.5})", "carrier: not a Vesk carrier: json: "},
      {R"({"vesk":1,"kdf":{"iter":2147483648}})", "carrier: not a Vesk carrier: json: "},
      {R"({"vesk":1,"kdf":"pbkdf2"})", "carrier: not a Vesk carrier: json: "},
      {R"({"vesk":1,"anchor":1})", "carrier: not a Vesk carrier: json: "},
      {"null", "carrier: unknown version (0)"},
      {R"({"anchor":"$A"})", "carrier: unknown version (0)"},
      {R"({"vesk":2,"kdf":{"alg":"scrypt"}})", "carrier: unknown version (2)"},
      {R"({"vesk":1,"kdf":{"alg":"scrypt","iter":0}})", R"(carrier: unknown kdf ("scrypt"))"},
      {R"({"vesk":1,"kdf":{"alg":"PBKDF2-HMAC-SHA256"}})",
       R"(carrier: unknown kdf ("PBKDF2-HMAC-SHA256"))"},
      {R"({"vesk":1,"kdf":{"alg":"pbkdf2-hmac-sha256","iter":0}})",
       "carrier: bad kdf round count (0)"},
      {R"({"vesk":1,"kdf":{"alg":"pbkdf2-hmac-sha256","iter":-1}})",
       "carrier: bad kdf round count (-1)"},
      {R"({"vesk":1,"kdf":{"alg":"pbkdf2-hmac-sha256","iter":10000001}})",
       "carrier: bad kdf round count (10000001)"},
      // The upper bound is accepted; the bad sealed block stops Open before
      // the ten million rounds would run.
      {R"({"vesk":1,"anchor":"$A","kdf":{"alg":"pbkdf2-hmac-sha256","iter":10000000},)"
       R"("sealed":"!"})",
       "carrier: bad sealed block: "},
      {R"({"vesk":1,"anchor":"00",)" + kKdf + "}",
       "carrier: bad anchor: id: bad length (2, want 64)"},
      {R"({"vesk":1,"anchor":"$A",)" + replaceAll(kKdf, "$S", "AAA") + "}", "carrier: bad salt: "},
      {R"({"vesk":1,"anchor":"$A",)" + kKdf + R"(,"sealed":"$B="})", "carrier: bad sealed block: "},
  };
  for (const Case& c : cases) {
    // The placeholders become the writer's own encoded anchor, salt and sealed text, so only the
    // part a case alters is bad; "$B=" adds a stray padding character.
    std::string text = replaceAll(c.json, "$A", d->anchor);
    text = replaceAll(text, "$S", d->kdf.salt);
    text = replaceAll(text, "$B", d->sealed);
    Result<Carrier> got = openText(text);
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.json << ": " << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got) << c.json;
    EXPECT_THAT(got.error().Message(), StartsWith(c.want)) << c.json;
    // Only JSON decoding failures are also checked by identity against ErrNotCarrier.
    if (c.want.starts_with("carrier: not a Vesk carrier")) {
      EXPECT_TRUE(Is(got.error(), ErrNotCarrier)) << c.json;
    }
  }
}

TEST_F(OpenTest, AnchorErrorWrapsTheParser) {
  Result<carrier::Descriptor> d = writer().Describe(anchor, recipe);
  ASSERT_TRUE(d);
  // Dropping one hex digit leaves 63; Unwrap yields the ID parser's own error, which the carrier
  // only prefixes.
  d->anchor.pop_back();
  Result<Carrier> c = openText(carrierkit::EncodeDescriptor(*d));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(), "carrier: bad anchor: id: bad length (63, want 64)");
  EXPECT_EQ(c.error().Unwrap().Message(), "id: bad length (63, want 64)");
}

TEST_F(OpenTest, UpperCaseAnchorIsTheAssociatedData) {
  // The descriptor then holds the anchor in capitals, and it still opens. Anchor() parses it to
  // the same ID, while descriptor() keeps the text exactly as written.
  recipe.upper_anchor = true;
  Result<Carrier> c = lockAndOpen(recipe.passphrase);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Anchor(), anchor);
  EXPECT_EQ(c->descriptor().anchor, [&] {
    std::string s = anchor.String();
    std::ranges::transform(s, s.begin(), ::toupper);
    return s;
  }());
}

TEST_F(OpenTest, EmptySalt) {
  recipe.salt = Bytes{};
  Result<Carrier> c = lockAndOpen(recipe.passphrase);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->descriptor().kdf.salt, "");
}

TEST_F(OpenTest, WithoutSecrets) {
  // A block with only a master has no secrets member, so no secret is found.
  recipe.block = R"({"master":")" + Base64Encode(writer().master()) + R"("})";
  Result<Carrier> c = lockAndOpen(recipe.passphrase);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_FALSE(c->Secret("reading"));
}

// Every way the sealed block can fail to open reads exactly alike.
TEST_F(OpenTest, WrongPassphraseHidesTheCause) {
  // A valid master, for the cases in which only a secret is broken.
  std::string master = Base64Encode(writer().master());
  auto sealedBytes = [](carrier::Descriptor& d, auto edit) {
    Bytes b = Base64Decode(d.sealed).value();
    edit(b);
    d.sealed = Base64Encode(b);
  };
  struct Case {
    std::string name;
    std::string passphrase = "correct horse";
    std::optional<std::string> block = std::nullopt;
    // By default each case uses the right passphrase, the writer's own block and no edit.
    std::function<void(carrier::Descriptor&)> edit = [](carrier::Descriptor&) {};
  } cases[] = {
      {.name = "wrong passphrase", .passphrase = "correct horsE"},
      {.name = "empty passphrase", .passphrase = ""},
      {.name = "last byte changed",
       .edit = [&](auto& d) { sealedBytes(d, [](Bytes& b) { b.back() ^= 1; }); }},
      {.name = "11 bytes",
       .edit = [&](auto& d) { sealedBytes(d, [](Bytes& b) { b.resize(11); }); }},
      {.name = "empty", .edit = [](auto& d) { d.sealed = ""; }},
      {.name = "anchor case changed",
       .edit = [](auto& d) { std::ranges::transform(d.anchor, d.anchor.begin(), ::toupper); }},
      {.name = "master of 31 bytes",
       .block = R"({"master":")" + Base64Encode(Bytes(31, 1)) + R"("})"},
      {.name = "master not base64", .block = R"({"master":"AAA"})"},
      {.name = "secret not base64",
       .block = R"({"master":")" + master + R"(","secrets":{"reading":"@@@@"}})"},
      {.name = "secret of the wrong type",
       .block = R"({"master":")" + master + R"(","secrets":{"reading":1}})"},
      {.name = "block not JSON", .block = "master"},
  };
  for (const Case& c : cases) {
    // Removed first so that each case writes its own descriptor afresh.
    std::filesystem::remove(dir / "vesk.json");
    recipe.block = c.block;
    Result<carrier::Descriptor> d = writer().Describe(anchor, recipe);
    ASSERT_TRUE(d);
    c.edit(*d);
    ASSERT_FALSE(writer().WriteDescriptor(*d));
    Result<Carrier> got = open(c.passphrase);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(Is(got.error(), ErrWrongPassphrase)) << c.name;
    // The error has no wrapped cause, so its message does not reveal which of these cases
    // happened.
    EXPECT_FALSE(got.error().Unwrap()) << c.name << ": " << got.error().Message();
  }
}

TEST_F(OpenTest, CloseWipesInPlace) {
  Result<Carrier> c = lockAndOpen(recipe.passphrase);
  ASSERT_TRUE(c) << c.error().Message();
  std::optional<platform::SecretBytes> copy = c->Secret("reading");
  ByteView keys = CarrierPeer::Keys(*c);
  // The three 32-byte keys make 96 bytes, plus the 32-byte "reading" secret; the empty secret adds
  // nothing.
  ASSERT_EQ(keys.size(), 96u + 32u);

  EXPECT_FALSE(c->Close());
  // The view was taken before Close, so all zeros shows that the same buffer was overwritten in
  // place.
  EXPECT_THAT(keys, Each(Eq(0)));
  // The copy from Secret is a separate buffer and keeps its bytes.
  EXPECT_EQ(copyOf(copy->view()), Bytes(32, 0x42));
  EXPECT_FALSE(c->Secret("reading"));
  EXPECT_FALSE(c->Get(anchor));
  // A non-empty Error tests true, so Each after Close reports an error.
  EXPECT_TRUE(c->Each([](const frame::ID&, ByteView) { return Error(); }));
  // A second Close also returns an empty error.
  EXPECT_FALSE(c->Close());
}

}  // namespace
}  // namespace vesk::carrier
