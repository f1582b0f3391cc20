/*
 * Tests the seal layer: a known-answer box rebuilt from the primitives and pinned as hex, round
 * trips at several sizes, fresh one-time keys and nonces from To and from Sealer across batches,
 * the wiping of each used batch slice, and the exact sentinel and message of every key and open
 * failure. SealerPeer is a friend of Sealer so the batch can be read, and sealWith fixes the
 * one-time key and nonce.
 */
#include "seal/seal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "base/hex.h"
#include "platform/aead.h"
#include "platform/crypto.h"
#include "seal/internal.h"

namespace vesk::seal {

// Looks at the batch whose bytes each box must wipe as it uses them.
class SealerPeer {
 public:
  // Gives the batch bytes as they stand after the latest To.
  static ByteView Batch(const Sealer& s) { return s.batch_.view(); }
};

namespace {

Bytes Seq(uint8_t first, size_t n) {
  Bytes b(n);
  // Counts up from first, wrapping past 255: Seq(0xa0, 12) is a0, a1 and so on up to ab.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// A reading key and its seal key, as a reader would hold them.
struct Pair {
  ReadingKey reading;
  Reader reader;
};

Pair NewPair() {
  auto kp = platform::X25519Generate();
  // A random key pair, loaded as a reader would load its two halves.
  return {*ReadingFrom(kp->private_key.view()), *ReaderFrom(kp->public_key)};
}

Pair FixedPair() {
  // Private bytes 1 through 32, so the reader key and every box sealed with fixed inputs come out
  // the same on each run.
  Bytes priv = Seq(1, 32);
  auto reading = *ReadingFrom(priv);
  return {std::move(reading), *ReaderFrom(*platform::X25519Public(priv))};
}

TEST(Seal, KnownAnswerLayout) {
  Pair p = FixedPair();
  Bytes onetime_priv = Seq(0x41, 32);
  platform::X25519KeyPair onetime{platform::SecretBytes(onetime_priv),
                                  *platform::X25519Public(onetime_priv)};
  Bytes nonce = Seq(0xa0, 12);
  Bytes plaintext = ToBytes("an event's frame bytes");
  Bytes ad(32, 0x5a);

  // A fixed one-time key and a nonce source that copies the fixed nonce make the box
  // deterministic.
  auto sealed = sealWith(
      p.reader, onetime,
      [&](std::span<uint8_t> out) {
        std::copy(nonce.begin(), nonce.end(), out.begin());
        return Error();
      },
      plaintext, ad);
  ASSERT_TRUE(sealed) << sealed.error().Message();

  // The same box from the primitives: HKDF-SHA-256 without salt over the
  // agreed secret, info naming both public keys, then AES-256-GCM.
  Bytes reader_pub = p.reader.Bytes();
  auto shared = platform::X25519(onetime_priv, reader_pub);
  std::string info = "vesk/seal/v1|";
  info += AsText(onetime.public_key);
  info += AsText(reader_pub);
  // 13 prefix bytes, 32 for the one-time public key and 32 for the reader key.
  ASSERT_EQ(info.size(), 77u);
  std::array<uint8_t, 32> key;
  ASSERT_FALSE(platform::Hkdf(shared->view(), {}, AsBytes(info), key));
  // The expected box is the nonce followed by the ciphertext and tag that Seal returns.
  Bytes want = nonce;
  Bytes body = *platform::Aes256Gcm::New(key)->Seal(nonce, plaintext, ad);
  want.insert(want.end(), body.begin(), body.end());

  EXPECT_EQ(sealed->ephemeral, Bytes(onetime.public_key.begin(), onetime.public_key.end()));
  EXPECT_EQ(sealed->box, want);
  // Pinned from another implementation of X25519, HKDF and AES-GCM, so a change
  // of adapter cannot move the layout unnoticed.
  EXPECT_EQ(HexEncode(sealed->ephemeral),
            "64b101b1d0be5a8704bd078f9895001fc03e8e9f9522f188dd128d9846d48466");
  EXPECT_EQ(HexEncode(sealed->box),
            "a0a1a2a3a4a5a6a7a8a9aaabababb02e1e992bb073429a8dce75b84c69eebaf5e1564d2ab66b589fb5ee"
            "da657542e6935e0f");
  EXPECT_EQ(*Open(p.reading, *sealed, ad), plaintext);
}

TEST(Seal, RoundTripSizes) {
  Pair p = NewPair();
  for (size_t n : {0, 1, 300}) {
    Bytes plaintext = Seq(7, n);
    auto sealed = To(p.reader, plaintext, ToBytes("ad"));
    ASSERT_TRUE(sealed) << sealed.error().Message();
    EXPECT_EQ(sealed->ephemeral.size(), 32u);
    // Nonce and tag add 28 bytes: 0, 1 and 300 bytes of plaintext give boxes of 28, 29 and 328.
    EXPECT_EQ(sealed->box.size(), n + 28);
    auto opened = Open(p.reading, *sealed, ToBytes("ad"));
    ASSERT_TRUE(opened) << opened.error().Message();
    EXPECT_EQ(*opened, plaintext);
  }
}

TEST(Seal, EverySealingIsFresh) {
  Pair p = NewPair();
  Bytes plaintext = ToBytes("same");
  auto a = To(p.reader, plaintext, {});
  auto b = To(p.reader, plaintext, {});
  EXPECT_NE(a->ephemeral, b->ephemeral);
  EXPECT_NE(a->box, b->box);
  EXPECT_NE(Bytes(a->box.begin(), a->box.begin() + 12), Bytes(b->box.begin(), b->box.begin() + 12));
}

// Boxes from one sealer, across more than one batch of random bytes: each
// opens like a box of To, and no one-time key or nonce comes twice.
TEST(Seal, SealerBoxesAreFreshAcrossBatches) {
  Pair p = NewPair();
  Sealer sealer(p.reader);
  std::set<Bytes> ephemerals, nonces;
  // 150 boxes use two whole batches of 64 and 22 boxes of a third, so both refills are crossed.
  for (size_t i = 0; i < 150; ++i) {
    Bytes plaintext = Seq(static_cast<uint8_t>(i), i % 40);
    auto sealed = sealer.To(plaintext, ToBytes("ad"));
    ASSERT_TRUE(sealed) << sealed.error().Message();
    EXPECT_EQ(sealed->ephemeral.size(), 32u);
    EXPECT_EQ(sealed->box.size(), plaintext.size() + 28);
    EXPECT_EQ(Open(p.reading, *sealed, ToBytes("ad")), plaintext);
    ephemerals.insert(sealed->ephemeral);
    nonces.insert(Bytes(sealed->box.begin(), sealed->box.begin() + 12));
  }
  EXPECT_EQ(ephemerals.size(), 150u);
  EXPECT_EQ(nonces.size(), 150u);
}

// Each box's one-time key and nonce are wiped in the batch as soon as it is
// made; the rest of the batch is still fresh.
TEST(Seal, SealerWipesWhatEachBoxUsed) {
  // Mirrors the per-box slice size in seal.cc, which sits in an unnamed namespace there.
  constexpr size_t kPerBox = 32 + 12;  // a one-time private key and a nonce
  Pair p = NewPair();
  Sealer sealer(p.reader);
  for (size_t boxes = 1; boxes <= 2; ++boxes) {
    ASSERT_TRUE(sealer.To(ToBytes("event"), ToBytes("ad")));
    ByteView batch = SealerPeer::Batch(sealer);
    ASSERT_EQ(batch.size(), 64 * kPerBox);
    // After box 1 the first 44 bytes must be zero and the other 2772 not all zero; after box 2 the
    // split is 88 and 2728.
    ByteView used = batch.first(boxes * kPerBox), rest = batch.subspan(boxes * kPerBox);
    EXPECT_TRUE(std::ranges::all_of(used, [](uint8_t b) { return b == 0; })) << boxes;
    EXPECT_FALSE(std::ranges::all_of(rest, [](uint8_t b) { return b == 0; })) << boxes;
  }
}

TEST(Seal, OpenFailures) {
  Pair p = NewPair();
  Pair other = NewPair();
  Bytes ad = ToBytes("id");
  Sealed good = *To(p.reader, ToBytes("payload"), ad);
  // An empty plaintext sealed to another reader is exactly 28 bytes, so it passes both shape
  // checks and must fail at the tag.
  Sealed empty = *To(other.reader, {}, ad);

  struct Case {
    std::string name;
    Sealed sealed;
    Bytes ad;
    const Error& sentinel;
    std::string message;
  };
  // Both parts of short_eph are too short, so the expected message shows that the ephemeral check
  // runs first.
  Sealed short_eph{Bytes(31, 1), Bytes(27)};  // size of ephemeral is looked at first
  Sealed short_box{good.ephemeral, Bytes(27)};
  Sealed changed_eph = good;
  changed_eph.ephemeral[5] ^= 1;
  Sealed changed_box = good;
  changed_box.box.back() ^= 0x80;
  Sealed changed_nonce = good;
  changed_nonce.box[0] ^= 1;
  // The low-order case keeps the good box and changes only the ephemeral key; Open must report it
  // like any box that does not open.
  Sealed low_order{Bytes(32), good.box};
  const std::string not_open = "seal: this is not open to that key";
  Case cases[] = {
      {"ephemeral 31 bytes", short_eph, ad, ErrBadBox,
       "seal: bad shape: ephemeral key is 31 bytes"},
      {"box 27 bytes", short_box, ad, ErrBadBox,
       "seal: bad shape: the box is too short to hold anything"},
      {"28-byte box for another key", empty, ad, ErrNotForThisKey, not_open},
      {"other associated data", good, ToBytes("other id"), ErrNotForThisKey, not_open},
      {"no associated data", good, {}, ErrNotForThisKey, not_open},
      {"changed ephemeral", changed_eph, ad, ErrNotForThisKey, not_open},
      {"changed tag", changed_box, ad, ErrNotForThisKey, not_open},
      {"changed nonce", changed_nonce, ad, ErrNotForThisKey, not_open},
      {"low-order ephemeral", low_order, ad, ErrNotForThisKey, not_open},
  };
  for (const Case& c : cases) {
    auto got = Open(p.reading, c.sealed, c.ad);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(Is(got.error(), c.sentinel)) << c.name;
    EXPECT_EQ(got.error().Message(), c.message) << c.name;
  }
  // The bare sentinel, with nothing wrapped around it.
  EXPECT_FALSE(Open(p.reading, good, {}).error().Unwrap());
}

TEST(Seal, KeyErrors) {
  struct Case {
    std::string name;
    Error err;
    std::string message;
  };
  // ReaderFrom accepts the low-order seal key; the failure shows only when To tries to agree a
  // secret, wrapped under ErrNotReadingKey.
  Case cases[] = {
      {"seal key of 33 bytes", ReaderFrom(Bytes(33)).error(),
       "seal: not a reading key: 33 bytes, want 32"},
      {"seal key of 0 bytes", ReaderFrom({}).error(), "seal: not a reading key: 0 bytes, want 32"},
      {"reading key of 31 bytes", ReadingFrom(Bytes(31)).error(),
       "seal: not a reading key: a reading key is 32 bytes, got 31"},
      {"low-order seal key", To(*ReaderFrom(Bytes(32)), ToBytes("x"), {}).error(),
       "seal: not a reading key: x25519: bad input point: low order point"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Is(c.err, ErrNotReadingKey)) << c.name;
    EXPECT_EQ(c.err.Message(), c.message) << c.name;
  }
}

TEST(Seal, KeysKeepTheirBytes) {
  Bytes priv = Seq(1, 32);
  auto reading = ReadingFrom(priv);
  ASSERT_TRUE(reading);
  auto pub = *platform::X25519Public(priv);
  EXPECT_EQ(reading->public_key(), pub);
  Bytes seal_key(pub.begin(), pub.end());
  Reader reader = *ReaderFrom(seal_key);
  // Bytes returns a copy, so flipping its first byte must leave the reader's key as it was.
  Bytes copy = reader.Bytes();
  EXPECT_EQ(copy, seal_key);
  copy[0] ^= 1;
  EXPECT_EQ(reader.Bytes(), seal_key);
}

}  // namespace
}  // namespace vesk::seal
