/*
 * Tests files, the buffered writer, the line reader and Unix-socket connections on real files in a
 * fresh temporary directory, on pipes and on socket pairs, checking the exact error texts. Helpers
 * write data through BufferedWriter and read it back with OpenRead, so most tests also exercise
 * the writer.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/line_reader.h"
#include "platform/unix_socket.h"

namespace vesk::platform {
namespace {

// A fresh directory for one test, removed with what it holds.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vesk-io-XXXXXX";
    // mkdtemp fills in the XXXXXX of tmpl in place, and path_ keeps a copy of the result.
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing in the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string Path(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

std::string Slurp(const std::string& path) {
  Result<Fd> fd = OpenRead(path);
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd->get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Every line a reader gives for the bytes of a file, or the error text last.
std::vector<std::string> Lines(const std::string& data, size_t max) {
  TempDir dir;
  std::string path = dir.Path("f");
  {
    // The writer is closed and dropped in this scope, so the file is complete before it is read
    // back.
    BufferedWriter w(*CreateExclusive(path), path);
    EXPECT_FALSE(w.Write(data));
    EXPECT_FALSE(w.Close());
  }
  Result<Fd> fd = OpenRead(path);
  LineReader r(fd->get(), max, "read f");
  std::vector<std::string> out;
  for (;;) {
    Result<std::string_view> line = r.Next();
    if (!line) {
      out.push_back("error: " + line.error().Message());
      return out;
    }
    // An empty line is taken as the end of the data.
    if (line->empty()) return out;
    out.emplace_back(*line);
  }
}

TEST(LineReader, SplitsAndBounds) {
  using V = std::vector<std::string>;
  struct Case {
    std::string data;
    size_t max;
    V want;
  } cases[] = {
      {"", 0, {}},
      {"a\nb", 0, {"a\n", "b"}},
      {"a\r\n\n", 0, {"a\r\n", "\n"}},
      // The bound counts the newline, and a last line as if it had one.
      {"123456789\nab", 10, {"123456789\n", "ab"}},
      {"1234567890\n", 10, {"error: line too long"}},
      {"ok\n123456789", 10, {"ok\n", "123456789"}},
      {"ok\n1234567890", 10, {"ok\n", "error: line too long"}},
  };
  // With max 10 the newline counts: "123456789\n" is 10 bytes and passes, while "1234567890\n" is
  // 11 and fails. A last line without a newline counts one extra, so "123456789" passes as 10 and
  // "1234567890" fails as 11. The cases with max 0 expect lines of any length back.
  for (const Case& c : cases) EXPECT_EQ(Lines(c.data, c.max), c.want) << c.data;
}

TEST(LineReader, GrowsPastStartSize) {
  std::string longer(3 * LineReader::kStartSize + 7, 'x');
  std::string data = "short\n" + longer + "\n" + longer;
  EXPECT_EQ(Lines(data, 0), (std::vector<std::string>{"short\n", longer + "\n", longer}));
  // A bound of the line's length plus its newline lets every line through, the same as no bound.
  // One byte less fails at the second line, and nothing after it is returned.
  EXPECT_EQ(Lines(data, longer.size() + 1), Lines(data, 0));
  EXPECT_EQ(Lines(data, longer.size()),
            (std::vector<std::string>{"short\n", "error: line too long"}));
}

TEST(LineReader, ReadErrorNamesTheOperation) {
  TempDir dir;
  // dir.Path("") is the directory's own path with a trailing slash.
  Result<Fd> fd = OpenRead(dir.Path(""));  // a directory opens, but does not read
  ASSERT_TRUE(fd);
  LineReader r(fd->get(), 0, "read DIR");
  EXPECT_EQ(r.Next().error().Message(), "read DIR: is a directory");
}

TEST(File, ErrorsReadLikeTheSystem) {
  TempDir dir;
  std::string missing = dir.Path("missing/f");
  EXPECT_EQ(OpenRead(missing).error().Message(), "open " + missing + ": no such file or directory");
  EXPECT_EQ(CreateExclusive(missing).error().Message(),
            "open " + missing + ": no such file or directory");
  EXPECT_TRUE(Is(OpenRead(missing).error(), ErrNotExist));
  ASSERT_TRUE(CreateExclusive(dir.Path("f")));
  // Only ENOENT wraps ErrNotExist, so "file exists" does not match it.
  EXPECT_FALSE(Is(CreateExclusive(dir.Path("f")).error(), ErrNotExist));
}

TEST(File, CreateExclusiveNeverReplaces) {
  TempDir dir;
  std::string path = dir.Path("out");
  {
    BufferedWriter w(*CreateExclusive(path), path);
    EXPECT_FALSE(w.Write("kept"));
    EXPECT_FALSE(w.Close());
  }
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0600u & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
  EXPECT_EQ(CreateExclusive(path).error().Message(), "open " + path + ": file exists");
  EXPECT_EQ(Slurp(path), "kept");
}

TEST(BufferedWriter, WritesOnlyFullBuffersUntilClose) {
  TempDir dir;
  std::string path = dir.Path("out");
  BufferedWriter w(*CreateExclusive(path), path);
  std::string chunk(1000, 'a');
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(w.Write(chunk));
  // Four writes fill 4000 bytes. The fifth tops the buffer up with 96 bytes, writes out 4096 and
  // keeps 904, so the file holds exactly kSize.
  EXPECT_EQ(Slurp(path).size(), BufferedWriter::kSize);
  std::string big(3 * BufferedWriter::kSize, 'b');
  // The 904 kept bytes are topped up with 3192 and written out. The remaining 9096 bytes, more
  // than kSize with an empty buffer, then go out directly.
  ASSERT_FALSE(w.Write(big));
  ASSERT_FALSE(w.Close());
  EXPECT_EQ(Slurp(path), std::string(5000, 'a') + big);
}

TEST(BufferedWriter, FirstFailureSticks) {
  // /dev/null is opened read-only, so every write to it fails with EBADF.
  BufferedWriter w(*OpenRead("/dev/null"), "/dev/null");
  std::string big(2 * BufferedWriter::kSize, 'x');
  // 8192 bytes against an empty buffer go straight to WriteAll, which fails at once.
  Error first = w.Write(big);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.Message(), "write /dev/null: bad file descriptor");
  EXPECT_TRUE(Is(w.Write("y"), first));
  // Close's Flush returns the stuck error before any sync is tried.
  EXPECT_TRUE(Is(w.Close(), first));
}

// What cannot be stored on a device fails the close, after every byte went out.
TEST(BufferedWriter, CloseFailsWhenNothingCanBeStored) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  BufferedWriter w(Fd(fds[1]), "the pipe");
  ASSERT_FALSE(w.Write("abc"));
  // fsync on a pipe fails with EINVAL, which SyncClose reports while still closing the descriptor;
  // SyncDir is not reached.
  EXPECT_EQ(w.Close().Message(), "sync the pipe: invalid argument");
  char buf[8];
  EXPECT_EQ(::read(fds[0], buf, sizeof buf), 3);
  ::close(fds[0]);
}

// Standard output may be inherited in non-blocking mode: a full pipe must be
// waited on, not taken for a failure that drops the rest of the text.
TEST(WriteAll, WaitsOnANonBlockingDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Only the write end is non-blocking. The reader sleeps first, so WriteAll meets a full pipe and
  // must wait in poll.
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  std::string data(1 << 20, 'w');
  size_t got = 0;
  std::thread drain([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // until the pipe is full
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got += static_cast<size_t>(n);
  });
  EXPECT_FALSE(WriteAll(fds[1], data, "write pipe"));
  ::close(fds[1]);
  drain.join();
  ::close(fds[0]);
  EXPECT_EQ(got, data.size());
}

TEST(UnixConn, DialFailureNamesThePath) {
  TempDir dir;
  std::string path = dir.Path("none.sock");
  EXPECT_EQ(UnixConn::Dial(path).error().Message(),
            "dial unix " + path + ": connect: no such file or directory");
}

TEST(UnixConn, LinesOfAnyLengthAndEndOfStream) {
  TempDir dir;
  std::string path = dir.Path("s.sock");
  Result<UnixListener> listener = UnixListener::Listen(path);
  ASSERT_TRUE(listener);
  std::string huge(5 << 20, 'h');
  std::thread server([&] {
    Result<UnixConn> conn = listener->Accept();
    ASSERT_TRUE(conn);
    ASSERT_EQ(*conn->ReadLine(), "ping\n");
    EXPECT_FALSE(conn->Write(huge + "\npartial"));
  });
  Result<UnixConn> conn = UnixConn::Dial(path);
  ASSERT_TRUE(conn);
  ASSERT_FALSE(conn->Write("ping\n"));
  EXPECT_EQ(*conn->ReadLine(), huge + "\n");
  server.join();
  // The unterminated "partial" is not returned as a line: the read after the huge line ends in
  // ErrEOF once the server thread is done.
  EXPECT_TRUE(Is(conn->ReadLine().error(), ErrEOF));
}

TEST(UnixConn, WriteToAClosedPeerIsAnError) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  UnixConn conn{Fd(fds[0]), "unix test"};
  ::close(fds[1]);
  // The peer end was closed before this write, so it fails with "broken pipe", worded with the
  // name given at construction.
  Error err = conn.Write("x");
  EXPECT_EQ(err.Message(), "write unix test: broken pipe");
}

}  // namespace
}  // namespace vesk::platform
