#include "carrier/fs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "carrier/cache.h"
#include "carrier/errors.h"
#include "carrier/testutil.h"

namespace vesk::carrier {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(FS, PathStaysBelowRoot) {
  struct Case {
    std::string root, name, want;
  } cases[] = {
      {"/c", "vesk.json", "/c/vesk.json"},
      {"/c", "a/../../x", "/c/x"},
      {"/c", "../../../etc/passwd", "/c/etc/passwd"},
      {"/c", "//a/./b/", "/c/a/b"},
      {"/c", "/abs", "/c/abs"},
      {"/c/", "x", "/c/x"},
      {"c/../d", "x", "d/x"},
      {".", "x", "x"},
      {"", "x", "x"},
      {"/", "x", "/x"},
  };
  for (const Case& c : cases) {
    Result<std::string> p = FS(c.root).path(c.name);
    ASSERT_TRUE(p) << c.root << " " << c.name << ": " << p.error().Message();
    EXPECT_EQ(*p, c.want) << c.root << " " << c.name;
  }
}

TEST(FS, PathRefusesBadNames) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"", R"(carrier: bad name "")"},   {"a\\b", R"(carrier: bad name "a\\b")"},
      {".", R"(carrier: bad name ".")"}, {"..", R"(carrier: bad name "..")"},
      {"/", R"(carrier: bad name "/")"}, {"a/..", R"(carrier: bad name "a/..")"},
  };
  for (const Case& c : cases) {
    Result<std::string> p = FS("/c").path(c.name);
    ASSERT_FALSE(p) << c.name;
    EXPECT_EQ(p.error().Message(), c.want);
  }
}

class FSTest : public ::testing::Test {
 protected:
  TempDir dir;
  FS fs{dir.path()};
};

TEST_F(FSTest, ReadChecksTheSizeBeforeReading) {
  WriteFile(dir / "f", Bytes(100, 'x'));
  EXPECT_EQ(fs.Read("f", 100).value(), Bytes(100, 'x'));
  EXPECT_EQ(fs.Read("sub/../f", 1000).value().size(), 100u);

  Result<Bytes> over = fs.Read("f", 99);
  ASSERT_FALSE(over);
  EXPECT_TRUE(Is(over.error(), ErrOverLimit));
  EXPECT_EQ(over.error().Message(), "carrier: over limit: f (100 > 99)");
}

TEST_F(FSTest, ReadErrors) {
  WriteFile(dir / "file", AsBytes("x"));
  std::filesystem::create_directory(dir / "d");

  Result<Bytes> missing = fs.Read("no/such", 10);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrNotFound));
  EXPECT_EQ(missing.error().Message(), "carrier: not found: no/such");

  // A path through a file is not a missing file.
  Result<Bytes> through = fs.Read("file/x", 10);
  ASSERT_FALSE(through);
  EXPECT_FALSE(Is(through.error(), ErrNotFound));
  EXPECT_EQ(through.error().Message(), "open " + (dir / "file/x") + ": not a directory");

  Result<Bytes> d = fs.Read("d", 1 << 20);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), "read " + (dir / "d") + ": is a directory");

  EXPECT_FALSE(fs.Read("..", 10));
}

TEST_F(FSTest, ReadDoesNotWaitOnANamedPipe) {
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  alarm(30);  // without a writer, a blocking open would never return
  Result<Bytes> pipe = fs.Read("pipe", 8256);
  alarm(0);
  ASSERT_TRUE(pipe);
  EXPECT_TRUE(pipe->empty());
}

TEST_F(FSTest, ListWalksWithoutFollowingLinks) {
  TempDir outside;
  WriteFile(outside / "secret", AsBytes("s"));
  WriteFile(dir / "o/ab/2", AsBytes("2"));
  WriteFile(dir / "o/ab/1", AsBytes("1"));
  WriteFile(dir / "o/0", AsBytes("0"));
  WriteFile(dir / "o/ab/.vesk-tmp-123", AsBytes("t"));
  WriteFile(dir / "o/ab/.vesk-tmp123", AsBytes("t"));
  WriteFile(dir / "other", AsBytes("x"));
  std::filesystem::create_directories(dir / "o/empty");
  std::filesystem::create_directory_symlink(outside.path(), dir / "o/link");

  EXPECT_THAT(fs.List("o").value(),
              ElementsAre("o/0", "o/ab/.vesk-tmp123", "o/ab/1", "o/ab/2", "o/link"));
  EXPECT_THAT(fs.List("./o/ab/").value(), ElementsAre("o/ab/.vesk-tmp123", "o/ab/1", "o/ab/2"));
  EXPECT_THAT(fs.List("other").value(), ElementsAre("other"));
  EXPECT_THAT(fs.List("missing/dir").value(), IsEmpty());
  EXPECT_FALSE(fs.List("."));
}

// Names come sorted as whole paths, also where a directory's name is a prefix
// of a file's that sorts before its contents.
TEST_F(FSTest, ListSortsWholePaths) {
  for (const char* f : {"o/a/b", "o/a.x", "o/a-", "o/b", "o/a0"}) WriteFile(dir / f, AsBytes("x"));
  EXPECT_THAT(fs.List("o").value(), ElementsAre("o/a-", "o/a.x", "o/a/b", "o/a0", "o/b"));
}

// The parts of a directory, listed one after another and sorted, give what
// a listing of the whole gives; where there is no directory to read, the
// only part is the name itself.
TEST_F(FSTest, PartsListAsTheWhole) {
  TempDir outside;
  for (const char* f : {"o/a/b", "o/a.x", "o/a-", "o/b", "o/a0", "o/c/d/e", "o/.vesk-tmp-1"}) {
    WriteFile(dir / f, AsBytes("x"));
  }
  std::filesystem::create_directory_symlink(outside.path(), dir / "o/link");
  EXPECT_THAT(fs.Parts("./o/"),
              ElementsAre("o/.vesk-tmp-1", "o/a", "o/a-", "o/a.x", "o/a0", "o/b", "o/c", "o/link"));
  std::vector<std::string> names;
  for (const std::string& part : fs.Parts("o")) {
    std::vector<std::string> some = fs.List(part).value();
    names.insert(names.end(), some.begin(), some.end());
  }
  std::ranges::sort(names);
  EXPECT_EQ(names, fs.List("o").value());
  for (const char* whole : {"o/b", "o/link", "missing", "../x"}) {
    EXPECT_THAT(fs.Parts(whole), ElementsAre(whole)) << whole;
  }
}

// A part whose name does not clean as it is would fail to list where the
// walk of the whole goes on: with one, the whole is the only part.
TEST_F(FSTest, PartsLeaveOddNamesToTheWhole) {
  WriteFile(dir / "o/ab/1", AsBytes("x"));
  for (const char* odd : {"o/a\\b/", "o/zz\\x", "o/\\/"}) {
    SCOPED_TRACE(odd);
    std::string path = dir / odd;
    if (path.ends_with('/')) {
      std::filesystem::create_directories(path);
    } else {
      WriteFile(path, AsBytes("x"));
    }
    EXPECT_THAT(fs.Parts("o"), ElementsAre("o"));
    EXPECT_TRUE(fs.List("o"));
    std::filesystem::remove_all(path);
  }
  EXPECT_THAT(fs.Parts("o"), ElementsAre("o/ab"));
}

// Identify sees a regular file itself; anything else is unknown, a link to
// the file included. A rewrite with the same bytes changes the FileID, and
// so does a hard link made to it.
TEST_F(FSTest, IdentifyTellsRegularFilesApart) {
  WriteFile(dir / "a", AsBytes("abc"));
  WriteFile(dir / "b", AsBytes("abc"));
  std::filesystem::create_directories(dir / "d");
  std::filesystem::create_symlink(dir / "a", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  FileID a = fs.Identify("a");
  ASSERT_TRUE(a.known());
  EXPECT_EQ(a.size, 3);
  EXPECT_EQ(fs.Identify("./x/../a"), a);
  EXPECT_NE(fs.Identify("b"), a);
  for (const char* name : {"d", "missing", "..", "link", "fifo", "d/.."}) {
    EXPECT_FALSE(fs.Identify(name).known()) << name;
    std::vector<FileID> many(1);
    fs.Identify(std::vector<std::string>{name}, many);
    EXPECT_FALSE(many[0].known()) << name;
  }
  while (FileClock() <= a.ctime) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::filesystem::create_hard_link(dir / "a", dir / "hard");
  EXPECT_NE(fs.Identify("a"), a) << "a hard link changes the change time";
  a = fs.Identify("a");
  EXPECT_EQ(fs.Identify("hard"), a) << "the one file under two names";
  // A rewrite within the same tick of the file clock could keep the times.
  while (FileClock() <= a.ctime) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  struct stat st;
  ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
  WriteFile(dir / "a", AsBytes("abc"));
  timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a").c_str(), times, 0), 0);
  EXPECT_NE(fs.Identify("a"), a) << "the change time tells";
}

// Names taken together are identified as one at a time: across directories,
// through links, and where a directory or file is missing or not one.
TEST_F(FSTest, IdentifyManySeesWhatIdentifySees) {
  WriteFile(dir / "o/ab/1", AsBytes("1"));
  WriteFile(dir / "o/ab/2", AsBytes("22"));
  WriteFile(dir / "o/cd/3", AsBytes("333"));
  WriteFile(dir / "top", AsBytes("t"));
  std::filesystem::create_directory_symlink(dir / "o/ab", dir / "o/link");
  std::filesystem::create_directories(dir / "o/ab/sub");
  const std::vector<std::string> names = {
      "o/ab/1", "o/ab/2", "o/ab/sub", "o/ab/missing", "o/cd/3",  "o/gone/4", "o/link/1",
      "o/ab/1", "top",    "./o/ab/2", "o/../top",     "o//cd/3", "o/cd/3/x",
  };
  std::vector<FileID> got(names.size());
  fs.Identify(names, got);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(got[i], fs.Identify(names[i])) << names[i];
  EXPECT_TRUE(got[0].known());
  EXPECT_EQ(got[6], got[0]) << "through the link";
  EXPECT_FALSE(got[2].known()) << "a directory";
}

// A read tells the FileID of the very file it read.
TEST_F(FSTest, ReadIntoIdentifiesWhatItReads) {
  WriteFile(dir / "o/1", AsBytes("one"));
  Bytes out;
  FileID id;
  ASSERT_FALSE(fs.ReadInto("o/1", 100, out, &id));
  EXPECT_EQ(out, ToBytes("one"));
  EXPECT_TRUE(id.known());
  EXPECT_EQ(id, fs.Identify("o/1"));
  EXPECT_TRUE(fs.ReadInto("o/missing", 100, out, &id));
  EXPECT_FALSE(id.known());
}

// Deeper than the longest path: the walk goes down and back up by name, and
// finds the files on its way back as on its way down.
TEST_F(FSTest, ListWalksAnyDepth) {
  constexpr int kDepth = 3000;
  WriteFile(dir / "o/a/0", AsBytes("0"));
  WriteFile(dir / "o/z", AsBytes("z"));
  std::string nest = MakeNest(dir / "o/a", kDepth, "f");
  ASSERT_FALSE(nest.empty());
  std::string deep = "o/a/" + nest;
  ASSERT_GT(deep.size(), size_t{PATH_MAX});

  EXPECT_THAT(fs.List("o").value(), ElementsAre("o/a/0", deep + "/f", "o/z"));
  ASSERT_EQ(std::system(("rm -rf " + (dir / "o/a")).c_str()), 0);
}

TEST_F(FSTest, WriteNeverReplaces) {
  ASSERT_FALSE(fs.Write("a/b/c", AsBytes("first")));
  EXPECT_EQ(ReadFile(dir / "a/b/c"), ToBytes("first"));
  struct stat st;
  ASSERT_EQ(::stat((dir / "a/b/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Error again = fs.Write("a/b/c", AsBytes("second"));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again.Message().ends_with(" " + (dir / "a/b/c") + ": file exists"))
      << again.Message();
  EXPECT_EQ(ReadFile(dir / "a/b/c"), ToBytes("first"));
  // No temporary file is left behind, and the listing never shows one anyway.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "a/b"),
                          std::filesystem::directory_iterator()),
            1);

  EXPECT_TRUE(fs.Exists("a/b/c").value());
  EXPECT_TRUE(fs.Exists("a/b").value());
  EXPECT_FALSE(fs.Exists("a/b/d").value());
  EXPECT_FALSE(fs.Write("", AsBytes("x")).Message().empty());
}

TEST_F(FSTest, ReadKeepsNothingOfTheFileBefore) {
  WriteFile(dir / "long", Bytes(300, 'l'));
  WriteFile(dir / "short", AsBytes("s"));
  WriteFile(dir / "empty", Bytes());
  EXPECT_EQ(fs.Read("long", 8256).value(), Bytes(300, 'l'));
  EXPECT_EQ(fs.Read("short", 8256).value(), ToBytes("s"));
  EXPECT_EQ(fs.Read("empty", 8256).value(), Bytes());
}

TEST_F(FSTest, ReadTakesADeviceAtItsSize) {
  // /dev/zero reads on without end, but its size is 0.
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  EXPECT_EQ(fs.Read("zero", 16).value(), Bytes());
}

TEST(FS, ReadFindsARootMadeAfterAFailedRead) {
  TempDir parent;
  FS fs(parent / "later");
  EXPECT_TRUE(Is(fs.Read("f", 10).error(), ErrNotFound));
  WriteFile(parent / "later/f", AsBytes("x"));
  EXPECT_EQ(fs.Read("f", 10).value(), ToBytes("x"));
}

}  // namespace
}  // namespace vesk::carrier
