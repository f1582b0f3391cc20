#include "carrier/cache.h"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "carrier/testutil.h"

namespace vesk::carrier {
namespace {

namespace fs = std::filesystem;

struct Written {
  uint64_t key;
  FileID id;
  uint32_t handle;
  friend bool operator==(const Written&, const Written&) = default;
};

const Bytes kKey(32, 7);

// Enough entries to fill several chunks.
std::vector<Written> Entries(size_t n = 30000) {
  std::vector<Written> out;
  for (size_t i = 0; i < n; ++i) {
    FileID id{.dev = 9,
              .ino = 1000 + i,
              .size = static_cast<int64_t>(100 + (i * 977) % 8000),
              .mtime = static_cast<int64_t>(i) * 3,
              .ctime = static_cast<int64_t>(i) * 5};
    out.push_back({i * 0x0101010101ull, id, static_cast<uint32_t>(i * 7)});
  }
  return out;
}

// Writes entries and an image to dir/c and commits.
bool Write(const std::string& dir, const std::vector<Written>& entries, const Bytes& key = kKey,
           const Bytes& image = {}) {
  std::optional<CacheWriter> w = CacheWriter::Create(dir, "c", key);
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

std::pair<std::vector<Written>, bool> ReadAll(const std::string& path, const Bytes& key = kKey) {
  return ReadAll(CacheReader::Open(path, key));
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
  std::optional<CacheReader::ImageChunks> chunks = r.Image();
  if (!chunks) return std::nullopt;
  Bytes out;
  ByteView piece;
  while (chunks->next(piece)) out.insert(out.end(), piece.begin(), piece.end());
  if (out.size() != chunks->size) return std::nullopt;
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
      ASSERT_TRUE(Write(dir.path(), with, kKey, image));
      std::optional<CacheReader> r = CacheReader::Open(dir / "c", kKey);
      ASSERT_TRUE(r);
      EXPECT_EQ(WholeImage(*r), image) << size;
      auto [read, complete] = ReadAll(r->Again(kKey));
      EXPECT_TRUE(complete);
      EXPECT_TRUE(read == with);
    }
  }
  const Bytes whole = ReadFile(dir / "c");
  for (size_t back : {size_t{1}, size_t{100}, image.size() / 2, image.size() - 10}) {
    Bytes damaged = whole;
    damaged[damaged.size() - back] ^= 1;
    WriteFile(dir / "c", damaged);
    std::optional<CacheReader> r = CacheReader::Open(dir / "c", kKey);
    ASSERT_TRUE(r);
    EXPECT_FALSE(WholeImage(*r)) << back;
    auto [read, complete] = ReadAll(r->Again(kKey));
    EXPECT_TRUE(complete) << back;
    EXPECT_TRUE(read == entries) << back;
    WriteFile(dir / "c", Bytes(whole.begin(), whole.end() - static_cast<long>(back)));
    EXPECT_FALSE(WholeImage(*CacheReader::Open(dir / "c", kKey))) << "cut " << back;
  }
  ASSERT_TRUE(Write(dir.path(), entries));
  EXPECT_FALSE(CacheReader::Open(dir / "c", kKey)->Image()) << "none written";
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
  odd[1].id.dev = 8;                  // another device than the first entry's
  odd[2].id.size = int64_t{1} << 32;  // too big to hold
  odd.push_back({99, FileID{}, 0});   // unknown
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
  size_t len = size_t{whole[first + 1]} << 24 | size_t{whole[first + 2]} << 16 |
               size_t{whole[first + 3]} << 8 | whole[first + 4];
  std::vector<Case> cases = {
      {"magic", flipped(0)},
      {"version", flipped(CacheReader::kHeaderSize - 17)},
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
  auto [read, complete] = ReadAll(dir / "c", Bytes(32, 8));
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

TEST(Cache, AgainReadsTheFileAsOpened) {
  TempDir dir;
  std::vector<Written> entries = Entries(5);
  ASSERT_TRUE(Write(dir.path(), entries));
  std::optional<CacheReader> r = CacheReader::Open(dir / "c", kKey);
  ASSERT_TRUE(r);
  CacheEntry e;
  ASSERT_TRUE(r->Next(e));
  ASSERT_TRUE(Write(dir.path(), Entries(1)));  // replaced
  auto [read, complete] = ReadAll(r->Again(kKey));
  EXPECT_TRUE(complete);
  EXPECT_TRUE(read == entries);
}

TEST(Cache, UncommittedLeavesTheOldCache) {
  TempDir dir;
  std::vector<Written> entries = Entries(2);
  ASSERT_TRUE(Write(dir.path(), entries));
  {
    std::optional<CacheWriter> w = CacheWriter::Create(dir.path(), "c", kKey);
    ASSERT_TRUE(w);
    w->Add({1, entries[0].id, 0});
  }
  EXPECT_TRUE(ReadAll(dir / "c").first == entries);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A temporary file that no writer holds is one a dead run left: the next
// writer removes it. One a writer holds, or of another cache, stays.
TEST(Cache, LeftoversOfDeadWritersGo) {
  TempDir dir;
  WriteFile(dir / "c.tmp-dead", ToBytes("x"));
  WriteFile(dir / "other.tmp-dead", ToBytes("x"));
  std::optional<CacheWriter> live = CacheWriter::Create(dir.path(), "c", kKey);
  ASSERT_TRUE(live);
  EXPECT_FALSE(fs::exists(dir / "c.tmp-dead"));
  EXPECT_TRUE(fs::exists(dir / "other.tmp-dead"));
  ASSERT_TRUE(Write(dir.path(), Entries(2)));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3)
      << "the live writer's file, the other cache's and the cache";
  EXPECT_TRUE(live->Commit());
  EXPECT_TRUE(ReadAll(dir / "c").first.empty()) << "the last to commit wins";
}

TEST(Cache, NoDirectoryWhereAFileIs) {
  TempDir dir;
  WriteFile(dir / "file", ToBytes("x"));
  EXPECT_FALSE(CacheWriter::Create(dir / "file", "c", kKey));
  EXPECT_FALSE(CacheWriter::Create(dir / "file/below", "c", kKey));
}

TEST(Cache, NameKeyIsTheHashOfAnObjectName) {
  const std::string good = ".vesk/objects/01/23456789abcdef0123456789abcdef";
  ASSERT_EQ(good.size(), 47u);
  EXPECT_EQ(NameKey(good), 0x0123456789abcdefull);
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

}  // namespace
}  // namespace vesk::carrier
