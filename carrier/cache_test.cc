#include "carrier/cache.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/le.h"
#include "carrier/testutil.h"
#include "platform/build_id.h"

namespace vesk::carrier {
namespace {

namespace fs = std::filesystem;

struct Written {
  ObjectKey key;
  FileID id;
  uint32_t handle;
  friend bool operator==(const Written&, const Written&) = default;
};

const Bytes kKey(32, 7);
const Bytes kBuild(CacheReader::kBuildSize, 3);

// The keys of the cache file "c", under seal and of build.
CacheKeys Keys(const Bytes& seal = kKey, const Bytes& build = kBuild) {
  return {platform::SecretBytes(seal), "c", build};
}

// A name key that orders as i.
ObjectKey KeyOf(uint64_t i) {
  ObjectKey k{};
  for (size_t b = 0; b < 8; ++b) k[15 - b] = static_cast<uint8_t>(i >> (8 * b));
  k[0] = 0xa5;
  return k;
}

// Enough entries to fill several chunks.
std::vector<Written> Entries(size_t n = 30000) {
  std::vector<Written> out;
  for (size_t i = 0; i < n; ++i) {
    FileID id{.dev = 9,
              .ino = 1000 + i,
              .size = static_cast<int64_t>(100 + (i * 977) % 8000),
              .mtime = static_cast<int64_t>(i) * 3,
              .ctime = static_cast<int64_t>(i) * 5};
    out.push_back({KeyOf(i * 0x0101010101ull), id, static_cast<uint32_t>(i * 7)});
  }
  return out;
}

// Writes entries and an image to dir/c and commits.
bool Write(const std::string& dir, const std::vector<Written>& entries, const Bytes& image = {},
           const CacheKeys& keys = Keys()) {
  std::optional<CacheWriter> w = CacheWriter::Create(dir, keys);
  if (!w) return false;
  for (const Written& e : entries) w->Add({e.key, e.id, e.handle});
  // In pieces of odd sizes, so that they fall across the chunks.
  for (ByteView rest = image; !rest.empty();) {
    ByteView piece = rest.first(std::min<size_t>(rest.size(), 100'003));
    w->AddImage(piece);
    rest = rest.subspan(piece.size());
  }
  return w->Commit();
}

// What a reader yields, and whether it came to a proper end.
std::pair<std::vector<Written>, bool> ReadAll(std::optional<CacheReader> r) {
  std::vector<Written> out;
  if (!r) return {out, false};
  CacheEntry e;
  while (r->Next(e)) out.push_back({e.key, e.id, e.handle});
  return {out, r->Complete()};
}

std::pair<std::vector<Written>, bool> ReadAll(const std::string& path,
                                              const CacheKeys& keys = Keys()) {
  return ReadAll(CacheReader::Open(path, keys));
}

TEST(Cache, WhatIsWrittenReadsBack) {
  TempDir dir;
  std::vector<Written> entries = Entries();
  ASSERT_TRUE(Write(dir / "sub/dir", entries));
  auto [read, complete] = ReadAll(dir / "sub/dir/c");
  EXPECT_TRUE(complete);
  EXPECT_TRUE(read == entries);
  EXPECT_GT(fs::file_size(dir / "sub/dir/c"), 1u << 20);  // more than one chunk
  // Private: the directories made and the file.
  struct stat st;
  ASSERT_EQ(::stat((dir / "sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "sub/dir/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "sub/dir"), fs::directory_iterator()), 1);
}

// The image, its chunks read one after another; none when they do not all
// open or come to less than the size.
std::optional<Bytes> WholeImage(const CacheReader& r) {
  std::optional<CacheImage> chunks = r.Image(Keys());
  if (!chunks) return std::nullopt;
  Bytes out;
  ByteView piece;
  while (chunks->Next(piece)) out.insert(out.end(), piece.begin(), piece.end());
  if (out.size() != chunks->size()) return std::nullopt;
  return out;
}

// The image follows the entries and is read apart from them; a fault in it
// leaves the entries as they were.
TEST(Cache, ImageReadsBackApartFromTheEntries) {
  TempDir dir;
  std::vector<Written> entries = Entries();
  Bytes image;
  // Whole chunks and a part of one, no entries and many.
  for (size_t size : {size_t{2} << 18, (size_t{3} << 18) + 5}) {
    image.resize(size);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + i / 977);
    for (const auto& with : {std::vector<Written>{}, entries}) {
      ASSERT_TRUE(Write(dir.path(), with, image));
      std::optional<CacheReader> r = CacheReader::Open(dir / "c", Keys());
      ASSERT_TRUE(r);
      EXPECT_EQ(WholeImage(*r), image) << size;
      auto [read, complete] = ReadAll(r->Again(Keys()));
      EXPECT_TRUE(complete);
      EXPECT_TRUE(read == with);
    }
  }
  const Bytes whole = ReadFile(dir / "c");
  for (size_t back : {size_t{1}, size_t{100}, image.size() / 2, image.size() - 10}) {
    Bytes damaged = whole;
    damaged[damaged.size() - back] ^= 1;
    WriteFile(dir / "c", damaged);
    std::optional<CacheReader> r = CacheReader::Open(dir / "c", Keys());
    ASSERT_TRUE(r);
    EXPECT_FALSE(WholeImage(*r)) << back;
    auto [read, complete] = ReadAll(r->Again(Keys()));
    EXPECT_TRUE(complete) << back;
    EXPECT_TRUE(read == entries) << back;
    WriteFile(dir / "c", Bytes(whole.begin(), whole.end() - static_cast<long>(back)));
    EXPECT_FALSE(WholeImage(*CacheReader::Open(dir / "c", Keys()))) << "cut " << back;
  }
  ASSERT_TRUE(Write(dir.path(), entries));
  EXPECT_FALSE(CacheReader::Open(dir / "c", Keys())->Image(Keys())) << "none written";
}

TEST(Cache, EmptyCacheIsComplete) {
  TempDir dir;
  ASSERT_TRUE(Write(dir.path(), {}));
  auto [read, complete] = ReadAll(dir / "c");
  EXPECT_TRUE(read.empty());
  EXPECT_TRUE(complete);
}

TEST(Cache, EntriesItCannotCheckAreLeftOut) {
  TempDir dir;
  std::vector<Written> entries = Entries(3);
  std::vector<Written> odd = entries;
  odd[1].id.dev = 8;                        // another device than the first entry's
  odd[2].id.size = int64_t{1} << 32;        // too big to hold
  odd.push_back({KeyOf(99), FileID{}, 0});  // unknown
  ASSERT_TRUE(Write(dir.path(), odd));
  auto [read, complete] = ReadAll(dir / "c");
  EXPECT_TRUE(complete);
  EXPECT_TRUE(read == std::vector<Written>{entries[0]});
}

// A damaged file yields at most what was authenticated before the damage,
// and never counts as complete; under another key it yields nothing.
TEST(Cache, DamageEndsWhatIsRead) {
  TempDir dir;
  std::vector<Written> entries = Entries();
  ASSERT_TRUE(Write(dir.path(), entries));
  const Bytes whole = ReadFile(dir / "c");
  struct Case {
    std::string what;
    Bytes bytes;
  };
  auto flipped = [&](size_t at) {
    Bytes b = whole;
    b[at] ^= 1;
    return b;
  };
  auto cut = [&](size_t n) { return Bytes(whole.begin(), whole.begin() + static_cast<long>(n)); };
  // The first chunk's flag and length sit right after the header.
  size_t first = CacheReader::kHeaderSize;
  size_t len = LE32(&whole[first + 1]);
  std::vector<Case> cases = {
      {"magic", flipped(0)},
      {"version", flipped(18)},
      {"build", flipped(18 + 4 + CacheReader::kBuildSize - 1)},
      {"file tag", flipped(CacheReader::kHeaderSize - 1)},
      {"first flag", flipped(first)},
      {"first length", flipped(first + 4)},
      {"first chunk", flipped(first + 100)},
      {"middle", flipped(whole.size() / 2)},
      {"last byte", flipped(whole.size() - 1)},
      {"cut in the header", cut(10)},
      {"cut after the header", cut(first)},
      {"cut after a chunk", cut(first + 5 + len)},
      {"cut in the last chunk", cut(whole.size() - 1)},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "c", c.bytes);
    auto [read, complete] = ReadAll(dir / "c");
    EXPECT_FALSE(complete) << c.what;
    EXPECT_LT(read.size(), entries.size()) << c.what;
    EXPECT_TRUE(std::equal(read.begin(), read.end(), entries.begin())) << c.what;
  }
  WriteFile(dir / "c", whole);
  auto [read, complete] = ReadAll(dir / "c", Keys(Bytes(32, 8)));
  EXPECT_TRUE(read.empty());
  EXPECT_FALSE(complete);
}

// Chunks are bound to their file: one spliced in from another cache under
// the same key does not authenticate.
TEST(Cache, ChunksDoNotMoveBetweenFiles) {
  TempDir a, b;
  std::vector<Written> entries = Entries(3);
  ASSERT_TRUE(Write(a.path(), entries));
  ASSERT_TRUE(Write(b.path(), entries));
  Bytes mixed = ReadFile(a / "c");
  Bytes other = ReadFile(b / "c");
  std::copy(other.begin() + CacheReader::kHeaderSize, other.end(),
            mixed.begin() + CacheReader::kHeaderSize);
  WriteFile(a / "c", mixed);
  auto [read, complete] = ReadAll(a / "c");
  EXPECT_TRUE(read.empty());
  EXPECT_FALSE(complete);
}

// Chunks are bound to their place in the file: two swapped do not open.
TEST(Cache, ChunksDoNotMoveWithinAFile) {
  TempDir dir;
  ASSERT_TRUE(Write(dir.path(), Entries()));
  const Bytes whole = ReadFile(dir / "c");
  // Each chunk is its flag, its sealed length and its sealing.
  auto end = [&](size_t at) { return at + 5 + LE32(&whole[at + 1]); };
  const size_t first = CacheReader::kHeaderSize, second = end(first), third = end(second);
  ASSERT_LT(third, whole.size());
  ASSERT_EQ(whole[first], whole[second]);
  Bytes swapped(whole.begin(), whole.begin() + first);
  swapped.insert(swapped.end(), whole.begin() + second, whole.begin() + third);
  swapped.insert(swapped.end(), whole.begin() + first, whole.begin() + second);
  swapped.insert(swapped.end(), whole.begin() + third, whole.end());
  WriteFile(dir / "c", swapped);
  auto [read, complete] = ReadAll(dir / "c");
  EXPECT_TRUE(read.empty());
  EXPECT_FALSE(complete);
}

TEST(Cache, AgainReadsTheFileAsOpened) {
  TempDir dir;
  std::vector<Written> entries = Entries(5);
  ASSERT_TRUE(Write(dir.path(), entries));
  std::optional<CacheReader> r = CacheReader::Open(dir / "c", Keys());
  ASSERT_TRUE(r);
  CacheEntry e;
  ASSERT_TRUE(r->Next(e));
  ASSERT_TRUE(Write(dir.path(), Entries(1)));  // replaced
  auto [read, complete] = ReadAll(r->Again(Keys()));
  EXPECT_TRUE(complete);
  EXPECT_TRUE(read == entries);
}

TEST(Cache, UncommittedLeavesTheOldCache) {
  TempDir dir;
  std::vector<Written> entries = Entries(2);
  ASSERT_TRUE(Write(dir.path(), entries));
  {
    std::optional<CacheWriter> w = CacheWriter::Create(dir.path(), Keys());
    ASSERT_TRUE(w);
    w->Add({KeyOf(1), entries[0].id, 0});
  }
  EXPECT_TRUE(ReadAll(dir / "c").first == entries);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A temporary file that no writer holds is one a dead run left: the next
// writer removes it, without waiting on one that is a named pipe. One a
// writer holds, or of another cache, stays.
TEST(Cache, LeftoversOfDeadWritersGo) {
  TempDir dir;
  WriteFile(dir / "c.tmp-dead", ToBytes("x"));
  WriteFile(dir / "other.tmp-dead", ToBytes("x"));
  ASSERT_EQ(::mkfifo((dir / "c.tmp-pipe").c_str(), 0600), 0);  // not waited on
  std::optional<CacheWriter> live = CacheWriter::Create(dir.path(), Keys());
  ASSERT_TRUE(live);
  EXPECT_FALSE(fs::exists(dir / "c.tmp-dead"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "c.tmp-pipe")));
  EXPECT_TRUE(fs::exists(dir / "other.tmp-dead"));
  ASSERT_TRUE(Write(dir.path(), Entries(2)));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3)
      << "the live writer's file, the other cache's and the cache";
  EXPECT_TRUE(live->Commit());
  EXPECT_TRUE(ReadAll(dir / "c").first.empty()) << "the last to commit wins";
}

// Only a regular file at the cache's path is a cache, and it is opened at
// once: a named pipe (which would wait for a writer), a link (even to a good
// cache) and a directory are none. A writer replaces a pipe or a link there,
// never writing where the link leads, and leaves a directory as it is.
TEST(Cache, OnlyARegularFileIsACache) {
  TempDir dir, elsewhere;
  ASSERT_TRUE(Write(elsewhere.path(), Entries(3)));
  const Bytes good = ReadFile(elsewhere / "c");
  const std::string path = dir / "c";
  struct Case {
    std::string what;
    std::function<void()> make;
    bool replaced;
  } cases[] = {
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, true},
      {"a link to a good cache", [&] { fs::create_symlink(elsewhere / "c", path); }, true},
      {"a directory", [&] { fs::create_directory(path); }, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(path);
    c.make();
    EXPECT_FALSE(CacheReader::Open(path, Keys())) << c.what;
    EXPECT_EQ(Write(dir.path(), Entries(1)), c.replaced) << c.what;
    EXPECT_EQ(fs::is_regular_file(fs::symlink_status(path)), c.replaced) << c.what;
    EXPECT_EQ(ReadFile(elsewhere / "c"), good) << c.what << ": where the link leads";
  }
}

// What another build wrote may rest on rules this one does not keep: its
// cache is none of this build's, though the key is the same.
TEST(Cache, AnotherBuildsCacheIsNone) {
  TempDir dir;
  ASSERT_TRUE(Write(dir.path(), Entries(3)));
  EXPECT_FALSE(CacheReader::Open(dir / "c", Keys(kKey, Bytes(CacheReader::kBuildSize, 4))));
  EXPECT_TRUE(CacheReader::Open(dir / "c", Keys()));
  EXPECT_EQ(platform::BuildID().size(), CacheReader::kBuildSize) << "this build has an identity";
}

TEST(Cache, NoDirectoryWhereAFileIs) {
  TempDir dir;
  WriteFile(dir / "file", ToBytes("x"));
  EXPECT_FALSE(CacheWriter::Create(dir / "file", Keys()));
  EXPECT_FALSE(CacheWriter::Create(dir / "file/below", Keys()));
}

TEST(Cache, NameKeyIsTheHashOfAnObjectName) {
  const std::string good = ".vesk/objects/01/23456789abcdef0123456789abcdef";
  ASSERT_EQ(good.size(), 47u);
  EXPECT_EQ(NameKey(good), (ObjectKey{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23,
                                      0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}));
  // The whole name tells: names that share their first 16 digits differ.
  EXPECT_NE(NameKey(".vesk/objects/01/23456789abcdef0123456789abcdee"), NameKey(good));
  for (std::string bad : {
           std::string(".vesk/objects/01/23456789abcdef0123456789abcde"),
           std::string(".vesk/objects/01/23456789abcdef0123456789abcdef0"),
           std::string(".vesk/objects/0123456789abcdef0123456789abcdef/"),
           std::string(".vesk/objects/01/23456789ABCDEF0123456789abcdef"),
           std::string(".vesk/objects/01/23456789abcdef0123456789abcdeg"),
           std::string(".vesk/object/s01/23456789abcdef0123456789abcdef"),
       }) {
    EXPECT_EQ(NameKey(bad), std::nullopt) << bad;
  }
}

// A file is settled when its times are older than the clock cut to the step
// they were stamped at: a file system that keeps whole seconds (or two, or
// hundredths) gives times on such a step, and a change later within it
// would leave them as they were.
TEST(Settled, TimesOlderThanTheClockCutToTheirStep) {
  constexpr int64_t kS = 1'700'000'001'000'000'000;  // an odd second
  constexpr int64_t kSecond = 1'000'000'000;
  struct Case {
    std::string what;
    int64_t since, mtime, ctime;
    bool settled;
  } cases[] = {
      {"fine times, older", 1000, 999, 999, true},
      {"fine modification time, not older", 1000, 1000, 999, false},
      {"fine change time, not older", 1000, 999, 1000, false},
      {"change time later", 1000, 5, 2000, false},
      {"fine times in this second", kS + 500'000'000, kS + 250'000'123, kS + 250'000'123, true},
      {"whole seconds, this one", kS + 500'000'000, kS, kS, false},
      {"whole seconds, the one before", kS + 500'000'000, kS - kSecond, kS - kSecond, false},
      {"whole seconds, two before", kS + 500'000'000, kS - 2 * kSecond, kS - 2 * kSecond, true},
      {"whole seconds, the next begun", kS + kSecond, kS, kS, true},
      {"one time on a whole second", kS + 500'000'000, kS + 250'000'123, kS, false},
      {"hundredths, this one", kS + 505'000'001, kS + 500'000'000, kS + 500'000'000, false},
      {"hundredths, an older one", kS + 505'000'001, kS + 490'000'000, kS + 490'000'000, true},
  };
  for (const Case& c : cases) {
    FileID id{.dev = 1, .ino = 2, .size = 3, .mtime = c.mtime, .ctime = c.ctime};
    EXPECT_EQ(Settled(id, c.since), c.settled) << c.what;
  }
  EXPECT_FALSE(Settled({}, kS)) << "unknown";
}

}  // namespace
}  // namespace vesk::carrier
