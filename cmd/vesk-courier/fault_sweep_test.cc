// Every I/O system call of each command fails in turn, in each way it can
// fail (tools/faultshim: whichever library makes the call). Each run must
// give the output of a run without faults, or fail cleanly: status 1, one
// "error:" line, no word of success, an output file absent or holding a
// prefix of the whole one. A fault in the cache changes nothing but speed.
// No other file changes.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/hex.h"
#include "tools/faultshim/faultshim.h"
#include "tools/sample/sample.h"
#include "tools/testrun/testrun.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using faultshim::Mode;
using testrun::Outcome;
using testrun::TempDir;

// The settings a command is swept in: the variables every run gets, and the
// cache each run starts from, which a run without faults made first: none,
// one of the carrier as it is (warm), or one whose last object has
// changed since (stale, to be rewritten). The cache lives in XDG_CACHE_HOME, a
// folder of the sweep's own.
enum class Prime { kNone, kWarm, kStale };
struct Setting {
  const char* name;
  std::vector<std::string> env;
  Prime prime;
};
const Setting kNoCache = {"without the cache", {"VESK_NO_CACHE=1"}, Prime::kNone};
const Setting kCacheSettings[] = {
    {"no cache yet", {}, Prime::kNone},
    {"a warm cache", {}, Prime::kWarm},
    {"a stale cache", {}, Prime::kStale},
};

// The sanitizer runtimes make system calls of their own through the C
// library (the check of a vptr writes to a pipe), which the shim cannot tell
// from the program's: failed, they report errors that are not there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// One command line, its variables, the name of the file it writes in the
// sweep's directory ("" for none) and a text that only a run that succeeds
// prints, on either stream.
struct Command {
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string out;
  std::string success;
};

// What a run left.
struct Ran {
  Outcome outcome;
  std::vector<std::string> log;    // the shim's lines
  std::optional<std::string> out;  // the output file, when there is one
};

// One call of the run without faults: what it was and the modes that apply.
struct Call {
  std::string name;
  std::string target;  // a path, or FD:WHERE
  std::vector<std::string> modes;

  std::string what() const { return name + " " + target; }
  // The path it works on, "" for none.
  std::string path() const {
    std::string p = target.substr(target.find(':') + 1);
    return p.starts_with('/') ? p : "";
  }
  // Storing a file on the device, or letting go of it after.
  bool stores() const { return name == "fsync" || name == "fdatasync" || name == "close"; }
};

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, sep);) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

// Sweeps one command in one setting, in dir, which holds its inputs.
class Sweep {
 public:
  Sweep(const TempDir& dir, const Command& c, const Setting& s)
      : dir_(dir), c_(c), s_(s), cache_(dir.Path("cache")), primed_(dir.Path("cache-primed")),
        out_(c.out.empty() ? "" : dir.Path(c.out)), log_(dir.Path("faultshim.log")) {}

  // Runs the command without faults, then once for every call and each
  // mode that applies to it; reports every run that goes wrong.
  void All() {
    fs::create_directories(primed_);
    if (s_.prime != Prime::kNone) {
      // A file's entry is kept only once the file system's clock has moved
      // past its times.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Ran prime = Run("");
      ASSERT_EQ(prime.outcome.status, 0) << prime.outcome.err;
      // A new time on an object makes its entry stale, and the cache one to
      // rewrite from there on.
      if (s_.prime == Prime::kStale) {
        std::optional<std::string> last = LastObject();
        ASSERT_TRUE(last) << "no object to touch";
        fs::last_write_time(*last, fs::file_time_type::clock::now());
      }
      fs::remove_all(primed_);
      fs::copy(cache_, primed_, fs::copy_options::recursive);
      ASSERT_FALSE(fs::is_empty(primed_)) << "no cache was made";
    }
    clean_ = Run("");
    if (clean_.log.empty() || clean_.log.front() != "ready") {
      GTEST_SKIP() << "the fault shim does not work here: "
                   << (clean_.log.empty() ? "no log" : clean_.log.front());
    }
    ASSERT_EQ(clean_.outcome.status, 0) << clean_.outcome.err;
    ASSERT_EQ(clean_.out.has_value(), !c_.out.empty());
    for (size_t i = 1; i < clean_.log.size(); ++i) {
      // "call N NAME TARGET MODES", the target perhaps with blanks.
      const std::string& line = clean_.log[i];
      std::string head = "call " + std::to_string(i) + " ";
      size_t name_end = line.find(' ', head.size());
      size_t modes_at = line.rfind(' ');
      ASSERT_TRUE(line.starts_with(head) && name_end < modes_at) << line;
      calls_.push_back({line.substr(head.size(), name_end - head.size()),
                        line.substr(name_end + 1, modes_at - name_end - 1),
                        Split(line.substr(modes_at + 1), ',')});
    }
    if (!out_.empty()) {
      // Its output, and its name in its directory, go to the device.
      std::string dir = fs::path(out_).parent_path();
      for (const std::string& synced : {out_, dir}) {
        EXPECT_TRUE(std::any_of(calls_.begin(), calls_.end(), [&](const Call& c) {
          return c.name == "fsync" && c.path() == synced;
        })) << synced << " is not synced";
      }
    }
    before_ = Others();
    int runs = 0, failed = 0;
    for (Mode m : faultshim::kModes) {
      for (size_t n = 1; n <= calls_.size(); ++n) {
        const Call& call = calls_[n - 1];
        if (std::find(call.modes.begin(), call.modes.end(), faultshim::Name(m)) ==
            call.modes.end()) {
          continue;
        }
        ++runs;
        std::string fault = std::to_string(n) + ":" + faultshim::Name(m);
        Ran r = Run(fault);
        std::string problem;
        if (r.log.size() < 2 ||
            r.log[1] != Format("fault %d %s %s", {n, call.what(), faultshim::Name(m)})) {
          problem = "the calls differ from the run without faults: " +
                    (r.log.size() < 2 ? std::string("no fault made") : r.log[1]);
        } else {
          problem = Check(call, m, r);
        }
        if (problem.empty()) continue;
        // The first few say enough; the count says how far it goes.
        if (++failed <= 10) {
          ADD_FAILURE() << "call " << fault << " (" << call.what() << "): " << problem;
        }
      }
    }
    EXPECT_EQ(failed, 0) << "of " << runs << " runs over " << calls_.size() << " calls";
    std::cout << "[ sweep    ] " << s_.name << ": " << runs << " runs over " << calls_.size()
              << " calls\n";
  }

 private:
  // The last object file, in name order, of the carrier the command names.
  std::optional<std::string> LastObject() const {
    auto flag = std::find(c_.args.begin(), c_.args.end(), "--carrier");
    if (flag == c_.args.end() || ++flag == c_.args.end()) return std::nullopt;
    std::optional<std::string> last;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(*flag + "/.vesk/objects")) {
      if (e.is_regular_file() && (!last || e.path().string() > *last)) last = e.path().string();
    }
    return last;
  }

  Ran Run(const std::string& fault) {
    if (!out_.empty()) fs::remove(out_);
    fs::remove_all(cache_);
    fs::copy(primed_, cache_, fs::copy_options::recursive);
    std::vector<std::string> env = c_.env;
    env.insert(env.end(), s_.env.begin(), s_.env.end());
    env.push_back("XDG_CACHE_HOME=" + cache_);
    env.push_back(std::string("LD_PRELOAD=") + VESK_FAULTSHIM);
    env.push_back(std::string(faultshim::kLogVar) + "=" + log_);
    env.push_back(fault.empty() ? std::string(faultshim::kFaultVar)
                                : std::string(faultshim::kFaultVar) + "=" + fault);
    Ran r;
    r.outcome = testrun::Run(testrun::kCourier, c_.args, env);
    r.log = Split(dir_.Read("faultshim.log"), '\n');
    fs::remove(log_);
    if (!out_.empty() && fs::exists(out_)) r.out = dir_.Read(c_.out);
    return r;
  }

  // Every file of the directory but the output, the cache and the log.
  std::map<std::string, std::string> Others() const {
    std::map<std::string, std::string> files = testrun::Snapshot(dir_.path());
    for (auto it = files.begin(); it != files.end();) {
      bool mine = it->first.starts_with("cache") || it->first == c_.out;
      it = mine ? files.erase(it) : std::next(it);
    }
    return files;
  }

  // What is wrong with run r, in which call failed in mode m; "" when nothing
  // is.
  std::string Check(const Call& call, Mode m, const Ran& r) const {
    const Outcome& o = r.outcome;
    if (Others() != before_) return "files other than the output changed";
    bool same_output = o.status == 0 && o.out == clean_.outcome.out && r.out == clean_.out;
    bool same = same_output && o.err == clean_.outcome.err;
    // Writing a message to standard error may fail unreported.
    bool on_stderr = call.target.starts_with("2:");
    std::string got = "status " + std::to_string(o.status) + ", stderr \"" + o.err + "\"";
    // Storing the output, or its name, may fail only loudly; but a file
    // system that cannot sync a directory has stored the name as well as it
    // can, and so has one whose directory fails to close after its sync.
    bool on_out = !out_.empty() && call.stores() && call.path() == out_;
    bool on_dir = !out_.empty() && call.stores() && call.path() == fs::path(out_).parent_path();
    if (on_dir && (call.name == "close" || faultshim::Unsyncable(m))) {
      return same ? "" : "the output was stored, yet the run failed: " + got;
    }
    bool stored = on_out || on_dir;
    if (same_output && !stored && (on_stderr || same)) return "";
    if (InCache(call.path())) return "a fault in the cache changed more than speed: " + got;
    if (o.status == 0 && stored) return "storing the output failed, yet the run succeeded: " + got;
    if (o.status != 1) return "neither the output of a run without faults nor a failure: " + got;
    if (!o.err.starts_with("error: ") || o.err.find('\n') != o.err.size() - 1) {
      return "not one error line: " + got;
    }
    if (o.out.find(c_.success) != std::string::npos ||
        o.err.find(c_.success) != std::string::npos) {
      return "a failure that reports success: " + got;
    }
    if (!clean_.outcome.out.starts_with(o.out)) return "standard output is not a prefix: " + got;
    if (r.out && !clean_.out->starts_with(*r.out)) return "the output is not a prefix: " + got;
    return "";
  }

  bool InCache(const std::string& path) const {
    return path == cache_ || path.starts_with(cache_ + "/");
  }

  const TempDir& dir_;
  const Command& c_;
  const Setting& s_;
  std::string cache_, primed_, out_, log_;
  Ran clean_;
  std::vector<Call> calls_;
  std::map<std::string, std::string> before_;
};

void SweepAll(const TempDir& dir, const Command& c, std::span<const Setting> settings = {&kNoCache, 1}) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer runtimes' own system calls would fail too";
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.name);
    Sweep(dir, c, s).All();
  }
}

// The sample ledger in the owner's carrier, and in alice's for open.
class FaultSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(sample::WriteOwner(dir_.Path("owner"), l_, {.passphrase = "pass", .iter = 1}));
  }

  Command Bundle(const testkit::KeyPair& peer) const {
    return {{"bundle", "--carrier", dir_.Path("owner"), "--peer", HexEncode(peer.public_key()),
             "--out", dir_.Path("out")},
            {"VESK_PASSPHRASE=pass"},
            "out",
            "bundled "};
  }

  TempDir dir_;
  sample::Ledger l_ = sample::Build();
};

TEST_F(FaultSweep, BundleInTheClear) { SweepAll(dir_, Bundle(l_.bob)); }

TEST_F(FaultSweep, BundleSealed) { SweepAll(dir_, Bundle(l_.alice)); }

// The cache's own calls fail too, in reading it, writing it and rewriting it,
// one test for each, as each takes as long as a sweep without it. In the
// clear: a failed cache draws fewer random bytes, which would change a sealed
// bundle's one-time keys and nothing else.
class FaultSweepCache : public FaultSweep, public ::testing::WithParamInterface<size_t> {};

TEST_P(FaultSweepCache, Bundle) {
  SweepAll(dir_, Bundle(l_.bob), {&kCacheSettings[GetParam()], 1});
}

INSTANTIATE_TEST_SUITE_P(Settings, FaultSweepCache,
                         ::testing::Range<size_t>(0, std::size(kCacheSettings)));

TEST_F(FaultSweep, Open) {
  ASSERT_FALSE(sample::WriteReader(dir_.Path("reader"), l_, {.passphrase = "pass", .iter = 1}));
  Command make = Bundle(l_.alice);
  make.args.back() = dir_.Path("sealed.bundle");
  Outcome made = testrun::Courier(make.args, make.env);
  ASSERT_EQ(made.status, 0) << made.err;
  SweepAll(dir_, {{"open", "--dir", dir_.Path("reader"), "--in", dir_.Path("sealed.bundle"),
                   "--out", dir_.Path("out")},
                  {"VESK_PASSPHRASE=pass"},
                  "out",
                  " sealed, "});
}

// apply to a daemon stand-in that answers one event pending, one rejected and
// accepts the others: two passes. Only the courier runs under the shim.
TEST(FaultSweepApply, Apply) {
  TempDir dir;
  const std::string anchor(64, 'a');
  std::string ids, records;
  for (int i = 1; i <= 4; ++i) {
    std::string id(64, static_cast<char>('0' + i));
    ids += (i > 1 ? ",\"" : "\"") + id + "\"";
    records += "{\"id\":\"" + id + "\",\"raw\":\"0" + std::to_string(i) + "\"}\n";
  }
  std::string bundle =
      "{\"kind\":\"have\",\"ledger\":\"" + anchor + "\",\"ids\":[" + ids + "]}\n" + records;
  dir.Write("in.bundle", bundle);
  dir.Write("table", "01\t{\"error\":\"pending: no parent\"}\n02\t{\"error\":\"bad\"}\n");
  testrun::Daemon daemon(dir, {"--anchor", anchor, "--table", dir.Path("table")}, false);
  SweepAll(dir, {{"apply", "--socket", daemon.socket(), "--in", dir.Path("in.bundle")},
                 {},
                 "",
                 "\"kind\":\"ack\""});
}

}  // namespace
}  // namespace vesk
