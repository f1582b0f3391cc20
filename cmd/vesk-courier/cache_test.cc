// The object cache of bundle, run as a built program: a run with a cache
// reports exactly what a run without one (VESK_NO_CACHE=1) reports, whatever
// happened to the carrier or to the cache since the last run, and nothing in
// the cache is readable without the passphrase. In this process, a warm run
// reads only the object files that changed.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/hex.h"
#include "carrier/cache.h"
#include "carrier/fs.h"
#include "cmd/vesk-courier/rebuild.h"
#include "cmd/vesk-courier/testfiles.h"
#include "ledger/image.h"
#include "tools/sample/sample.h"
#include "tools/testrun/testrun.h"

namespace vesk::cmd {
namespace {

namespace fs = std::filesystem;
using namespace testfiles;

const std::string kPass = "owner pass";

// A Store that counts the files read through it.
class CountingStore final : public carrier::Store {
 public:
  CountingStore(std::string root, std::atomic<int>& reads) : fs_(std::move(root)), reads_(&reads) {}
  Result<bool> Exists(std::string_view name) const override { return fs_.Exists(name); }
  Result<std::vector<std::string>> List(std::string_view dir) const override {
    return fs_.List(dir);
  }
  carrier::FileID Identify(std::string_view name) const override { return fs_.Identify(name); }
  Result<Bytes> Read(std::string_view name, int64_t limit) const override {
    ++*reads_;
    return fs_.Read(name, limit);
  }
  Error ReadInto(std::string_view name, int64_t limit, Bytes& out,
                 carrier::FileID* id) const override {
    ++*reads_;
    return fs_.ReadInto(name, limit, out, id);
  }
  Error Write(std::string_view name, ByteView contents) const override {
    return fs_.Write(name, contents);
  }

 private:
  carrier::FS fs_;
  std::atomic<int>* reads_;
};

struct Ran {
  testrun::Outcome o;
  std::string file;  // the output file, "" when none was made
};

class CacheTest : public testing::Test {
 protected:
  // A carrier of the sample grown by n events of the given kind.
  void MakeCarrier(int n, sample::Growth how) {
    l_ = sample::Build();
    sample::Grow(l_, n, how);
    Result<carrierkit::Writer> w = carrierkit::Writer::New(owner());
    ASSERT_TRUE(w) << w.error().Message();
    writer_.emplace(std::move(*w));
    for (const testkit::SignedFrame& f : l_.events) ASSERT_FALSE(writer_->Put(f.raw));
    ASSERT_FALSE(writer_->Lock(l_.genesis, {.passphrase = kPass, .iter = 1}));
  }

  std::string owner() const { return owner_.empty() ? dir_.Path("owner") : owner_; }
  std::string cache() const { return dir_.Path("cache"); }

  // bundle to bob (in the clear, so that files compare byte for byte).
  Ran Bundle(const std::vector<std::string>& env, const std::vector<std::string>& extra = {},
             const std::string& out_name = "out") {
    std::string out = dir_.Path(out_name);
    fs::remove(out);
    std::vector<std::string> args = {
        "bundle", "--carrier", owner(), "--peer", HexEncode(l_.bob.public_key()), "--out", out};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<std::string> vars = {"VESK_PASSPHRASE=" + kPass};
    vars.insert(vars.end(), env.begin(), env.end());
    Ran r{testrun::Courier(args, vars), fs::exists(out) ? ReadFile(out) : ""};
    fs::remove(out);
    return r;
  }
  Ran Warm(const std::vector<std::string>& extra = {}) {
    return Bundle({"XDG_CACHE_HOME=" + cache()}, extra);
  }
  Ran Cold(const std::vector<std::string>& extra = {}) {
    return Bundle({"VESK_NO_CACHE=1"}, extra);
  }

  void ExpectSame(const Ran& warm, const Ran& cold, const std::string& what) {
    EXPECT_EQ(warm.o.status, cold.o.status) << what;
    EXPECT_EQ(warm.o.out, cold.o.out) << what;
    EXPECT_EQ(warm.o.err, cold.o.err) << what;
    EXPECT_TRUE(warm.file == cold.file) << what << ": the files differ";
  }

  // A run with the cache against one without, for the whole ledger and for
  // a narrower request.
  void ExpectSameAsCold(const std::string& what) {
    ExpectSame(Warm(), Cold(), what);
    std::vector<std::string> narrow = {"--after", l_.events[l_.events.size() / 2].id.String(),
                                       "--scope", "notes"};
    ExpectSame(Warm(narrow), Cold(narrow), what + " (narrow)");
  }

  // The object files, sorted.
  std::vector<std::string> Objects() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(owner() + "/.vesk/objects")) {
      if (e.is_regular_file()) out.push_back(e.path().string());
    }
    std::ranges::sort(out);
    return out;
  }

  // The cache files, as their paths.
  std::vector<std::string> CacheFiles() const {
    std::vector<std::string> out;
    if (!fs::is_directory(cache() + "/vesk-courier")) return out;
    for (const auto& e : fs::directory_iterator(cache() + "/vesk-courier")) {
      out.push_back(e.path().string());
    }
    return out;
  }

  // Whether the carrier's cache reads to its end and holds n entries and the
  // image of a ledger.
  void ExpectCacheHolds(size_t n) {
    Result<carrier::Carrier> c = carrier::Open(std::make_unique<carrier::FS>(owner()), kPass);
    ASSERT_TRUE(c);
    std::optional<carrier::CacheKeys> keys = carrier::CacheKeysOf(*c);
    ASSERT_TRUE(keys);
    // Written by the program, another build than this test's: its identity
    // is taken from the file.
    const std::string path = cache() + "/vesk-courier/" + keys->file;
    const std::string header = ReadFile(path).substr(0, carrier::CacheReader::kHeaderSize);
    ASSERT_EQ(header.size(), carrier::CacheReader::kHeaderSize);
    keys->build = ToBytes(std::string_view(header).substr(22, carrier::CacheReader::kBuildSize));
    std::optional<carrier::CacheReader> r = carrier::CacheReader::Open(path, *keys);
    ASSERT_TRUE(r);
    size_t count = 0;
    carrier::CacheEntry e;
    while (r->Next(e)) ++count;
    EXPECT_TRUE(r->Complete());
    EXPECT_EQ(count, n);
    std::optional<carrier::CacheImage> image = r->Image(*keys);
    ASSERT_TRUE(image);
    ledger::ImageIn in(image->size(), [&](ByteView& piece) { return image->Next(piece); });
    EXPECT_TRUE(ledger::Restore::From(in));
  }

  // Rebuild in this process, its progress shown to no one.
  static Result<ledger::Ledger> RebuildHere(const carrier::Carrier& c, const std::string& dir,
                                            unsigned workers) {
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    Progress progress(null);
    Result<ledger::Ledger> l = Rebuild(c, dir, CacheUse::kRestore, workers, progress);
    ::close(null);
    return l;
  }

  // The ledger a rebuild in this process makes from the carrier, with its
  // cache in dir ("" for none), as its order and every event's state; reads_
  // counts the files it read. The bodies left in the files read back as the
  // events' own, and are not counted among the reads of the rebuild.
  std::pair<std::vector<frame::ID>, std::vector<std::pair<frame::ID, ledger::State>>> Here(
      const std::string& dir, unsigned workers) {
    Result<carrier::Carrier> c =
        carrier::Open(std::make_unique<CountingStore>(owner(), reads_), kPass);
    EXPECT_TRUE(c);
    reads_ = 0;
    Result<ledger::Ledger> l = RebuildHere(*c, dir, workers);
    EXPECT_TRUE(l) << l.error().Message();
    if (!l) return {};
    std::vector<std::pair<frame::ID, ledger::State>> states;
    for (const testkit::SignedFrame& f : l_.events) states.emplace_back(f.id, *l->StateOf(f.id));
    const int rebuilt = reads_;
    std::vector<frame::ID> ids = l->Order();
    EXPECT_FALSE(l->Load(ids));
    for (const testkit::SignedFrame& f : l_.events) {
      if (const event::Signed* e = l->Get(f.id).value()) {
        EXPECT_TRUE(std::ranges::equal(e->raw(), f.raw));
      }
    }
    reads_ = rebuilt;
    return {l->Order(), states};
  }

  testrun::TempDir dir_{fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp"};
  std::string owner_;  // the carrier's folder, when not the default
  std::atomic<int> reads_ = 0;
  sample::Ledger l_;
  std::optional<carrierkit::Writer> writer_;
};

// Random ledgers whose carriers change between runs. Some steps let the
// files settle first, so that the next run trusts its cache; others do not,
// so that it meets entries too fresh to keep.
TEST_F(CacheTest, WarmEqualsColdAsTheCarrierChanges) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    fs::remove_all(owner());
    fs::remove_all(cache());
    MakeCarrier(40 + static_cast<int>(rng() % 80),
                seed == 2 ? sample::Growth::kGrantBranches : sample::Growth::kNotes);
    auto pick = [&] {
      std::vector<std::string> objects = Objects();
      return objects[rng() % objects.size()];
    };
    std::string victim, original;
    struct Step {
      std::string what;
      std::function<void()> change;
      bool settle;
    } steps[] = {
        {"first run", [] {}, true},
        {"unchanged", [] {}, true},
        {"added",
         [&] {
           size_t before = l_.events.size();
           sample::Grow(l_, 5 + static_cast<int>(rng() % 20), sample::Growth::kNotes);
           for (size_t i = before; i < l_.events.size(); ++i) {
             ASSERT_FALSE(writer_->Put(l_.events[i].raw));
           }
         },
         false},
        {"unchanged after adding", [] {}, true},
        {"corrupted in place, times put back",
         [&] {
           victim = pick();
           original = ReadFile(victim);
           std::string bad = original;
           bad[bad.size() / 2] ^= 0x20;
           RewriteKeepingTimes(victim, bad);
         },
         true},
        {"restored", [&] { RewriteKeepingTimes(victim, original); }, true},
        {"replaced by another object's bytes",
         [&] {
           victim = pick();
           original = ReadFile(victim);
           std::string other = pick();
           if (other == victim)
             other = Objects().front() == victim ? Objects().back() : Objects().front();
           RewriteKeepingTimes(victim, ReadFile(other));
         },
         false},
        {"restored again", [&] { RewriteKeepingTimes(victim, original); }, true},
        {"removed",
         [&] {
           victim = pick();
           original = ReadFile(victim);
           fs::remove(victim);
         },
         true},
        {"put back", [&] { WriteFile(victim, original); }, true},
        {"a stray file beside the object directories",
         [&] { WriteFile(owner() + "/.vesk/objects/stray", "junk"); }, true},
        {"the stray file gone", [&] { fs::remove(owner() + "/.vesk/objects/stray"); }, true},
    };
    for (const Step& s : steps) {
      s.change();
      if (s.settle) LetFilesSettle(owner());
      ExpectSameAsCold(s.what);
    }
    LetFilesSettle(owner());
    Warm();
    ExpectCacheHolds(Objects().size());
  }
}

TEST_F(CacheTest, DamagedCacheIsIgnoredAndRebuilt) {
  MakeCarrier(30, sample::Growth::kNotes);
  LetFilesSettle(owner());
  ExpectSameAsCold("first run");
  ASSERT_EQ(CacheFiles().size(), 1u);
  const std::string path = CacheFiles()[0];
  const std::string whole = ReadFile(path);

  // Another carrier's cache, from a copy of this ledger under another key.
  testrun::TempDir other_dir;
  {
    Result<carrierkit::Writer> w = carrierkit::Writer::New(other_dir.Path("owner"));
    ASSERT_TRUE(w);
    for (const testkit::SignedFrame& f : l_.events) ASSERT_FALSE(w->Put(f.raw));
    ASSERT_FALSE(w->Lock(l_.genesis, {.passphrase = kPass, .iter = 1}));
    testrun::Courier({"bundle", "--carrier", other_dir.Path("owner"), "--peer",
                      HexEncode(l_.bob.public_key()), "--out", other_dir.Path("out")},
                     {"VESK_PASSPHRASE=" + kPass, "XDG_CACHE_HOME=" + other_dir.Path("cache")});
  }
  std::string another;
  for (const auto& e : fs::directory_iterator(other_dir.Path("cache") + "/vesk-courier")) {
    EXPECT_NE(e.path().filename(), fs::path(path).filename()) << "names tell carriers apart";
    another = ReadFile(e.path());
  }
  ASSERT_FALSE(another.empty());

  auto flipped = [&](size_t at) {
    std::string s = whole;
    s[at] ^= 1;
    return s;
  };
  struct Case {
    std::string what;
    std::string bytes;
  } cases[] = {
      {"a byte flipped in the header", flipped(3)},
      {"a byte flipped in the middle", flipped(whole.size() / 2)},
      {"the last byte flipped", flipped(whole.size() - 1)},
      {"cut short", whole.substr(0, whole.size() / 2)},
      {"cut to the header", whole.substr(0, carrier::CacheReader::kHeaderSize)},
      {"emptied", ""},
      {"another carrier's", another},
  };
  for (const Case& c : cases) {
    WriteFile(path, c.bytes);
    ExpectSameAsCold(c.what);
    ExpectCacheHolds(Objects().size());
  }
  // A named pipe is no cache, and is not waited on; a link is none either,
  // and is replaced by the next cache, not written through.
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  ExpectSameAsCold("a named pipe in its place");
  fs::remove(path);
  WriteFile(dir_.Path("elsewhere"), whole);
  fs::create_symlink(dir_.Path("elsewhere"), path);
  ExpectSameAsCold("a link in its place");
  EXPECT_EQ(ReadFile(dir_.Path("elsewhere")), whole);
  EXPECT_FALSE(fs::is_symlink(path));
  // A directory where the file goes: nothing can be written, nothing changes.
  fs::remove(path);
  fs::create_directory(path);
  ExpectSameAsCold("a directory in its place");
}

TEST_F(CacheTest, UnusableLocationChangesNothing) {
  MakeCarrier(20, sample::Growth::kNotes);
  LetFilesSettle(owner());
  WriteFile(dir_.Path("file"), "x");
  fs::create_directories(dir_.Path("xdg"));
  WriteFile(dir_.Path("xdg/vesk-courier"), "x");
  const Ran cold = Cold();
  ASSERT_EQ(cold.o.status, 0) << cold.o.err;
  struct Case {
    std::string what;
    std::vector<std::string> env;
  } cases[] = {
      {"a file as XDG_CACHE_HOME", {"XDG_CACHE_HOME=" + dir_.Path("file")}},
      {"below a file", {"XDG_CACHE_HOME=" + dir_.Path("file") + "/below"}},
      {"a file where the directory goes", {"XDG_CACHE_HOME=" + dir_.Path("xdg")}},
      {"no HOME", {"XDG_CACHE_HOME", "HOME"}},
      {"a relative HOME", {"XDG_CACHE_HOME", "HOME=relative"}},
      {"a relative XDG_CACHE_HOME, HOME a file",
       {"XDG_CACHE_HOME=rel", "HOME=" + dir_.Path("file")}},
  };
  for (const Case& c : cases) {
    for (int run = 0; run < 2; ++run) ExpectSame(Bundle(c.env), cold, c.what);
  }
  EXPECT_FALSE(fs::exists("relative"));
  EXPECT_FALSE(fs::exists("rel"));
}

TEST_F(CacheTest, RunsAtOnceAllSucceed) {
  MakeCarrier(200, sample::Growth::kNotes);
  LetFilesSettle(owner());
  const Ran cold = Cold();
  ASSERT_EQ(cold.o.status, 0) << cold.o.err;
  for (int round = 0; round < 2; ++round) {  // without a cache, then with one
    std::vector<Ran> runs(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < runs.size(); ++i) {
      threads.emplace_back([&, i] {
        runs[i] = Bundle({"XDG_CACHE_HOME=" + cache()}, {}, "out" + std::to_string(i));
      });
    }
    for (std::thread& t : threads) t.join();
    for (const Ran& r : runs) ExpectSame(r, cold, "round " + std::to_string(round));
    ExpectCacheHolds(Objects().size());
    EXPECT_EQ(CacheFiles().size(), 1u) << "no temporary file is left";
  }
}

// Neither the name nor the bytes of a cache file give away what the carrier
// holds: no event ID (raw or in hexadecimal), signature, author, address or
// payload. The directory is the user's alone.
TEST_F(CacheTest, NothingInTheClear) {
  MakeCarrier(30, sample::Growth::kGrantBranches);
  LetFilesSettle(owner());
  ASSERT_EQ(Warm().o.status, 0);
  std::vector<std::string> files = CacheFiles();
  ASSERT_EQ(files.size(), 1u);
  struct stat st;
  ASSERT_EQ(::stat((cache() + "/vesk-courier").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string bytes = ReadFile(files[0]);
  const std::string name = fs::path(files[0]).filename();
  auto absent = [&](std::string_view needle, const std::string& what) {
    EXPECT_EQ(bytes.find(needle), std::string::npos) << what;
    EXPECT_EQ(name.find(needle.substr(0, std::min<size_t>(needle.size(), 8))), std::string::npos)
        << what;
  };
  for (const testkit::SignedFrame& f : l_.events) {
    std::string_view raw = AsText(f.raw);
    absent(AsText(f.id.bytes()), "an ID");
    absent(f.id.String(), "an ID in hexadecimal");
    absent(raw.substr(raw.size() - 64), "a signature");
  }
  for (const testkit::KeyPair* k : {&l_.root, &l_.writer, &l_.alice, &l_.bob}) {
    absent(AsText(k->public_key()), "a key");
    absent(HexEncode(k->public_key()), "a key in hexadecimal");
  }
  for (std::string_view text : {"notes/", "peer", "vesk.grant", "private/x"})
    absent(text, "a name");
  for (const testkit::SignedFrame& f : l_.events) {
    Result<event::Signed> e = event::Parse(f.raw);
    ASSERT_TRUE(e);
    std::string_view payload = AsText(e->payload());
    if (payload.size() >= 16) absent(payload.substr(0, 16), "a payload");
  }
}

// A warm run reads the genesis and the object files that changed, nothing
// else, and builds the same ledger as a cold one, on one worker or two.
TEST_F(CacheTest, WarmRunReadsOnlyWhatChanged) {
  MakeCarrier(60, sample::Growth::kGrantBranches);
  LetFilesSettle(owner());
  const std::string cache_dir = cache() + "/vesk-courier";
  const size_t n = Objects().size();
  for (unsigned workers : {1u, 2u}) {
    SCOPED_TRACE(workers);
    fs::remove_all(cache_dir);
    auto cold = Here("", workers);
    EXPECT_EQ(reads_.load(), static_cast<int>(n) + 1);
    EXPECT_EQ(Here(cache_dir, workers), cold);
    EXPECT_EQ(reads_.load(), static_cast<int>(n) + 1);
    EXPECT_EQ(Here(cache_dir, workers), cold);
    EXPECT_EQ(reads_.load(), 1);
    // A file rewritten with its own bytes has changed for all the cache knows:
    // it is read, once, and put back into the last run's image.
    std::string object = Objects()[n / 2];
    RewriteKeepingTimes(object, ReadFile(object));
    LetFilesSettle(owner());
    EXPECT_EQ(Here(cache_dir, workers), cold);
    EXPECT_EQ(reads_.load(), 2);
    EXPECT_EQ(Here(cache_dir, workers), cold);
    EXPECT_EQ(reads_.load(), 1);
  }
  // Objects added since the last run: the next restores its image and reads
  // only them, once each.
  ExpectCacheHolds(n);
  const size_t before = l_.events.size();
  sample::Grow(l_, 7, sample::Growth::kNotes);
  for (size_t i = before; i < l_.events.size(); ++i) ASSERT_FALSE(writer_->Put(l_.events[i].raw));
  LetFilesSettle(owner());
  auto cold = Here("", 2);
  EXPECT_EQ(Here(cache_dir, 2), cold);
  EXPECT_EQ(reads_.load(), 1 + 7);
  ExpectCacheHolds(n + 7);
  EXPECT_EQ(Here(cache_dir, 2), cold);
  EXPECT_EQ(reads_.load(), 1);
}

// An object's entry serves its own file alone. Under a name that shares an
// object's first 16 digits and sorts before it, or under the object's own
// name with the object moved away, a link to it, a hard link, a directory
// (empty or holding a copy), a named pipe or a socket is never claimed from
// the cache: the warm run meets what the cold run meets.
TEST_F(CacheTest, OnlyTheObjectsOwnFileIsClaimed) {
  MakeCarrier(20, sample::Growth::kGrantBranches);
  Result<carrier::Carrier> c = carrier::Open(std::make_unique<carrier::FS>(owner()), kPass);
  ASSERT_TRUE(c);
  using Make = std::function<void(const std::string& object, const std::string& at)>;
  struct Kind {
    std::string what;
    Make make;
  } kinds[] = {
      {"a link to it", [](auto& o, auto& at) { fs::create_symlink(o, at); }},
      {"a hard link to it", [](auto& o, auto& at) { fs::create_hard_link(o, at); }},
      {"an empty directory", [](auto&, auto& at) { fs::create_directory(at); }},
      {"a directory holding a copy",
       [](auto& o, auto& at) {
         fs::create_directory(at);
         fs::copy_file(o, at + "/" + fs::path(o).filename().string());
       }},
      {"a named pipe", [](auto&, auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a socket", [](auto&, auto& at) { MakeSocket(at); }},
  };
  const std::string stash = dir_.Path("stash");
  for (const frame::ID& id : {l_.grant, l_.note_a, l_.events.back().id}) {
    const std::string object = owner() + "/" + c->objName(id);
    std::string twin = object;
    std::fill(twin.end() - 16, twin.end(), '0');
    ASSERT_LT(twin, object);
    for (const Kind& k : kinds) {
      LetFilesSettle(owner());
      ASSERT_EQ(Warm().o.status, 0);
      k.make(object, twin);
      LetFilesSettle(owner());
      ExpectSame(Warm(), Cold(), k.what + " under a name sharing " + object + "'s first digits");
      fs::remove_all(twin);

      LetFilesSettle(owner());
      ASSERT_EQ(Warm().o.status, 0);
      fs::rename(object, stash);
      k.make(stash, object);
      LetFilesSettle(owner());
      ExpectSame(Warm(), Cold(), k.what + " in place of " + object);
      fs::remove_all(object);
      fs::rename(stash, object);
    }
  }
}

// Names no object has, with backslashes and other odd bytes, at the top of
// the objects and below one of their directories, as files, empty
// directories or directories holding a copy of an object, with or without a
// corrupt object before them: the warm run meets what the cold walk meets,
// in the same order, and fails (or not) as it does.
TEST_F(CacheTest, OddNamesMeetWhatTheColdWalkMeets) {
  MakeCarrier(20, sample::Growth::kNotes);
  const std::string first = Objects().front();
  const std::string good = ReadFile(first);
  std::string bad = good;
  bad[bad.size() / 2] ^= 1;
  enum Kind { kFile, kEmptyDir, kCopyDir };
  for (const std::string& in :
       {owner() + "/.vesk/objects", fs::path(first).parent_path().string()}) {
    for (const char* name : {"a\\b", "zz\\x", "\xff\n"}) {
      for (Kind kind : {kFile, kEmptyDir, kCopyDir}) {
        for (bool corrupt : {false, true}) {
          const std::string at = in + "/" + name;
          const std::string what =
              at + " kind " + std::to_string(kind) + (corrupt ? " after a corrupt object" : "");
          LetFilesSettle(owner());
          ASSERT_EQ(Warm().o.status, 0) << what;
          if (kind == kFile) {
            WriteFile(at, good);
          } else {
            fs::create_directory(at);
            if (kind == kCopyDir) WriteFile(at + "/" + fs::path(first).filename().string(), good);
          }
          if (corrupt) RewriteKeepingTimes(first, bad);
          LetFilesSettle(owner());
          ExpectSame(Warm(), Cold(), what);
          fs::remove_all(at);
          RewriteKeepingTimes(first, good);
        }
      }
    }
  }
}

// A build takes nothing from a cache another build wrote, whose rules it
// cannot know: this test program's rebuild reads every object where the
// courier program (another build) left its cache, and the program then
// reads every object again.
TEST_F(CacheTest, AnotherBuildsCacheIsNotBelieved) {
  MakeCarrier(20, sample::Growth::kNotes);
  LetFilesSettle(owner());
  ASSERT_EQ(Warm().o.status, 0);
  const size_t n = Objects().size();
  ExpectCacheHolds(n);
  const auto cold = Here("", 1);
  EXPECT_EQ(Here(cache() + "/vesk-courier", 1), cold);
  EXPECT_EQ(reads_.load(), static_cast<int>(n) + 1);
  EXPECT_EQ(Here(cache() + "/vesk-courier", 1), cold);
  EXPECT_EQ(reads_.load(), 1) << "its own cache it believes";
  ExpectSameAsCold("after another build's run");
}

// On a file system that keeps whole seconds, an object changed within the
// second a warm run saw it keeps its FileID: that run must not keep an entry
// for it. Runs on a loop-mounted ext4 with 128-byte inodes, where the test
// may make one. The second may turn over between the change and the run;
// then the case is made again.
TEST_F(CacheTest, WholeSecondTimesSettleOnceTheirSecondIsOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  const std::string image = dir_.Path("ext4.img"), mnt = dir_.Path("mnt");
  fs::create_directories(mnt);
  const std::string mount = "truncate -s 16M '" + image + "' && mkfs.ext4 -q -F -I 128 '" + image +
                            "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + mnt +
                            "' >/dev/null 2>&1";
  if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "no loop-mounted ext4 here";
  struct Unmount {
    std::string at;
    ~Unmount() { EXPECT_EQ(std::system(("umount '" + at + "'").c_str()), 0); }
  } unmount{mnt};
  owner_ = mnt + "/owner";
  MakeCarrier(10, sample::Growth::kNotes);
  Result<carrier::Carrier> c = carrier::Open(std::make_unique<carrier::FS>(owner()), kPass);
  ASSERT_TRUE(c);
  const std::string cache_dir = cache() + "/vesk-courier";
  ASSERT_TRUE(RebuildHere(*c, cache_dir, 1));
  const std::string victim = Objects()[Objects().size() / 2];
  const std::string good = ReadFile(victim);
  std::string bad = good;
  bad[bad.size() / 2] ^= 1;
  carrier::FS files("/");
  bool made = false;
  for (int attempt = 0; attempt < 20 && !made; ++attempt) {
    RewriteKeepingTimes(victim, good);
    const carrier::FileID seen = files.Identify(victim);
    ASSERT_EQ(seen.ctime % 1'000'000'000, 0) << "whole seconds";
    ASSERT_TRUE(RebuildHere(*c, cache_dir, 1));
    RewriteKeepingTimes(victim, bad);
    made = files.Identify(victim) == seen;
  }
  ASSERT_TRUE(made) << "no change within the second of a run";
  Result<ledger::Ledger> warm = RebuildHere(*c, cache_dir, 1);
  Result<ledger::Ledger> cold = RebuildHere(*c, "", 1);
  ASSERT_FALSE(cold);
  ASSERT_FALSE(warm) << "the warm run believed a file changed in its second";
  EXPECT_EQ(warm.error().Message(), cold.error().Message());
}

}  // namespace
}  // namespace vesk::cmd
