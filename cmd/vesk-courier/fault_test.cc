// Faults around the commands, run end to end on the built program: a daemon
// that dies mid-exchange, writes that fail, unreadable or looping inputs, a
// truncated bundle. Each must end in one "error:" line and status 1, never a
// crash, and must leave every file that was there before as it was.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/hex.h"
#include "carrier/testutil.h"
#include "cmd/vesk-courier/records.h"
#include "platform/unix_socket.h"
#include "seal/seal.h"
#include "tools/sample/sample.h"
#include "tools/testrun/testrun.h"

namespace vesk {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testrun::Outcome;
using testrun::TempDir;

namespace fs = std::filesystem;

// A failed run: status 1, not a signal; one "error:" line at the end of
// standard error.
void ExpectCleanFailure(const Outcome& r) {
  EXPECT_EQ(r.status, 1) << r.err;
  ASSERT_THAT(r.err, HasSubstr("error: "));
  std::string last = r.err.substr(r.err.rfind("error: "));
  EXPECT_EQ(last.find('\n'), last.size() - 1) << r.err;
}

// Since before was taken, nothing below root changed but the file "out", which
// holds a prefix of whole. Returns what it holds.
std::string ExpectOnlyOutPrefix(const std::string& root,
                                const std::map<std::string, std::string>& before,
                                const std::string& whole) {
  std::map<std::string, std::string> after = testrun::Snapshot(root);
  std::string out = after["out"];
  after.erase("out");
  EXPECT_EQ(after, before);
  EXPECT_EQ(out, whole.substr(0, out.size()));
  return out;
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
    // Without a child, the destructor must not signal pid -1: every process.
    if (pid_ < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    if (pid_ != 0) return;
    Result<platform::UnixConn> conn = listener->Accept();
    if (conn && conn->ReadLine() && conn->Write("{\"anchor\":\"\"}\n").ok()) {
      for (const std::string& a : answers) {
        if (!conn->ReadLine() || conn->Write(a + "\n")) break;
      }
      if (conn->ReadLine()) (void)conn->Write(last);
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
    std::map<std::string, std::string> before = testrun::Snapshot(dir.path());

    Outcome r = testrun::Courier({"apply", "--socket", daemon.socket(), "--in", in});
    ExpectCleanFailure(r);
    EXPECT_THAT(r.out, Not(HasSubstr("\"kind\":\"ack\""))) << "no summary after a failure";
    EXPECT_EQ(testrun::Snapshot(dir.path()), before);
  }
}

TEST(ApplyFault, BundleTruncatedMidLine) {
  TempDir dir;
  std::string full = ClearBundle(3);
  std::string in = dir.Write("in.bundle", full.substr(0, full.size() - 20));
  testrun::Daemon daemon(dir);
  std::map<std::string, std::string> before = testrun::Snapshot(dir.path());

  Outcome r = testrun::Courier({"apply", "--socket", daemon.socket(), "--in", in});
  ExpectCleanFailure(r);
  EXPECT_THAT(r.err, HasSubstr("error: bad bundle line: "));
  // The whole bundle is read before the first offer, so nothing was offered.
  EXPECT_EQ(daemon.Requests(), "{\"op\":\"status\"}\n");
  before.erase("daemon.log");
  std::map<std::string, std::string> after = testrun::Snapshot(dir.path());
  after.erase("daemon.log");
  EXPECT_EQ(after, before);
}

// The program under the shell's ulimit options (such as "-f 4", the size
// of the files it writes in blocks of 512 bytes, or "-v 80000", its memory in
// KiB), with SIGXFSZ ignored so that an oversized write fails instead of
// killing it, with a bound on its time, so that a hang is a failure (status
// 137) rather than a stuck test, and with its standard output sent to
// stdout_path when that is not empty.
Outcome Limited(const std::vector<std::string>& limits, const std::vector<std::string>& args,
                const std::vector<std::string>& env, const std::string& stdout_path = "") {
  std::string script = "trap '' XFSZ; ";
  for (const std::string& l : limits) script += "ulimit " + l + " || exit 99; ";
  script += "exec timeout -s KILL 60 \"$@\"";
  if (!stdout_path.empty()) script += " >" + stdout_path;
  std::vector<std::string> sh = {"-c", script, "sh", testrun::kCourier};
  sh.insert(sh.end(), args.begin(), args.end());
  return testrun::Run("/bin/sh", sh, env);
}

Outcome Limited(int blocks, const std::vector<std::string>& args,
                const std::vector<std::string>& env) {
  return Limited({"-f " + std::to_string(blocks)}, args, env);
}

Outcome Bounded(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  return Limited(1 << 20, args, env);
}

// Headers of 8 MiB in the shapes that cost a JSON reader the most, each
// with what the reading of it ends in. Read under a bound of about six
// times their size, they must read as small documents do.
struct WorstHeader {
  const char* name;
  std::string text;
  bool accepted;  // a header; else the line is too long
};
std::vector<WorstHeader> WorstHeaders() {
  constexpr size_t kSize = 8 << 20;
  auto list = [](std::string_view before, std::string_view item, std::string_view after) {
    std::string t(before);
    while (t.size() + after.size() + item.size() + 1 < kSize) {
      t += item;
      t += ',';
    }
    t += item;
    t += after;
    return t;
  };
  return {
      {"numbers for ids", list(R"({"kind":"have","ids":[)", "0", "]}\n"), false},
      {"empty texts for ids", list(R"({"kind":"have","ids":[)", R"("")", "]}\n"), true},
      {"nulls for ids", list(R"({"kind":"have","ids":[)", "null", "]}\n"), true},
      {"empty objects under an unknown key",
       list(R"({"x":[)", "{}",
            R"(],"kind":"have","ids":[]})"
            "\n"),
       true},
      {"members of an unknown object",
       list(R"({"kind":"have","x":{)", R"("":0)",
            R"(},"ids":[]})"
            "\n"),
       true},
  };
}

const std::vector<std::string> kHeaderBound = {"-v 120000"};

// AddressSanitizer reserves more address space for its shadow memory than
// these limits allow, so they are tried in the plain build only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressLimits = false;
#else
constexpr bool kAddressLimits = true;
#endif
#define SKIP_WITHOUT_ADDRESS_LIMITS() \
  if (!kAddressLimits) GTEST_SKIP() << "address-space limits need a build without AddressSanitizer"

TEST(ApplyFault, WorstHeadersInBoundedMemory) {
  SKIP_WITHOUT_ADDRESS_LIMITS();
  TempDir dir;
  testrun::Daemon daemon(dir, {}, false);
  for (const WorstHeader& h : WorstHeaders()) {
    SCOPED_TRACE(h.name);
    std::string records = ClearBundle(1);
    records.erase(0, records.find('\n') + 1);
    std::string in = dir.Write("in.bundle", h.text + records);
    Outcome r = Limited(kHeaderBound, {"apply", "--socket", daemon.socket(), "--in", in}, {});
    if (h.accepted) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_THAT(r.out, StartsWith("bundle offers "));
      EXPECT_THAT(r.out, HasSubstr("{\"kind\":\"ack\""));
    } else {
      ExpectCleanFailure(r);
      EXPECT_EQ(r.err, "error: line too long\n");
    }
  }
}

// A result that cannot be written is a failure, whatever was done before it.
TEST(ApplyFault, ResultNotWritten) {
  TempDir dir;
  std::string in = dir.Write("in.bundle", ClearBundle(2));
  testrun::Daemon daemon(dir);
  Outcome r = Limited({"-f unlimited"}, {"apply", "--socket", daemon.socket(), "--in", in}, {},
                      "/dev/full");
  ExpectCleanFailure(r);
  EXPECT_EQ(r.err, "error: write /dev/stdout: no space left on device\n");
}

// open against alice's carrier from the sample, over a sealed bundle of
// every event, large enough to need several output buffers.
class OpenFault : public ::testing::Test {
 protected:
  void SetUp() override {
    sample::Grow(l_, 24);
    ASSERT_FALSE(sample::WriteReader(reader_, l_, {.passphrase = "reader pass", .iter = 1}));
    cmd::Have h;
    h.ledger = l_.genesis.String();
    for (const testkit::SignedFrame& f : l_.events) h.ids.push_back(f.id.String());
    std::string text;
    cmd::AppendJSON(text, h);
    text += '\n';
    seal::Reader to = *seal::ReaderFrom(l_.seal_key);
    for (const testkit::SignedFrame& f : l_.events) {
      seal::Sealed s = *seal::To(to, f.raw, f.id.bytes());
      cmd::AppendJSON(text, cmd::Line{f.id.String(), "", HexEncode(s.ephemeral), HexEncode(s.box)});
      text += '\n';
    }
    sealed_ = text;
    dir_.Write("sealed.bundle", sealed_);
    Outcome whole = Open(dir_.Path("sealed.bundle"), dir_.Path("whole.bundle"));
    ASSERT_EQ(whole.status, 0) << whole.err;
    opened_ = dir_.Read("whole.bundle");
    ASSERT_GT(opened_.size(), 3 * 4096u);
  }

  std::vector<std::string> Args(const std::string& in, const std::string& out,
                                const std::string& carrier = "") const {
    return {"open", "--dir", carrier.empty() ? reader_ : carrier, "--in", in, "--out", out};
  }
  Outcome Open(const std::string& in, const std::string& out) const {
    return Bounded(Args(in, out), env_);
  }

  TempDir dir_;
  sample::Ledger l_ = sample::Build();
  std::string reader_ = dir_.Path("reader");
  std::vector<std::string> env_ = {"VESK_PASSPHRASE=reader pass"};
  std::string sealed_, opened_;
};

TEST_F(OpenFault, WritesFailUnderAFileSizeLimit) {
  std::map<std::string, std::string> before = testrun::Snapshot(dir_.path());
  Outcome r = Limited(4, Args(dir_.Path("sealed.bundle"), dir_.Path("out")), env_);
  ExpectCleanFailure(r);
  EXPECT_THAT(r.err, HasSubstr("file too large"));
  // What was written is a prefix of the whole output; nothing else changed.
  EXPECT_LE(ExpectOnlyOutPrefix(dir_.path(), before, opened_).size(), 2048u);
}

TEST_F(OpenFault, WorstHeadersInBoundedMemory) {
  SKIP_WITHOUT_ADDRESS_LIMITS();
  for (const WorstHeader& h : WorstHeaders()) {
    SCOPED_TRACE(h.name);
    std::string body = sealed_.substr(sealed_.find('\n') + 1);
    std::string in = dir_.Write("worst.bundle", h.text + body);
    fs::remove(dir_.Path("out"));
    Outcome r = Limited(kHeaderBound, Args(in, dir_.Path("out")), env_);
    if (h.accepted) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(dir_.Read("out"), h.text + opened_.substr(opened_.find('\n') + 1));
    } else {
      ExpectCleanFailure(r);
      EXPECT_EQ(r.err, "error: line too long\n");
    }
  }
}

// Out of memory at any point of a run is reported as such, never as a wrong
// passphrase, a crash or an abort. Where in the run memory runs out depends on
// the build, so the least address space that suffices is searched for, and
// the runs below it take bounds ever further under it: the last allocations
// of the run fail first, then earlier ones, down to the loader's.
TEST_F(OpenFault, OutOfMemoryAnywhere) {
  SKIP_WITHOUT_ADDRESS_LIMITS();
  int out_of_memory = 0;
  // True when the run under kib KiB of address space succeeds.
  auto run = [&](long kib) {
    fs::remove(dir_.Path("out"));
    Outcome r = Limited({"-v " + std::to_string(kib)},
                        Args(dir_.Path("sealed.bundle"), dir_.Path("out")), env_);
    if (r.status == 0) {
      EXPECT_EQ(dir_.Read("out"), opened_) << kib << " KiB";
      return true;
    }
    // Too little to start the program at all: the loader says so.
    if (r.status == 127 ||
        r.err.find("error while loading shared libraries") != std::string::npos) {
      return false;
    }
    EXPECT_EQ(r.status, 1) << kib << " KiB";
    EXPECT_EQ(r.err, "error: out of memory\n") << kib << " KiB";
    ++out_of_memory;
    return false;
  };
  // Too little for any run, and enough for every one.
  const long kFloor = 4000;
  long low = kFloor, high = 16 << 20;
  ASSERT_FALSE(run(low));
  ASSERT_TRUE(run(high));
  while (high - low > 1) {
    long mid = low + (high - low) / 2;
    (run(mid) ? high : low) = mid;
  }
  for (long below = 1; high - below > kFloor; below *= 2) run(high - below);
  EXPECT_GT(out_of_memory, 0);
}

TEST_F(OpenFault, BundleTruncatedMidLine) {
  size_t cut = sealed_.find('\n', sealed_.size() / 2) + 40;
  dir_.Write("cut.bundle", sealed_.substr(0, cut));
  std::map<std::string, std::string> before = testrun::Snapshot(dir_.path());
  Outcome r = Open(dir_.Path("cut.bundle"), dir_.Path("out"));
  ExpectCleanFailure(r);
  EXPECT_THAT(r.err, HasSubstr("error: bad bundle line: "));
  ExpectOnlyOutPrefix(dir_.path(), before, opened_);
}

// A carrier that cannot be read: every such run fails before it creates its
// output, and leaves the carrier as it was.
TEST_F(OpenFault, UnreadableCarrier) {
  std::string loop = dir_.Path("loop");
  fs::create_symlink(loop, loop);
  std::string dir_desc = dir_.Path("dir-desc");
  fs::create_directories(dir_desc + "/vesk.json");
  std::string fifo_desc = dir_.Path("fifo-desc");
  fs::create_directories(fifo_desc);
  ASSERT_EQ(mkfifo((fifo_desc + "/vesk.json").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string carrier;
  } cases[] = {
      {"a symbolic link loop", loop},
      {"a descriptor that is a directory", dir_desc},
      {"a descriptor that is a named pipe", fifo_desc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> before = testrun::Snapshot(dir_.path());
    Outcome r = Bounded(Args(dir_.Path("sealed.bundle"), dir_.Path("out"), c.carrier), env_);
    ExpectCleanFailure(r);
    EXPECT_EQ(testrun::Snapshot(dir_.path()), before);
    EXPECT_FALSE(fs::exists(dir_.Path("out")));
  }
}

// bundle over the owner's carrier from the sample, grown large enough that
// bob's bundle (in the clear, so the same on every run) needs several buffers.
class BundleFault : public ::testing::Test {
 protected:
  void SetUp() override {
    sample::Grow(l_, 24);
    ASSERT_FALSE(sample::WriteOwner(owner_, l_, Recipe()));
    Outcome whole = Bounded(Args(owner_, dir_.Path("whole.bundle")), env_);
    ASSERT_EQ(whole.status, 0) << whole.err;
    whole_ = dir_.Read("whole.bundle");
    ASSERT_GT(whole_.size(), 3 * 4096u);
  }

  static carrierkit::Recipe Recipe() { return {.passphrase = "owner pass", .iter = 1}; }
  std::vector<std::string> Args(const std::string& carrier, const std::string& out) const {
    return {"bundle", "--carrier", carrier, "--peer", HexEncode(l_.bob.public_key()), "--out", out};
  }

  TempDir dir_;
  sample::Ledger l_ = sample::Build();
  std::string owner_ = dir_.Path("owner");
  std::vector<std::string> env_ = {"VESK_PASSPHRASE=owner pass"};
  std::string whole_;
};

TEST_F(BundleFault, WritesFailUnderAFileSizeLimit) {
  std::map<std::string, std::string> before = testrun::Snapshot(dir_.path());
  Outcome r = Limited(4, Args(owner_, dir_.Path("out")), env_);
  ExpectCleanFailure(r);
  EXPECT_THAT(r.err, HasSubstr("file too large"));
  EXPECT_LE(ExpectOnlyOutPrefix(dir_.path(), before, whole_).size(), 2048u);
}

TEST_F(BundleFault, ResultNotWritten) {
  Outcome r = Limited({"-f unlimited"}, Args(owner_, dir_.Path("out")), env_, "/dev/full");
  ExpectCleanFailure(r);
  EXPECT_EQ(r.err, "error: write /dev/stdout: no space left on device\n");
  // The bundle itself was complete before its summary was lost.
  EXPECT_EQ(dir_.Read("out"), whole_);
}

// Directories nested deeper than the stack or the descriptors would allow a
// walk that holds one open per level: the walk finds nothing in them, and the
// run is as without them.
TEST_F(BundleFault, DeeplyNestedDirectories) {
  constexpr int kDepth = 5000;
  std::string top = owner_ + "/.vesk/objects/zz";
  fs::create_directories(top);
  ASSERT_FALSE(carrier::MakeNest(top, kDepth).empty());
  Outcome r = Limited({"-s 1024", "-n 32"}, Args(owner_, dir_.Path("out")), env_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir_.Read("out"), whole_);
  // Deeper than the longest path; the walk of the tools that remove trees copes.
  EXPECT_EQ(testrun::Run("/bin/rm", {"-rf", top}).status, 0);
}

// The one object file of a carrier that holds only the genesis.
std::string GenesisOnly(const std::string& dir, const sample::Ledger& l,
                        const carrierkit::Recipe& r) {
  if (Error e = sample::WriteCarrier(dir, {l.events[0]}, l.genesis, r)) {
    throw std::runtime_error(e.Message());
  }
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir + "/.vesk/objects")) {
    if (e.is_regular_file()) return e.path().string();
  }
  throw std::runtime_error("no object in " + dir);
}

TEST_F(BundleFault, UnreadableCarrier) {
  std::string loop = dir_.Path("loop");
  fs::create_symlink(loop, loop);
  std::string dir_object = GenesisOnly(dir_.Path("dir-object"), l_, Recipe());
  fs::remove(dir_object);
  fs::create_directory(dir_object);
  std::string fifo_object = GenesisOnly(dir_.Path("fifo-object"), l_, Recipe());
  fs::remove(fifo_object);
  ASSERT_EQ(mkfifo(fifo_object.c_str(), 0600), 0);
  std::string loop_object = dir_.Path("loop-object");
  ASSERT_FALSE(sample::WriteOwner(loop_object, l_, Recipe()));
  fs::create_directories(loop_object + "/.vesk/objects/zz");
  fs::create_symlink("loop", loop_object + "/.vesk/objects/zz/loop");
  struct Case {
    const char* name;
    std::string carrier;
  } cases[] = {
      {"a carrier that is a symbolic link loop", loop},
      {"the genesis object a directory", dir_.Path("dir-object")},
      {"the genesis object a named pipe", dir_.Path("fifo-object")},
      {"an object that is a symbolic link loop", loop_object},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> before = testrun::Snapshot(dir_.path());
    Outcome r = Bounded(Args(c.carrier, dir_.Path("out")), env_);
    ExpectCleanFailure(r);
    EXPECT_EQ(testrun::Snapshot(dir_.path()), before);
    EXPECT_FALSE(fs::exists(dir_.Path("out")));
  }
}

// An object file the program may not read. Root reads everything, so as root
// the program runs as nobody, the tree opened to it but for that one file.
TEST_F(BundleFault, ObjectWithoutReadPermission) {
  std::string carrier = dir_.Path("owner");
  std::string object;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(carrier)) {
    fs::permissions(e.path(), e.is_directory() ? fs::perms::all
                                               : fs::perms::owner_read | fs::perms::group_read |
                                                     fs::perms::others_read);
    if (e.is_regular_file() && e.path().string().find("/objects/") != std::string::npos) {
      object = e.path().string();
    }
  }
  fs::permissions(carrier, fs::perms::all);
  fs::permissions(dir_.path(), fs::perms::all);
  fs::permissions(object, fs::perms::none);
  std::vector<std::string> args = Args(carrier, dir_.Path("out"));
  if (geteuid() == 0) {
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "--", "timeout",
                               "-s", "KILL", "60", testrun::kCourier});
  }
  std::map<std::string, std::string> before = testrun::Snapshot(dir_.path());
  Outcome r = geteuid() == 0 ? testrun::Run("/usr/bin/setpriv", args, env_) : Bounded(args, env_);
  ExpectCleanFailure(r);
  EXPECT_THAT(r.err, HasSubstr("permission denied"));
  EXPECT_EQ(testrun::Snapshot(dir_.path()), before);
  EXPECT_FALSE(fs::exists(dir_.Path("out")));
}

}  // namespace
}  // namespace vesk
