// Faults around the commands, run end to end on the built program: a daemon
// that dies mid-exchange, writes that fail, unreadable or looping inputs, a
// truncated bundle. Each must end in one "error:" line and status 1, never a
// crash, and must leave every file that was there before as it was.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/unix_socket.h"
#include "tools/testrun/testrun.h"

namespace vesk {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testrun::Outcome;
using testrun::TempDir;

namespace fs = std::filesystem;

// Every regular file below root with its bytes, to show what a run changed.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e :
       fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    files[fs::relative(e.path(), root).string()] = s.str();
  }
  return files;
}

// A failed run: status 1, not a signal; one "error:" line at the end of
// standard error.
void ExpectCleanFailure(const Outcome& r) {
  EXPECT_EQ(r.status, 1) << r.err;
  ASSERT_THAT(r.err, HasSubstr("error: "));
  std::string last = r.err.substr(r.err.rfind("error: "));
  EXPECT_EQ(last.find('\n'), last.size() - 1) << r.err;
}

// A daemon that answers the status request and then the given append
// answers, writes `last` (a partial line, or nothing) and is killed.
class DyingDaemon {
 public:
  DyingDaemon(const TempDir& dir, std::vector<std::string> answers, std::string last)
      : socket_(dir.Path("dying.sock")) {
    Result<platform::UnixListener> listener = platform::UnixListener::Listen(socket_);
    if (!listener) throw std::runtime_error(listener.error().Message());
    pid_ = fork();
    if (pid_ != 0) return;
    Result<platform::UnixConn> conn = listener->Accept();
    if (conn && conn->ReadLine() && !conn->Write("{\"anchor\":\"\"}\n")) {
      for (const std::string& a : answers) {
        if (!conn->ReadLine() || conn->Write(a + "\n")) break;
      }
      if (conn->ReadLine()) conn->Write(last);
    }
    raise(SIGKILL);
  }
  ~DyingDaemon() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  DyingDaemon(const DyingDaemon&) = delete;
  DyingDaemon& operator=(const DyingDaemon&) = delete;

  const std::string& socket() const { return socket_; }

 private:
  std::string socket_;
  pid_t pid_ = -1;
};

// A bundle in the clear of n records; the frames are not looked at by apply.
std::string ClearBundle(int n) {
  std::string out = "{\"kind\":\"have\",\"ledger\":\"\",\"ids\":[]}\n";
  for (int i = 0; i < n; ++i) {
    std::string id(64, static_cast<char>('a' + i));
    out += "{\"id\":\"" + id + "\",\"raw\":\"56534b3201" + std::to_string(i) + "\"}\n";
  }
  return out;
}

TEST(ApplyFault, DaemonDiesMidExchange) {
  const std::string ok = R"({"ok":true})";
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    std::string last;
  } cases[] = {
      {"before the first append answer", {}, ""},
      {"after one of three answers", {ok}, ""},
      {"halfway through an answer line", {ok}, R"({"ok":tr)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string in = dir.Write("in.bundle", ClearBundle(3));
    DyingDaemon daemon(dir, c.answers, c.last);
    std::map<std::string, std::string> before = Snapshot(dir.path());

    Outcome r = testrun::Courier({"apply", "--socket", daemon.socket(), "--in", in});
    ExpectCleanFailure(r);
    EXPECT_THAT(r.out, Not(HasSubstr("\"kind\":\"ack\""))) << "no summary after a failure";
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

TEST(ApplyFault, BundleTruncatedMidLine) {
  TempDir dir;
  std::string full = ClearBundle(3);
  std::string in = dir.Write("in.bundle", full.substr(0, full.size() - 20));
  testrun::Daemon daemon(dir);
  std::map<std::string, std::string> before = Snapshot(dir.path());

  Outcome r = testrun::Courier({"apply", "--socket", daemon.socket(), "--in", in});
  ExpectCleanFailure(r);
  EXPECT_THAT(r.err, HasSubstr("error: bad bundle line: "));
  // The whole bundle is read before the first offer, so nothing was offered.
  EXPECT_EQ(daemon.Requests(), "{\"op\":\"status\"}\n");
  before.erase("daemon.log");
  std::map<std::string, std::string> after = Snapshot(dir.path());
  after.erase("daemon.log");
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace vesk
