// The support programs as a user meets them: help, checked flags, errors
// under the program's name, no half-made output, and the daemon's socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "tools/testrun/testrun.h"

namespace vesk::cli {
namespace {

using testrun::Outcome;
using testrun::TempDir;

// The program paths come from macros defined at build time.
constexpr const char* kSample = VESK_SAMPLE_BIN;
constexpr const char* kMkcarrier = VESK_MKCARRIER_BIN;
const std::string kPass = "VESK_PASSPHRASE=pass";

// Each program, given -h or --help, must exit 0 and print its usage only on standard output.
TEST(Programs, HelpGoesToStandardOutput) {
  for (const char* program : {kSample, kMkcarrier, testrun::kDaemon}) {
    for (const char* flag : {"-h", "--help"}) {
      Outcome o = testrun::Run(program, {flag});
      EXPECT_EQ(o.status, 0) << program << " " << flag;
      EXPECT_TRUE(o.out.starts_with("usage: ")) << program << ": " << o.out;
      EXPECT_EQ(o.err, "");
    }
  }
}

// Every case must exit 1, print its one message prefixed by the program name on standard error and
// nothing on standard output, and leave the directory holding only the frame file.
TEST(Programs, RefuseBadInputUnderTheirNameAndLeaveNothing) {
  TempDir dir;
  std::string frame = dir.Write("frame", "not a frame");
  std::string out = dir.Path("out");
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string err;
  };
  // The --iter range runs from 1 to the largest int, as the message shows it.
  const std::string iter = "--iter wants a whole number from 1 to 2147483647, not ";
  for (const Case& c : std::vector<Case>{
           {kSample, {"--iter", "abc", out}, {kPass}, "vesk-sample: " + iter + "\"abc\"\n"},
           {kSample, {"--iter", "0", out}, {kPass}, "vesk-sample: " + iter + "\"0\"\n"},
           {kSample,
            {"--events", "abc", out},
            {kPass},
            "vesk-sample: --events wants a whole number from 0 to 2147483647, not \"abc\"\n"},
           {kSample, {"--events"}, {kPass}, "vesk-sample: --events needs a value\n"},
           {kSample, {"--bogus", out}, {kPass}, "vesk-sample: unknown flag --bogus (see -h)\n"},
           {kSample, {}, {kPass}, "vesk-sample: give one DIR (see -h)\n"},
           {kSample, {out}, {"VESK_PASSPHRASE="}, "vesk-sample: no passphrase: set VESK_PASSPHRASE\n"},
           {kSample, {out}, {"VESK_PASSPHRASE"}, "vesk-sample: no passphrase: set VESK_PASSPHRASE\n"},
           {kMkcarrier, {"--iter", "abc", out, frame}, {kPass}, "vesk-mkcarrier: " + iter + "\"abc\"\n"},
           {kMkcarrier,
            {out, frame},
            {"VESK_PASSPHRASE="},
            "vesk-mkcarrier: no passphrase: set VESK_PASSPHRASE\n"},
           {kMkcarrier,
            {"--secret", "reading", out, frame},
            {kPass},
            "vesk-mkcarrier: --secret wants NAME=HEX, not \"reading\"\n"},
           {kMkcarrier,
            {out},
            {kPass},
            "vesk-mkcarrier: give a frame, or --anchor for a carrier without one\n"},
           // Fails after the objects were begun: no carrier is left half-made.
           {kMkcarrier,
            {"--iter", "1", out, frame, dir.Path("missing")},
            {kPass},
            "vesk-mkcarrier: cannot read " + dir.Path("missing") + "\n"},
       }) {
    // Every case reuses the same out path, so a case that left DIR or a staging directory behind
    // would also show in the count below.
    Outcome o = testrun::Run(c.program, c.args, c.env);
    EXPECT_EQ(o.status, 1) << c.err;
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
    // Only the files the test made are there.
    int entries = 0;
    // Any entry beside "frame", such as out itself or an "out.partial-" directory, fails here.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_EQ(e.path().filename(), "frame");
      ++entries;
    }
    EXPECT_EQ(entries, 1) << c.err;
  }
}

// A first run writes the sample directory; a second run at the same path must be refused, and only
// that one directory may remain.
TEST(Programs, SampleWritesAWholeDirectoryOnceAndOnlyOnce) {
  TempDir dir;
  std::string out = dir.Path("sample");
  Outcome o = testrun::Run(kSample, {"--iter", "1", out}, {kPass});
  ASSERT_EQ(o.status, 0) << o.err;
  // This is the prefix the sample program prints on success, with its event count.
  EXPECT_TRUE(o.out.starts_with(out + ": 14 events, genesis ")) << o.out;
  for (const char* name : {"owner/vesk.json", "reader/vesk.json", "genesis.frame", "alice.key"}) {
    EXPECT_TRUE(std::filesystem::exists(out + "/" + name)) << name;
  }
  Outcome again = testrun::Run(kSample, {"--iter", "1", out}, {kPass});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "vesk-sample: " + out + " exists; give a path that does not\n");
  // One entry means the refused second run left no staging directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Binds a socket at path and closes it, as a daemon that was killed leaves it.
void LeaveStaleSocket(const std::string& path) {
  // bind makes the socket file; closing without listen leaves a file on which connect is refused,
  // the case RemoveStaleSocket removes.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most one byte less than the field, so the zeroed last byte ends the path.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
}

// The daemon replaces the stale socket when it starts. A second daemon at the now-live socket
// exits 2, and the first must still answer an apply of an empty bundle.
TEST(Daemon, ReplacesAStaleSocketOnly) {
  TempDir dir;
  LeaveStaleSocket(dir.Path("daemon.sock"));
  {
    testrun::Daemon daemon(dir);
    // A second daemon at a live socket leaves the first one serving.
    Outcome o = testrun::Run(testrun::kDaemon, {"--socket", daemon.socket()});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "vesk-daemon: " + daemon.socket() + ": a daemon is listening there already\n");
    Outcome apply = testrun::Courier(
        {"apply", "--socket", daemon.socket(), "--in", dir.Write("empty.bundle", "")});
    EXPECT_EQ(apply.status, 0) << apply.err;
  }
  // Not a socket: refused and left as it was.
  std::string file = dir.Write("file.sock", "keep me");
  // A regular file is not a socket, so it is not removed; listening there fails with status 2 and
  // the file keeps its content.
  Outcome o = testrun::Run(testrun::kDaemon, {"--socket", file});
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(o.err.starts_with("vesk-daemon: listen unix " + file + ": ")) << o.err;
  EXPECT_EQ(dir.Read("file.sock"), "keep me");
}

}  // namespace
}  // namespace vesk::cli
