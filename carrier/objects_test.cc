/*
 * Tests that a carrier opened from a directory written by carrierkit::Writer names each object by
 * a keyed hash of its frame ID, reads objects back through Get and Each, and rejects missing,
 * oversized, misplaced and stray files with the expected errors. Each test may change frames
 * before calling open(), which writes them, locks the carrier and opens it with the same
 * passphrase. visitAll turns Each's callbacks into one list, or into the error the walk stopped
 * with.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/hex.h"
#include "carrier/carrier.h"
#include "carrier/fs.h"
#include "carrier/keys.h"
#include "carrier/testutil.h"
#include "platform/crypto.h"
#include "tools/carrier_writer/carrierkit.h"

namespace vesk::carrier {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class ObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // writer() dereferences writer_, so a failed Writer::New must end the test here.
    ASSERT_TRUE(writer_);
    for (int i = 0; i < 3; ++i) frames.push_back(ToBytes("frame " + std::to_string(i)));
  }

  carrierkit::Writer& writer() { return *writer_; }

  // Puts every frame, locks the carrier and opens it.
  Carrier open() {
    for (const Bytes& f : frames) EXPECT_FALSE(writer().Put(f));
    carrierkit::Recipe r{.passphrase = "p"};
    // With no frames the anchor is the hash of empty bytes, so Lock can still run in
    // NoObjectsDirectory.
    frame::ID anchor = frame::Hash(frames.empty() ? Bytes() : frames[0]);
    EXPECT_FALSE(writer().Lock(anchor, r));
    Result<Carrier> c = Open(std::make_unique<FS>(dir.path()), "p");
    EXPECT_TRUE(c) << c.error().Message();
    return std::move(*c);
  }

  // Every (ID, frame) that Each hands out, or the error it stops with.
  Result<std::vector<std::pair<frame::ID, Bytes>>> visitAll(const Carrier& c) {
    std::vector<std::pair<frame::ID, Bytes>> seen;
    Error e = c.Each([&](const frame::ID& id, ByteView f) {
      seen.emplace_back(id, Bytes(f.begin(), f.end()));
      return Error();
    });
    if (e) return std::unexpected(e);
    return seen;
  }

  std::string nameOf(const Bytes& frame) { return writer().objName(frame::Hash(frame)); }

  TempDir dir;
  std::vector<Bytes> frames;

 private:
  // Members are initialised in declaration order, so dir already holds its path when the writer is
  // made from it.
  Result<carrierkit::Writer> writer_ = carrierkit::Writer::New(dir.path());
};

TEST_F(ObjectsTest, ObjNameIsAKeyedHashOfTheID) {
  Carrier c = open();
  platform::Digest name_key =
      platform::HmacSha256(writer().master(), AsBytes(std::string("vesk/1/names\x01")));
  for (const Bytes& f : frames) {
    frame::ID id = frame::Hash(f);
    std::string name = c.objName(id);
    // 47 = 14 for ".vesk/objects/" + 2 + 1 for "/" + 30, the 32 hex digits of the first 16 HMAC
    // bytes split two and thirty.
    ASSERT_EQ(name.size(), 47u);
    Bytes msg = ToBytes("object:");
    msg.insert(msg.end(), id.bytes().begin(), id.bytes().end());
    std::string h = HexEncode(ByteView(platform::HmacSha256(name_key, msg)).first(16));
    EXPECT_EQ(name, ".vesk/objects/" + h.substr(0, 2) + "/" + h.substr(2));
  }
}

TEST_F(ObjectsTest, GetAndEachReadBack) {
  Carrier c = open();
  std::vector<std::pair<frame::ID, Bytes>> want;
  for (const Bytes& f : frames) {
    EXPECT_EQ(c.Get(frame::Hash(f)).value(), f);
    want.emplace_back(frame::Hash(f), f);
  }
  // Each goes in the order of the object names.
  std::ranges::sort(
      want, [&](const auto& a, const auto& b) { return c.objName(a.first) < c.objName(b.first); });
  EXPECT_THAT(visitAll(c).value(), ElementsAreArray(want));
}

TEST_F(ObjectsTest, GetOfAMissingObject) {
  Carrier c = open();
  frame::ID id = frame::Hash(AsBytes("absent"));
  Result<Bytes> got = c.Get(id);
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrNotFound));
  // The message names the object's file, not its ID.
  EXPECT_EQ(got.error().Message(), "carrier: not found: " + c.objName(id));
}

TEST_F(ObjectsTest, NoObjectsDirectory) {
  frames.clear();
  Carrier c = open();
  EXPECT_THAT(visitAll(c).value(), IsEmpty());
}

// The first frame fills the 8256-byte limit exactly; the second is one byte over, 8257, and also
// stops Each with ErrOverLimit.
TEST_F(ObjectsTest, ObjectSizeLimit) {
  // 12 + 8228 + 16 = 8256 bytes on disk.
  frames = {Bytes(8228, 'a'), Bytes(8229, 'b')};
  Carrier c = open();
  EXPECT_TRUE(c.Get(frame::Hash(frames[0])));
  Result<Bytes> over = c.Get(frame::Hash(frames[1]));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(),
            "carrier: over limit: " + c.objName(frame::Hash(frames[1])) + " (8257 > 8256)");
  Result<std::vector<std::pair<frame::ID, Bytes>>> all = visitAll(c);
  ASSERT_FALSE(all);
  EXPECT_TRUE(Is(all.error(), ErrOverLimit));
}

// A valid object's bytes under a name that does not match them: Each reports the file name, while
// Get of the never-stored frame reports the ID's short form.
TEST_F(ObjectsTest, ObjectCopiedToAnotherName) {
  Carrier c = open();
  Bytes other = ToBytes("never stored");
  std::string to = nameOf(other);
  WriteFile(dir / to, ReadFile(dir / nameOf(frames[0])));

  Result<std::vector<std::pair<frame::ID, Bytes>>> all = visitAll(c);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().Message(), "carrier: corrupt object: " + to);
  Result<Bytes> got = c.Get(frame::Hash(other));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "carrier: corrupt object: " + frame::Hash(other).Short());
}

TEST_F(ObjectsTest, ObjectInAnotherObjectsPlace) {
  Bytes stranger = ToBytes("stranger");
  frames = {frames[0]};
  std::string place = nameOf(frames[0]);
  Carrier c = open();
  // The stranger's bytes take the first frame's name, so Each sees an object out of its place and
  // Get sees a hash mismatch.
  std::filesystem::remove(dir / place);
  ASSERT_FALSE(writer().PutAt(place, stranger));

  Result<std::vector<std::pair<frame::ID, Bytes>>> all = visitAll(c);
  ASSERT_FALSE(all);
  EXPECT_TRUE(Is(all.error(), ErrCorrupt));
  EXPECT_EQ(all.error().Message(),
            "carrier: corrupt object: object is not in its own place (" + place + ")");
  Result<Bytes> got = c.Get(frame::Hash(frames[0]));
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrCorrupt));
  EXPECT_EQ(got.error().Message(),
            "carrier: corrupt object: hash mismatch for " + frame::Hash(frames[0]).Short());
}

TEST_F(ObjectsTest, TemporaryFilesAreNoObjects) {
  Carrier c = open();
  // The first 16 characters are ".vesk/objects/" plus the two fan-out digits, i.e. the object's
  // directory.
  std::string fan = dir / nameOf(frames[0]).substr(0, 16);
  // A name with the ".vesk-tmp-" prefix is skipped, so the walk still yields the three frames.
  WriteFile(fan + "/.vesk-tmp-12345", AsBytes("partial"));
  EXPECT_EQ(visitAll(c).value().size(), 3u);

  // Without the hyphen the name does not count as a temporary file and is reported as a corrupt
  // object.
  WriteFile(fan + "/.vesk-tmp12345", AsBytes("partial"));
  Result<std::vector<std::pair<frame::ID, Bytes>>> all = visitAll(c);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().Message(),
            "carrier: corrupt object: " + nameOf(frames[0]).substr(0, 16) + "/.vesk-tmp12345");
}

TEST_F(ObjectsTest, VisitorErrorEndsTheWalk) {
  // A fourth frame leaves one object unvisited when the third visit returns stop.
  frames.push_back(ToBytes("frame 3"));
  Carrier c = open();
  const Error stop = Error::New("stop");
  int visits = 0;
  Error e = c.Each([&](const frame::ID&, ByteView) { return ++visits == 3 ? stop : Error(); });
  EXPECT_EQ(visits, 3);
  EXPECT_TRUE(Is(e, stop));
  // The visitor's error comes back as it was, not wrapped in another.
  EXPECT_FALSE(e.Unwrap());
}

}  // namespace
}  // namespace vesk::carrier
