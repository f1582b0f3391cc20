// bundle and open on one worker and on several: the same files, the same
// reports, and on a fault the one a one-at-a-time run meets first, after the
// same prefix. The commands run in this process so that the worker count can
// be chosen without any flag or setting of the program.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/hex.h"
#include "cmd/vesk-courier/commands.h"
#include "cmd/vesk-courier/records.h"
#include "tools/sample/sample.h"
#include "tools/testrun/testrun.h"

namespace vesk::cmd {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kSeveral = 4;
constexpr int kEvents = 2000;

struct Outcome {
  std::string err;     // the command's error, "" for none
  std::string output;  // what it printed on its two streams
  std::string errors;
  std::string file;  // the output file, "" when there is none
};

using Command = Error (*)(std::span<const std::string>, const Streams&, unsigned);

// Runs a command in this process on `workers` threads, its streams in files.
Outcome RunIn(const testrun::TempDir& dir, Command command, std::vector<std::string> args,
              const std::string& out, unsigned workers) {
  std::filesystem::remove(out);
  int o = ::open(dir.Path("stdout").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int e = ::open(dir.Path("stderr").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  args.insert(args.end(), {"--out", out});
  Error err = command(args, Streams{o, e}, workers);
  ::close(o);
  ::close(e);
  Outcome r{err ? err.Message() : "", dir.Read("stdout"), dir.Read("stderr"), ""};
  if (fs::exists(out)) {
    std::ifstream in(out, std::ios::binary);
    r.file.assign(std::istreambuf_iterator<char>(in), {});
  }
  return r;
}

void ExpectSame(const Outcome& one, const Outcome& several) {
  EXPECT_EQ(several.err, one.err);
  EXPECT_EQ(several.output, one.output);
  EXPECT_EQ(several.errors, one.errors);
  EXPECT_TRUE(several.file == one.file) << "the files differ";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string Joined(const std::vector<std::string>& lines, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += lines[i] + "\n";
  return out;
}

// The sample grown by a few thousand events, in the owner's carrier and in
// alice's, shared by the tests: making it is most of their cost.
class Pipeline : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // In memory where there is such a file system: every object written is
    // synced, and thousands of them on a disk take long.
    dir_ = new testrun::TempDir(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
    // bundle keeps its cache here, not in the user's: the runs after the
    // first take their frames from it, on one worker or several.
    ::setenv("XDG_CACHE_HOME", dir_->Path("cache").c_str(), 1);
    ::unsetenv("VESK_NO_CACHE");
    l_ = new sample::Ledger(sample::Build());
    sample::Grow(*l_, kEvents);
    // The owner's writer is kept, to add objects to copies of its carrier.
    Result<carrierkit::Writer> w = carrierkit::Writer::New(dir_->Path("owner"));
    ASSERT_TRUE(w) << w.error().Message();
    owner_ = new carrierkit::Writer(std::move(*w));
    for (const testkit::SignedFrame& f : l_->events) ASSERT_FALSE(owner_->Put(f.raw));
    ASSERT_FALSE(owner_->Lock(l_->genesis, Recipe("owner pass")));
    ASSERT_FALSE(sample::WriteReader(dir_->Path("reader"), *l_, Recipe("reader pass")));
  }
  static void TearDownTestSuite() {
    delete owner_;
    delete l_;
    delete dir_;
  }
  static carrierkit::Recipe Recipe(const std::string& pass) {
    return {.passphrase = pass, .iter = 1};
  }

  Outcome Bundle(const std::string& carrier, const testkit::KeyPair& peer, unsigned workers,
                 bool with_ancestry = false) {
    ::setenv("VESK_PASSPHRASE", "owner pass", 1);
    std::vector<std::string> args = {"--carrier", carrier, "--peer", HexEncode(peer.public_key())};
    if (with_ancestry) args.push_back("--with-ancestry");
    return RunIn(*dir_, cmdBundle, args, dir_->Path("bundle.out"), workers);
  }
  Outcome Open(const std::string& in, unsigned workers) {
    ::setenv("VESK_PASSPHRASE", "reader pass", 1);
    return RunIn(*dir_, cmdOpen, {"--dir", dir_->Path("reader"), "--in", in},
                 dir_->Path("open.out"), workers);
  }

  // A sealed bundle of every event to alice, kept for the tests that open it.
  const std::string& Sealed() {
    static const std::string text = [this] {
      Outcome o = Bundle(dir_->Path("owner"), l_->alice, kSeveral, true);
      EXPECT_EQ(o.err, "");
      return o.file;
    }();
    return text;
  }

  static testrun::TempDir* dir_;
  static sample::Ledger* l_;
  static carrierkit::Writer* owner_;
};

testrun::TempDir* Pipeline::dir_ = nullptr;
sample::Ledger* Pipeline::l_ = nullptr;
carrierkit::Writer* Pipeline::owner_ = nullptr;

TEST_F(Pipeline, ClearBundleIsTheSameOnEveryWorkerCount) {
  Outcome one = Bundle(dir_->Path("owner"), l_->bob, 1);
  ASSERT_EQ(one.err, "");
  EXPECT_GT(Lines(one.file).size(), size_t{kEvents} * 9 / 10);
  EXPECT_TRUE(one.output.starts_with("bundled ")) << one.output;
  EXPECT_TRUE(one.output.ends_with(", in the clear\n")) << one.output;
  ExpectSame(one, Bundle(dir_->Path("owner"), l_->bob, 2));
  ExpectSame(one, Bundle(dir_->Path("owner"), l_->bob, kSeveral));
}

TEST_F(Pipeline, SealedBundleOpensTheSameOnEveryWorkerCount) {
  std::string in = dir_->Write("sealed.bundle", Sealed());
  Outcome one = Open(in, 1);
  ASSERT_EQ(one.err, "");
  EXPECT_EQ(Lines(one.file).size(), Lines(Sealed()).size());
  ExpectSame(one, Open(in, kSeveral));
  EXPECT_EQ(one.errors, std::to_string(Lines(Sealed()).size() - 1) +
                            " sealed, 0 already in the clear, written to " + dir_->Path("open.out") +
                            "\n");
}

// Two faulty objects far apart in name order: one that does not open, and
// much later one whose signature does not verify. The first is reported.
TEST_F(Pipeline, FirstFaultyObjectInNameOrder) {
  std::string carrier = dir_->Path("faulty");
  fs::copy(dir_->Path("owner"), carrier, fs::copy_options::recursive);
  std::vector<std::string> names;
  for (const testkit::SignedFrame& f : l_->events) names.push_back(owner_->objName(f.id));
  std::sort(names.begin(), names.end());
  // A bad signature sealed in its own place, at a name late in the order.
  const std::string& mark = names[names.size() * 9 / 10];
  for (size_t i = 1;; ++i) {
    Bytes bad = l_->events[i].raw;
    bad.back() ^= 1;
    std::string name = owner_->objName(frame::Hash(bad));
    if (name < mark) continue;
    Result<Bytes> sealed = carrierkit::Seal(owner_->object_key(), bad, AsBytes(name));
    ASSERT_TRUE(sealed);
    fs::create_directories(fs::path(carrier + "/" + name).parent_path());
    std::ofstream(carrier + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(sealed->data()),
               static_cast<std::streamsize>(sealed->size()));
    break;
  }

  // An object early in the order that no longer opens.
  const std::string early = names[10];
  char spoilt = 0;
  {
    std::fstream f(carrier + "/" + early, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(20);
    f.get(spoilt);
    f.seekp(20);
    f.put(static_cast<char>(spoilt ^ 1));
  }

  Outcome one = Bundle(carrier, l_->bob, 1);
  EXPECT_EQ(one.err, "carrier: corrupt object: " + early) << one.err;
  EXPECT_EQ(one.file, "");
  ExpectSame(one, Bundle(carrier, l_->bob, kSeveral));

  // With the early one mended, the late one is what fails.
  {
    std::fstream f(carrier + "/" + early, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(20);
    f.put(spoilt);
  }
  Outcome later = Bundle(carrier, l_->bob, kSeveral);
  EXPECT_TRUE(later.err.starts_with("event: ")) << later.err;
  ExpectSame(Bundle(carrier, l_->bob, 1), later);
}

// A bundle with two bad records: the earlier is reported, after the prefix
// that a one-at-a-time run writes, whatever fails first on the workers.
TEST_F(Pipeline, FirstBadRecordInFileOrder) {
  std::vector<std::string> lines = Lines(Sealed());
  ASSERT_GT(lines.size(), 100u);
  Outcome good = Open(dir_->Write("sealed.bundle", Sealed()), 1);
  ASSERT_EQ(good.err, "");
  const std::vector<std::string> whole = Lines(good.file);
  ASSERT_EQ(whole.size(), lines.size());
  auto spoil_box = [](std::string line) {
    size_t at = line.find("\"box\":\"") + 7;
    line[at] = line[at] == '0' ? '1' : '0';
    return line;
  };
  struct Case {
    const char* name;
    size_t first;  // the line of the first fault; the header is line 0
    size_t second;
    std::string second_line;
  } cases[] = {
      {"two boxes that do not open, far apart", 5, 90, spoil_box(lines[90])},
      {"two boxes that do not open, side by side", 5, 6, spoil_box(lines[6])},
      {"a box that does not open, then a line that does not decode", 5, 7, "{\"id\":"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> bad = lines;
    bad[c.first] = spoil_box(bad[c.first]);
    bad[c.second] = c.second_line;
    std::string in = dir_->Write("bad.bundle", Joined(bad, bad.size()));
    Outcome one = Open(in, 1);
    EXPECT_TRUE(one.err.ends_with("would not open: seal: this is not open to that key")) << one.err;
    // What reached the file before the fault: a prefix of the whole, short
    // of the first bad record.
    EXPECT_TRUE(good.file.starts_with(one.file));
    EXPECT_LE(one.file.size(), Joined(whole, c.first).size());
    ExpectSame(one, Open(in, kSeveral));
  }
}

}  // namespace
}  // namespace vesk::cmd
