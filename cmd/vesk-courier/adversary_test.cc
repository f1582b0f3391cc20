// bundle with its cache against bundle without (VESK_NO_CACHE=1), run as a
// built program on random carriers that a hostile or careless user of the
// same machine changes between runs: links, special files and odd names
// among the objects, objects cut, rewritten within the same tick, swapped or
// unreadable, and the cache file replaced, spliced or reordered. Each step
// runs both and wants the same status, stdout, stderr and output (for a
// sealed bundle: the same records once opened); a run that does not end
// within kRunLimit seconds is killed and fails the step.
//
// VESK_ADVERSARY_SEED chooses the seed (a new one each run otherwise; it is
// printed with every failure), VESK_ADVERSARY_SECONDS how long the test goes
// on (30 by default), and VESK_ADVERSARY_RECORD names a file for the table
// of the step kinds it tried, which is printed too. VESK_ADVERSARY_SKIP
// leaves out the step kinds whose names hold one of its comma-separated
// words, to look past a known fault.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/hex.h"
#include "base/le.h"
#include "carrier/cache.h"
#include "carrier/fs.h"
#include "cmd/vesk-courier/testfiles.h"
#include "platform/aead.h"
#include "tools/sample/sample.h"
#include "tools/testrun/testrun.h"

namespace vesk::cmd {
namespace {

namespace fs = std::filesystem;
using namespace testfiles;
using Clock = std::chrono::steady_clock;

const std::string kPass = "owner pass";
constexpr int kRunLimit = 30;  // seconds

std::string Printable(std::string_view s, size_t max = 400) {
  std::string out;
  for (char c : s.substr(0, max)) {
    auto u = static_cast<unsigned char>(c);
    if (u == '\n' || (u >= 0x20 && u < 0x7f)) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    }
  }
  if (s.size() > max) out += "...";
  return out;
}

// Of a cache file's layout: the magic before the format version, and the
// flags of a chunk.
constexpr size_t kMagicSize = 18;
constexpr uint8_t kLastFlag = 1, kImageFlag = 2;

// A cache file cut into its header and its chunks (flag, sealed length,
// sealing) by the chunks' heads alone.
struct CacheFile {
  std::string header;
  std::vector<std::string> chunks;  // each whole: head and sealing

  static std::optional<CacheFile> Parse(const std::string& bytes) {
    CacheFile f{bytes.substr(0, carrier::CacheReader::kHeaderSize), {}};
    size_t at = f.header.size();
    if (at != carrier::CacheReader::kHeaderSize) return std::nullopt;
    while (at + 5 <= bytes.size()) {
      uint32_t len = LE32(AsBytes(bytes).data() + at + 1);
      if (len > bytes.size() - at - 5) break;
      f.chunks.push_back(bytes.substr(at, 5 + len));
      at += 5 + len;
    }
    if (at != bytes.size() || f.chunks.empty()) return std::nullopt;
    return f;
  }

  std::string Join() const {
    std::string out = header;
    for (const std::string& c : chunks) out += c;
    return out;
  }
  uint8_t Flag(size_t i) const { return static_cast<uint8_t>(chunks[i][0]); }
};

// Opens and seals a carrier's cache chunks with its key, for files that only
// a holder of the key (or a writer's bug) could make: one of another format,
// one of two caches' chunks, or one cut into small chunks so that they can
// be reordered without the key.
class CacheSealer {
 public:
  static std::optional<CacheSealer> For(const std::string& carrier_dir) {
    Result<carrier::Carrier> c = carrier::Open(std::make_unique<carrier::FS>(carrier_dir), kPass);
    if (!c) return std::nullopt;
    std::optional<carrier::CacheKeys> keys = carrier::CacheKeysOf(*c);
    if (!keys) return std::nullopt;
    Result<platform::Aes256Gcm> gcm = platform::Aes256Gcm::New(keys->seal.view());
    if (!gcm) return std::nullopt;
    return CacheSealer(std::move(*gcm));
  }

  // The plaintexts of f's chunks with their flags; none when one does not
  // open.
  std::optional<std::vector<std::pair<uint8_t, std::string>>> Open(const CacheFile& f) {
    std::vector<std::pair<uint8_t, std::string>> out;
    for (size_t i = 0; i < f.chunks.size(); ++i) {
      ByteView sealed = AsBytes(f.chunks[i]).subspan(5);
      if (sealed.size() < kNonce) return std::nullopt;
      Result<Bytes> plain =
          gcm_.Open(sealed.first(kNonce), sealed.subspan(kNonce), AD(f.header, i, f.Flag(i)));
      if (!plain) return std::nullopt;
      out.emplace_back(f.Flag(i), std::string(AsText(*plain)));
    }
    return out;
  }

  // The file of header and chunks, each sealed as its number in order.
  std::string Seal(const std::string& header,
                   const std::vector<std::pair<uint8_t, std::string>>& chunks) {
    std::string out = header;
    for (size_t i = 0; i < chunks.size(); ++i) {
      auto [flag, plain] = chunks[i];
      Bytes nonce(kNonce);
      for (uint8_t& b : nonce) b = static_cast<uint8_t>(rng_());
      Result<Bytes> sealed = gcm_.Seal(nonce, AsBytes(plain), AD(header, i, flag));
      if (!sealed) return "";
      Bytes head{flag};
      PutLE32(head, static_cast<uint32_t>(kNonce + sealed->size()));
      out += AsText(head);
      out += AsText(nonce);
      out += AsText(*sealed);
    }
    return out;
  }

 private:
  static constexpr size_t kNonce = platform::Aes256Gcm::kNonceSize;
  explicit CacheSealer(platform::Aes256Gcm gcm) : gcm_(std::move(gcm)) {}
  static Bytes AD(const std::string& header, uint64_t n, uint8_t flag) {
    Bytes ad = ToBytes(header);
    PutLE64(ad, n);
    ad.push_back(flag);
    return ad;
  }

  platform::Aes256Gcm gcm_;
  std::mt19937_64 rng_{7};
};

// What the test tried, by step kind.
struct Tally {
  int tried = 0;
  int undone = 0;  // and compared again
  int differed = 0;
  int hung = 0;
  double seconds = 0;
};

struct Ran {
  testrun::Outcome o;
  std::string file;  // the output, opened when sealed; "" when none was made
};

std::string Describe(const Ran& r) {
  std::ostringstream s;
  s << "status " << r.o.status << (r.o.timed_out ? " (killed: did not end)" : "") << ", stdout \""
    << Printable(r.o.out) << "\", stderr \"" << Printable(r.o.err) << "\", output " << r.file.size()
    << " bytes";
  return s.str();
}

class Adversary {
 public:
  Adversary(uint64_t seed, testrun::TempDir& dir, std::string skip)
      : seed_(seed), rng_(seed), dir_(dir), skip_(std::move(skip)) {}

  // A new carrier and an empty cache; a second carrier's cache to swap in.
  void NewRound() {
    ++round_;
    for (const char* d : {"owner", "cache", "reader", "aside", "kept", "other", "other-cache"}) {
      std::error_code ec;
      fs::permissions(dir_.Path(d), fs::perms::owner_all, fs::perm_options::add, ec);
      fs::remove_all(dir_.Path(d), ec);
    }
    fs::create_directories(dir_.Path("aside"));
    fs::create_directories(dir_.Path("kept"));
    l_ = sample::Build();
    static constexpr sample::Growth kHow[] = {
        sample::Growth::kNotes, sample::Growth::kGrantBranches, sample::Growth::kGrantChain};
    sample::Grow(l_, 20 + static_cast<int>(rng_() % 100), kHow[rng_() % 3]);
    // A master key of the seed's, so that the seed makes the same names.
    Bytes master(32);
    for (uint8_t& b : master) b = static_cast<uint8_t>(rng_());
    Result<carrierkit::Writer> w = carrierkit::Writer::New(owner(), ByteView(master));
    ASSERT_TRUE(w) << w.error().Message();
    writer_.emplace(std::move(*w));
    for (const testkit::SignedFrame& f : l_.events) ASSERT_FALSE(writer_->Put(f.raw));
    ASSERT_FALSE(writer_->Lock(l_.genesis, {.passphrase = kPass, .iter = 1}));
    ASSERT_FALSE(sample::WriteReader(dir_.Path("reader"), l_, {.passphrase = kPass, .iter = 1}));
    ASSERT_FALSE(sample::WriteCarrier(dir_.Path("other"), l_.events, l_.genesis,
                                      {.passphrase = kPass, .iter = 1}));
    testrun::Courier({"bundle", "--carrier", dir_.Path("other"), "--peer",
                      HexEncode(l_.bob.public_key()), "--out", dir_.Path("other.out")},
                     {"VESK_PASSPHRASE=" + kPass, "XDG_CACHE_HOME=" + dir_.Path("other-cache")},
                     kRunLimit);
    fs::remove(dir_.Path("other.out"));
    sealer_ = CacheSealer::For(owner());
    ASSERT_TRUE(sealer_);
    other_cache_.clear();
    for (const auto& e : fs::directory_iterator(dir_.Path("other-cache") + "/vesk-courier")) {
      other_cache_ = ReadFile(e.path());
    }
    earlier_caches_.clear();
    undo_.clear();
    step_ = 0;
  }

  // One random change, then a warm run against a cold one; false when they
  // differ. Some changes are undone at once, and compared again.
  bool Step() {
    static const std::vector<std::pair<std::string, void (Adversary::*)()>> kKinds = {
        {"grow", &Adversary::Grow},
        {"symlink at a prefix-sharing name", &Adversary::SymlinkAtPrefix},
        {"symlink in an object's place", &Adversary::SymlinkInPlace},
        {"hard link at a prefix-sharing name", &Adversary::HardLinkAtPrefix},
        {"hard link in an object's place", &Adversary::HardLinkInPlace},
        {"special file at an object name", &Adversary::SpecialAtName},
        {"odd name", &Adversary::OddName},
        {"unreadable object", &Adversary::Unreadable},
        {"truncated object", &Adversary::Truncate},
        {"same-second rewrite", &Adversary::SameSecondRewrite},
        {"objects swapped", &Adversary::Swap},
        {"object removed", &Adversary::Remove},
        {"cache: FIFO", &Adversary::CacheFifo},
        {"cache: symlink", &Adversary::CacheSymlink},
        {"cache: directory", &Adversary::CacheDirectory},
        {"cache: another carrier's", &Adversary::CacheOther},
        {"cache: an earlier one", &Adversary::CacheEarlier},
        {"cache: older format", &Adversary::CacheOlderFormat},
        {"cache: earlier entries, sealed under its key", &Adversary::CacheEarlierEntries},
        {"cache: chunks spliced", &Adversary::CacheSpliced},
        {"cache: chunks reordered", &Adversary::CacheReordered},
    };
    ++step_;
    const auto& [kind, change] = kKinds[rng_() % kKinds.size()];
    if (kind == "unreadable object" && ::geteuid() == 0) return true;  // root reads it anyway
    if (Skipped(kind)) return true;
    what_.clear();
    Clock::time_point start = Clock::now();
    (this->*change)();
    if (testing::Test::HasFatalFailure()) return false;
    if (what_.empty()) return true;  // nothing there to change
    Tally& t = tally_[kind];
    bool same = Compare(kind, t);
    if (same && !undo_.empty() && rng_() % 10 < 6) {
      undo_.back()();
      undo_.pop_back();
      what_ += " (undone)";
      ++t.undone;
      same = Compare(kind + ", undone", t);
    }
    ++t.tried;
    t.differed += !same;
    t.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    KeepCache();
    return same;
  }

  const std::map<std::string, Tally>& tally() const { return tally_; }

 private:
  bool Skipped(std::string_view kind) const {
    std::string_view words = skip_;
    while (!words.empty()) {
      size_t comma = std::min(words.find(','), words.size());
      std::string_view word = words.substr(0, comma);
      if (!word.empty() && kind.find(word) != std::string_view::npos) return true;
      words.remove_prefix(std::min(comma + 1, words.size()));
    }
    return false;
  }
  std::string owner() const { return dir_.Path("owner"); }
  std::string objects() const { return owner() + "/.vesk/objects"; }
  std::string cacheDir() const { return dir_.Path("cache") + "/vesk-courier"; }
  // A number below n; 0 when n is 0.
  size_t pick(size_t n) { return n == 0 ? 0 : rng_() % n; }
  std::string tmpName() { return dir_.Path("aside/" + std::to_string(serial_++)); }

  // The object files, sorted: two hexadecimal digits, then thirty.
  std::vector<std::string> Objects() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& d : fs::directory_iterator(objects(), ec)) {
      std::string dn = d.path().filename();
      if (dn.size() != 2 || !d.is_directory()) continue;
      for (const auto& f : fs::directory_iterator(d.path(), ec)) {
        if (f.path().filename().string().size() == 30 && f.is_regular_file() && !f.is_symlink()) {
          out.push_back(f.path());
        }
      }
    }
    std::ranges::sort(out);
    return out;
  }
  std::string AnObject() {
    std::vector<std::string> all = Objects();
    return all.empty() ? "" : all[pick(all.size())];
  }

  // A name that shares the first 16 digits of object's, sorting just before
  // it, just after it or anywhere among those.
  std::string PrefixName(const std::string& object) {
    std::string name = object;
    std::string tail = name.substr(name.size() - 16);
    switch (pick(4)) {
      case 0:
      case 1:
      case 2: {
        // The tail one less (most often) or one more, as a 64-bit number.
        uint64_t v = std::stoull(tail, nullptr, 16);
        v += pick(3) == 0 ? 1 : uint64_t(-1);
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(v));
        tail = hex;
        break;
      }
      default:
        for (char& c : tail) c = "0123456789abcdef"[pick(16)];
    }
    name.replace(name.size() - 16, 16, tail);
    if (name == object) name.back() = name.back() == '0' ? '1' : '0';
    return name;
  }

  // Moves the object aside until undone, and returns its path.
  std::string TakeAway(const std::string& object) {
    std::string aside = tmpName();
    fs::rename(object, aside);
    undo_.push_back([object, aside] {
      std::error_code ec;
      fs::remove_all(object, ec);
      fs::rename(aside, object);
    });
    return object;
  }
  void RemoveOnUndo(const std::string& path) {
    undo_.push_back([path] {
      std::error_code ec;
      fs::remove_all(path, ec);
    });
  }

  // Puts at path, which must be free, something that is not the object
  // file that belongs there.
  void PutImpostor(const std::string& path, const std::string& object) {
    std::error_code ec;
    switch (pick(8)) {
      case 0:
        what_ += "symlink to an object (absolute) ";
        fs::create_symlink(object, path, ec);
        break;
      case 1:
        what_ += "symlink to an object (relative) ";
        fs::create_symlink(fs::path(object).filename(), path, ec);
        break;
      case 2:
        what_ += "symlink to a directory ";
        fs::create_directory_symlink(fs::path(object).parent_path(), path, ec);
        break;
      case 3:
        what_ += "dangling symlink ";
        fs::create_symlink(dir_.Path("nowhere"), path, ec);
        break;
      case 4:
        what_ += "FIFO ";
        ::mkfifo(path.c_str(), 0600);
        break;
      case 5:
        what_ += "socket ";
        MakeSocket(path);
        break;
      case 6:
        what_ += "empty directory ";
        fs::create_directory(path, ec);
        break;
      default:
        what_ += "directory holding a copy of an object ";
        fs::create_directory(path, ec);
        fs::copy_file(object, path + "/" + fs::path(object).filename().string(), ec);
    }
  }

  void Grow() {
    size_t before = l_.events.size();
    sample::Grow(l_, 1 + static_cast<int>(pick(20)), sample::Growth::kNotes);
    for (size_t i = before; i < l_.events.size(); ++i) ASSERT_FALSE(writer_->Put(l_.events[i].raw));
    what_ = std::to_string(l_.events.size() - before) + " events";
  }

  void SymlinkAtPrefix() {
    std::string object = AnObject();
    std::string name = PrefixName(object);
    std::error_code ec;
    if (pick(2) == 0) {
      what_ = "symlink to its object at " + name;
      fs::create_symlink(pick(2) ? object : fs::path(object).filename().string(), name, ec);
    } else {
      what_ = "at " + name + ": ";
      PutImpostor(name, object);
    }
    RemoveOnUndo(name);
  }

  void SymlinkInPlace() {
    std::string object = AnObject();
    std::string other = AnObject();
    std::error_code ec;
    TakeAway(object);
    switch (pick(3)) {
      case 0:  // its own bytes, elsewhere
        what_ = "symlink to a copy of itself at " + object;
        fs::copy_file(undoTarget(), dir_.Path("kept/own"), fs::copy_options::overwrite_existing,
                      ec);
        fs::create_symlink(dir_.Path("kept/own"), object, ec);
        break;
      case 1:
        what_ = "symlink to another object at " + object;
        fs::create_symlink(other, object, ec);
        break;
      default:
        what_ = "at " + object + ": ";
        PutImpostor(object, other);
    }
  }
  // The path the last object taken away went to.
  std::string undoTarget() const { return dir_.Path("aside/" + std::to_string(serial_ - 1)); }

  void HardLinkAtPrefix() {
    std::string object = AnObject();
    std::string name = PrefixName(object);
    what_ = "hard link to its object at " + name;
    std::error_code ec;
    fs::create_hard_link(object, name, ec);
    RemoveOnUndo(name);
  }

  void HardLinkInPlace() {
    std::string object = AnObject();
    std::string other = AnObject();
    what_ = "hard link to " + other + " at " + object;
    TakeAway(object);
    std::error_code ec;
    fs::create_hard_link(other, object, ec);
  }

  void SpecialAtName() {
    std::string object = AnObject();
    std::string name = pick(2) ? object : PrefixName(object);
    what_ = "at " + name + ": ";
    if (name == object) {
      TakeAway(object);
      PutImpostor(name, undoTarget());
    } else {
      PutImpostor(name, object);
      RemoveOnUndo(name);
    }
  }

  // A name with a backslash or another odd byte, as a file, an empty
  // directory or a directory holding copies of objects, right under the
  // objects folder, in a folder of objects, or one folder deeper.
  void OddName() {
    static constexpr std::string_view kNames[] = {"a\\b",   "zz\\x",
                                                  "\\",     "\\\\",
                                                  "0\\",    "\x01",
                                                  "\xff",   "\xc3\xa9",
                                                  " ",      "a\012b",
                                                  "-",      ".hidden",
                                                  "a\x7fz", "00\\0000000000000000000000000000"};
    std::string object = AnObject();
    std::string name(kNames[pick(std::size(kNames))]);
    std::string parent;
    switch (pick(3)) {
      case 0:
        parent = objects();
        break;
      case 1:
        parent = fs::path(object).parent_path();
        break;
      default: {
        parent = objects() + "/" + std::string(kNames[pick(std::size(kNames))]);
        std::error_code ec;
        if (fs::create_directory(parent, ec)) RemoveOnUndo(parent);
      }
    }
    std::string path = parent + "/" + name;
    if (fs::exists(fs::symlink_status(path))) return;
    what_ = Printable(path.substr(objects().size())) + " as ";
    std::error_code ec;
    switch (pick(4)) {
      case 0:
        what_ += "a file of junk";
        WriteFile(path, "junk");
        break;
      case 1:
        what_ += "a copy of an object";
        fs::copy_file(object, path, ec);
        break;
      case 2:
        what_ += "an empty directory";
        fs::create_directory(path, ec);
        break;
      default:
        what_ += "a directory holding copies of objects";
        fs::create_directory(path, ec);
        for (int i = 0; i < 3; ++i) {
          std::string o = AnObject();
          std::string to = pick(2) ? path + "/" + fs::path(o).filename().string()
                                   : path + "/" + fs::path(o).parent_path().filename().string();
          if (to.ends_with(fs::path(o).parent_path().filename().string())) {
            fs::create_directory(to, ec);
            to += "/" + fs::path(o).filename().string();
          }
          fs::copy_file(o, to, fs::copy_options::overwrite_existing, ec);
        }
    }
    RemoveOnUndo(path);
  }

  void Unreadable() {
    std::string object = AnObject();
    what_ = "mode 000: " + object;
    fs::permissions(object, fs::perms::none);
    undo_.push_back(
        [object] { fs::permissions(object, fs::perms::owner_read | fs::perms::owner_write); });
  }

  // Keeps the object's bytes to put back, keeping times or not.
  void RestoreOnUndo(const std::string& object) {
    std::string bytes = ReadFile(object);
    bool keep = pick(2);
    undo_.push_back([object, bytes, keep] {
      if (keep) {
        RewriteKeepingTimes(object, bytes);
      } else {
        WriteFile(object, bytes);
      }
    });
  }

  void Truncate() {
    std::string object = AnObject();
    RestoreOnUndo(object);
    std::string bytes = ReadFile(object);
    bytes.resize(pick(bytes.size()));
    what_ = "cut to " + std::to_string(bytes.size()) + " bytes: " + object;
    if (pick(2)) {
      RewriteKeepingTimes(object, bytes);
    } else {
      WriteFile(object, bytes);
    }
  }

  // Rewritten in the tick the last run read it in, times kept or not: with
  // a byte flipped, or with another object's bytes.
  void SameSecondRewrite() {
    std::string object = AnObject();
    std::string other = AnObject();
    RestoreOnUndo(object);
    std::string bytes;
    if (pick(2)) {
      bytes = ReadFile(object);
      if (bytes.empty()) bytes = "x";
      bytes[pick(bytes.size())] ^= static_cast<char>(1 << pick(8));
      what_ = "a byte flipped in " + object;
    } else {
      bytes = ReadFile(other);
      what_ = "the bytes of " + other + " in " + object;
    }
    if (pick(2)) {
      RewriteKeepingTimes(object, bytes);
      what_ += ", times kept";
    } else {
      WriteFile(object, bytes);
    }
    no_settle_ = true;
  }

  void Swap() {
    std::string a = AnObject(), b = AnObject();
    if (a == b) return;
    what_ = a + " and " + b;
    auto swap = [a, b, t = tmpName()] {
      fs::rename(a, t);
      fs::rename(b, a);
      fs::rename(t, b);
    };
    swap();
    undo_.push_back(swap);
  }

  void Remove() {
    std::string object = AnObject();
    what_ = object;
    TakeAway(object);
  }

  // The cache file, "" when there is none.
  std::string CachePath() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cacheDir(), ec)) {
      if (e.path().filename().string().find(".tmp") == std::string::npos) return e.path();
    }
    return "";
  }
  // Keeps a copy of each cache file that opens under its key, as a warm
  // run wrote it, to splice and seal again later.
  void KeepCache() {
    std::string path = CachePath();
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(fs::symlink_status(path, ec))) return;
    std::string bytes = ReadFile(path);
    std::optional<CacheFile> f = CacheFile::Parse(bytes);
    if (!f || !sealer_->Open(*f)) return;
    if (earlier_caches_.empty() || earlier_caches_.back() != bytes) {
      earlier_caches_.push_back(bytes);
      if (earlier_caches_.size() > 4) earlier_caches_.erase(earlier_caches_.begin());
    }
  }
  // The path of the cache file, with a warm run to make one first if there
  // is none; "" when none is made.
  std::string EnsureCache() {
    if (CachePath().empty()) Run(true, Request{});
    KeepCache();
    return earlier_caches_.empty() ? "" : CachePath();
  }
  // The last cache file kept, cut into chunks, and their plaintexts.
  struct Opened {
    CacheFile file;
    std::vector<std::pair<uint8_t, std::string>> plain;
  };
  std::optional<Opened> LastCache() {
    if (EnsureCache().empty()) return std::nullopt;
    return KeptCache(earlier_caches_.size() - 1);
  }
  std::optional<Opened> KeptCache(size_t i) {
    std::optional<CacheFile> f = CacheFile::Parse(earlier_caches_[i]);
    auto plain = sealer_->Open(*f);
    if (!plain) return std::nullopt;
    return Opened{*f, *plain};
  }
  void ReplaceCache(const std::string& path, std::string_view bytes) {
    std::error_code ec;
    fs::remove_all(path, ec);
    WriteFile(path, bytes);
  }

  void CacheFifo() {
    std::string path = EnsureCache();
    if (path.empty()) return;
    what_ = "a FIFO at " + path;
    fs::remove_all(path);
    ::mkfifo(path.c_str(), 0600);
  }

  void CacheSymlink() {
    std::string path = EnsureCache();
    if (path.empty()) return;
    std::string target = dir_.Path("kept/target");
    std::error_code ec;
    fs::remove_all(target, ec);
    switch (pick(5)) {
      case 0:
        what_ = "symlink to a copy of the last cache";
        WriteFile(target, earlier_caches_.back());
        break;
      case 1:
        what_ = "symlink to a FIFO";
        ::mkfifo(target.c_str(), 0600);
        break;
      case 2:
        what_ = "symlink to a directory";
        fs::create_directory(target);
        break;
      case 3:
        what_ = "symlink to /dev/zero";
        target = "/dev/zero";
        break;
      default:
        what_ = "dangling symlink";
    }
    fs::remove_all(path);
    fs::create_symlink(target, path);
    symlink_target_ = target;
    target_bytes_ = fs::is_regular_file(target, ec) ? ReadFile(target) : "";
  }

  void CacheDirectory() {
    std::string path = EnsureCache();
    if (path.empty()) return;
    fs::remove_all(path);
    fs::create_directory(path);
    what_ = "a directory";
    if (pick(2)) {
      WriteFile(path + "/x", "x");
      what_ += " holding a file";
    }
  }

  void CacheOther() {
    std::string path = EnsureCache();
    if (path.empty() || other_cache_.empty()) return;
    what_ = "another carrier's cache";
    ReplaceCache(path, other_cache_);
  }

  void CacheEarlier() {
    std::string path = EnsureCache();
    if (path.empty() || earlier_caches_.size() < 2) return;
    what_ = "an earlier cache of this carrier";
    ReplaceCache(path, earlier_caches_[pick(earlier_caches_.size() - 1)]);
  }

  // The cache sealed again under its key as a cache of the version before or
  // after, with its own entries or an earlier cache's (as if they meant
  // something else there).
  void CacheOlderFormat() { Reseal(pick(2) ? -1 : 1, pick(2)); }
  // The same, of this version: what only a writer's bug or a holder of the
  // key could make.
  void CacheEarlierEntries() { Reseal(0, true); }

  void Reseal(int version_by, bool earlier_entries) {
    std::optional<Opened> last = LastCache();
    if (!last || last->plain.empty()) return;
    auto& plain = last->plain;
    std::string told;
    if (earlier_entries) {
      // The entries' chunks of another kept cache, before this one's image.
      std::optional<Opened> earlier = KeptCache(pick(earlier_caches_.size()));
      if (!earlier || earlier->file.header == last->file.header) return;
      std::erase_if(plain, [](const auto& c) { return (c.first & kImageFlag) == 0; });
      std::vector<std::pair<uint8_t, std::string>> entries = earlier->plain;
      std::erase_if(entries, [](const auto& c) { return (c.first & kImageFlag) != 0; });
      for (auto& c : entries) c.first &= ~kLastFlag;
      if (plain.empty() && !entries.empty()) entries.back().first |= kLastFlag;
      plain.insert(plain.begin(), entries.begin(), entries.end());
      told = "an earlier cache's entries";
    }
    // The format version follows the magic; its low byte moves.
    std::string header = last->file.header;
    size_t low = kMagicSize;
    header[low] = static_cast<char>(header[low] + version_by);
    if (version_by != 0)
      told = (version_by < 0 ? "the version before, " : "the version after, ") +
             (told.empty() ? "its own entries" : told);
    if (told.empty()) return;
    what_ = told;
    ReplaceCache(CachePath(), sealer_->Seal(header, plain));
  }

  // Chunks of an earlier cache file of this carrier in this one's place, or
  // this one's header over the earlier one's chunks; a chunk doubled, dropped
  // or cut off.
  void CacheSpliced() {
    std::optional<Opened> last = LastCache();
    if (!last) return;
    CacheFile out = last->file;
    std::optional<CacheFile> before;
    if (earlier_caches_.size() >= 2) {
      before = CacheFile::Parse(earlier_caches_[pick(earlier_caches_.size() - 1)]);
    }
    switch (pick(5)) {
      case 0:
        if (!before) return;
        what_ = "a chunk from an earlier file";
        {
          size_t i = pick(std::min(out.chunks.size(), before->chunks.size()));
          out.chunks[i] = before->chunks[i];
        }
        break;
      case 1:
        if (!before) return;
        what_ = "this header on an earlier file's chunks";
        out.chunks = before->chunks;
        break;
      case 2:
        what_ = "a chunk doubled";
        {
          size_t i = pick(out.chunks.size());
          out.chunks.insert(out.chunks.begin() + static_cast<ptrdiff_t>(i), out.chunks[i]);
        }
        break;
      case 3:
        what_ = "a chunk dropped";
        out.chunks.erase(out.chunks.begin() + static_cast<ptrdiff_t>(pick(out.chunks.size())));
        break;
      default:
        what_ = "cut at a chunk's end";
        out.chunks.resize(pick(out.chunks.size()));
    }
    ReplaceCache(CachePath(), out.Join());
  }

  // Two chunks of the image swapped. A cache of one carrier this small has
  // one chunk of image, so it is first sealed again under its key with the
  // image cut into small chunks, as a writer with a smaller chunk would;
  // then two of them are swapped without the key.
  void CacheReordered() {
    std::optional<Opened> last = LastCache();
    if (!last) return;
    std::vector<std::pair<uint8_t, std::string>> small;
    for (const auto& [flag, text] : last->plain) {
      if ((flag & kImageFlag) == 0) {
        small.emplace_back(flag & ~kLastFlag, text);
        continue;
      }
      for (size_t at = 0; at < text.size();) {
        size_t n = std::min(text.size() - at, 1 + pick(200));
        small.emplace_back(kImageFlag, text.substr(at, n));
        at += n;
      }
    }
    if (small.empty()) return;
    small.back().first |= kLastFlag;
    std::optional<CacheFile> resealed = CacheFile::Parse(sealer_->Seal(last->file.header, small));
    ASSERT_TRUE(resealed);
    std::vector<size_t> image;
    for (size_t i = 0; i < small.size(); ++i) {
      if (small[i].first == kImageFlag) image.push_back(i);
    }
    if (image.size() < 2) return;
    size_t a = image[pick(image.size())], b = image[pick(image.size())];
    if (a == b) return;
    std::swap(resealed->chunks[a], resealed->chunks[b]);
    what_ = "image chunks " + std::to_string(a) + " and " + std::to_string(b) + " of " +
            std::to_string(small.size()) + " swapped";
    ReplaceCache(CachePath(), resealed->Join());
  }

  struct Request {
    bool sealed = false;
    std::vector<std::string> extra;
  };

  Ran Run(bool warm, const Request& q) {
    std::string out = dir_.Path("out");
    fs::remove(out);
    std::string peer = HexEncode(q.sealed ? l_.alice.public_key() : l_.bob.public_key());
    std::vector<std::string> args = {"bundle", "--carrier", owner(), "--peer", peer, "--out", out};
    args.insert(args.end(), q.extra.begin(), q.extra.end());
    std::vector<std::string> env = {"VESK_PASSPHRASE=" + kPass};
    env.push_back(warm ? "XDG_CACHE_HOME=" + dir_.Path("cache") : "VESK_NO_CACHE=1");
    Ran r{testrun::Courier(args, env, kRunLimit), ""};
    if (fs::exists(out) && q.sealed) {
      // Sealing is randomised: the records once opened are what must agree.
      std::string opened = dir_.Path("opened");
      fs::remove(opened);
      testrun::Outcome o =
          testrun::Courier({"open", "--dir", dir_.Path("reader"), "--in", out, "--out", opened},
                           {"VESK_PASSPHRASE=" + kPass}, kRunLimit);
      r.file = "open: " + std::to_string(o.status) + " " + o.err + "\n" + ReadFile(opened);
      fs::remove(opened);
    } else if (fs::exists(out)) {
      r.file = ReadFile(out);
    }
    fs::remove(out);
    return r;
  }

  bool Compare(const std::string& kind, Tally& tally) {
    if (!no_settle_ && pick(2)) LetFilesSettle(owner());
    no_settle_ = false;
    Request q;
    q.sealed = pick(3) == 0;
    if (pick(3) == 0) {
      q.extra = {"--after", l_.events[pick(l_.events.size())].id.String()};
    }
    if (pick(4) == 0) q.extra.insert(q.extra.end(), {"--scope", "notes"});
    if (pick(4) == 0) q.extra.push_back("--with-ancestry");
    Ran warm = Run(true, q);
    Ran cold = Run(false, q);
    if (!symlink_target_.empty()) {
      std::error_code ec;
      if (fs::is_regular_file(symlink_target_, ec) && symlink_target_ != "/dev/zero") {
        EXPECT_EQ(ReadFile(symlink_target_), target_bytes_)
            << "seed " << seed_ << ": the cache was written through a symlink";
      }
      symlink_target_.clear();
    }
    bool same = warm.o.status == cold.o.status && warm.o.out == cold.o.out &&
                warm.o.err == cold.o.err && warm.file == cold.file && !warm.o.timed_out &&
                !cold.o.timed_out;
    tally.hung += warm.o.timed_out || cold.o.timed_out;
    if (!same) {
      std::ostringstream args;
      for (const std::string& a : q.extra) args << " " << a;
      ADD_FAILURE() << "seed " << seed_ << ", round " << round_ << ", step " << step_ << ": "
                    << kind << ": " << Printable(what_)
                    << "\n  request: " << (q.sealed ? "sealed to alice" : "bob, in the clear")
                    << args.str() << "\n  warm: " << Describe(warm)
                    << "\n  cold: " << Describe(cold)
                    << (warm.file != cold.file ? "\n  the outputs differ" : "");
    }
    return same;
  }

  uint64_t seed_;
  std::mt19937_64 rng_;
  testrun::TempDir& dir_;
  std::string skip_;
  int round_ = 0, step_ = 0;
  int serial_ = 0;
  sample::Ledger l_;
  std::optional<carrierkit::Writer> writer_;
  std::optional<CacheSealer> sealer_;
  std::string other_cache_;
  std::vector<std::string> earlier_caches_;  // the last is the newest
  std::vector<std::function<void()>> undo_;
  std::string what_;
  bool no_settle_ = false;
  std::string symlink_target_, target_bytes_;
  std::map<std::string, Tally> tally_;
};

uint64_t SettingOr(const char* name, uint64_t otherwise) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : otherwise;
}

TEST(Adversary, WarmEqualsColdWhateverIsDoneToTheFiles) {
  const uint64_t seed = SettingOr("VESK_ADVERSARY_SEED", std::random_device{}());
  const uint64_t seconds = SettingOr("VESK_ADVERSARY_SECONDS", 30);
  SCOPED_TRACE("VESK_ADVERSARY_SEED=" + std::to_string(seed));
  testrun::TempDir dir(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  const char* skip = std::getenv("VESK_ADVERSARY_SKIP");
  Adversary a(seed, dir, skip ? skip : "");
  const Clock::time_point start = Clock::now();
  const auto budget = std::chrono::seconds(seconds);
  int rounds = 0, failures = 0;
  // A round ends at its first difference, as the carrier may stay broken.
  while (Clock::now() - start < budget && failures < 20) {
    a.NewRound();
    if (testing::Test::HasFatalFailure()) return;
    ++rounds;
    for (int step = 0; step < 25 && Clock::now() - start < budget; ++step) {
      if (!a.Step()) {
        ++failures;
        break;
      }
      if (testing::Test::HasFatalFailure()) return;
    }
  }
  std::ostringstream table;
  table << "seed " << seed << ", " << rounds << " carriers, "
        << std::chrono::duration<double>(Clock::now() - start).count() << " s\n";
  table << "step kind | tried | undone | differed | hung | seconds\n";
  for (const auto& [kind, t] : a.tally()) {
    table << kind << " | " << t.tried << " | " << t.undone << " | " << t.differed << " | " << t.hung
          << " | " << t.seconds << "\n";
  }
  std::cout << table.str();
  if (const char* path = std::getenv("VESK_ADVERSARY_RECORD"); path && *path) {
    WriteFile(path, table.str());
  }
}

}  // namespace
}  // namespace vesk::cmd
