#include "cmd/vesk-courier/rebuild.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "carrier/cache.h"
#include "platform/ordered_pool.h"

namespace vesk::cmd {

namespace {

// How many batches each worker may have in flight, and how many objects a
// batch holds: a frame from the cache costs little more than handing it
// between threads, so they go in batches.
constexpr size_t kWindowPerWorker = 4;
constexpr size_t kBatch = 64;

// One object file on its way into the ledger: its frame taken from the cache
// or read and opened, checked to sit in its own place and parsed on a
// worker, then admitted in name order.
struct Object {
  size_t index = 0;
  carrier::FileID file;    // taken on the worker, before the frame is trusted or read
  carrier::FileID cached;  // the FileID of the cache's entry, when it has one
  bool differs = false;    // the cache does not hold exactly what went before and this
  frame::ID id;
  Bytes frame;
  std::optional<event::Signed> event;
  Error err;
};

struct Batch {
  std::vector<Object> objects = std::vector<Object>(kBatch);
  size_t size = 0;
};

// The cache of one run: the entries of the last one, read in step with the
// listing, and a new cache, written from the first object where they part.
class Cache {
 public:
  Cache(const carrier::Carrier& owner, const std::string& dir,
        const std::vector<std::string>& names)
      : dir_(dir), names_(names), since_(carrier::FileClock()) {
    if (dir.empty()) return;
    keys_ = carrier::CacheKeysOf(owner);
    if (!keys_) return;
    old_ = carrier::CacheReader::Open(dir + "/" + keys_->file, keys_->seal.view());
    more_ = old_ && old_->Next(entry_);
  }
  bool on() const { return keys_.has_value(); }

  // Fills o's frame from the cache, and o.cached, when it holds an entry
  // for the object at index; marks o when the caches part there. The
  // entry serves only if the file's FileID turns out to be the entry's.
  void Fill(Object& o) {
    o.cached = {};
    o.differs = on();
    std::optional<uint64_t> key = carrier::NameKey(names_[o.index]);
    if (!more_ || !key) return;
    bool skipped = false;
    while (more_ && entry_.key < *key) {
      skipped = true;
      more_ = old_->Next(entry_);
    }
    if (!more_ || entry_.key != *key) return;
    o.frame.assign(entry_.frame.begin(), entry_.frame.end());
    o.cached = entry_.id;
    o.differs = skipped;
    more_ = old_->Next(entry_);
  }

  // Keeps o, admitted, for the new cache, which starts at the first object
  // where the caches part: the entries of the objects before it are copied
  // from the old cache, as they were all taken from it in order.
  void Keep(const Object& o) {
    if (!on()) return;
    if (o.differs && !new_ && !failed_) start(o.index);
    if (!new_) return;
    std::optional<uint64_t> key = carrier::NameKey(names_[o.index]);
    if (key && carrier::Settled(o.file, since_)) new_->Add(*key, o.file, o.frame);
  }

  // Puts the new cache in place once every object was admitted; the old one
  // stays when it held exactly the objects listed.
  void Commit() {
    if (!on()) return;
    if (!new_ && !failed_ && (!old_ || more_ || !old_->Complete())) start(names_.size());
    if (new_) new_->Commit();
  }

 private:
  void start(size_t copied) {
    new_ = carrier::CacheWriter::Create(dir_, keys_->file, keys_->seal.view());
    failed_ = !new_;
    if (!new_ || copied == 0) return;
    std::optional<carrier::CacheReader> again =
        old_ ? old_->Again(keys_->seal.view()) : std::nullopt;
    carrier::CacheEntry e;
    for (size_t i = 0; i < copied; ++i) {
      if (!again || !again->Next(e)) {
        new_.reset();
        failed_ = true;
        return;
      }
      new_->Add(e.key, e.id, e.frame);
    }
  }

  const std::string& dir_;
  const std::vector<std::string>& names_;
  int64_t since_;  // the file clock before any FileID is taken: later times are not kept
  std::optional<carrier::CacheKeys> keys_;
  std::optional<carrier::CacheReader> old_;
  carrier::CacheEntry entry_;
  bool more_ = false;  // entry_ holds the old cache's next entry
  std::optional<carrier::CacheWriter> new_;
  bool failed_ = false;
};

}  // namespace

std::string CacheDir() {
  const char* off = std::getenv("VESK_NO_CACHE");
  if (off && *off) return "";
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/vesk-courier";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache/vesk-courier";
  return "";
}

Result<ledger::Ledger> Rebuild(const carrier::Carrier& owner, const std::string& cache_dir,
                               unsigned workers, Progress& progress) {
  Result<Bytes> genesis = owner.Get(owner.Anchor());
  if (!genesis) return std::unexpected(genesis.error());
  Result<ledger::Ledger> l = ledger::Ledger::New(*genesis);
  if (!l) return l;
  // The clock is read before any FileID is taken.
  std::vector<std::string> names;
  Cache cache(owner, cache_dir, names);
  Result<std::vector<std::string>> listed = owner.ObjectNames();
  if (!listed) return std::unexpected(listed.error());
  names = std::move(*listed);

  platform::OrderedPool<Batch> pool(workers, kWindowPerWorker * workers);
  std::vector<carrier::ObjectReader> readers;
  for (unsigned w = 0; w < pool.workers(); ++w) {
    Result<carrier::ObjectReader> r = owner.Objects();
    if (!r) return std::unexpected(r.error());
    readers.push_back(std::move(*r));
  }
  // The frame of one object, on worker w.
  auto make = [&](unsigned w, Object& o) {
    o.event.reset();
    o.err = {};
    const std::string& name = names[o.index];
    if (cache.on()) o.file = readers[w].Identify(name);
    if (o.cached.known() && o.cached == o.file) {
      // The cache vouches for the bytes it took from this very file; they
      // must still name it.
      if (readers[w].Names(name, o.frame, o.id)) {
        Result<event::Signed> e = event::Reparse(o.frame, o.id);
        if (e) {
          o.event = std::move(*e);
          return;
        }
      }
    }
    if (o.cached.known()) o.differs = true;
    o.cached = {};
    o.err = readers[w].Read(name, o.id, o.frame);
    if (o.err) return;
    Result<event::Signed> e = event::Parse(o.frame, o.id);
    if (!e) {
      o.err = e.error();
      return;
    }
    o.event = std::move(*e);
  };
  size_t next = 0, read = 0;
  Error err = pool.Run(
      [&](Batch& b) -> Result<bool> {
        b.size = std::min(kBatch, names.size() - next);
        for (size_t i = 0; i < b.size; ++i) {
          b.objects[i].index = next++;
          cache.Fill(b.objects[i]);
        }
        return b.size > 0;
      },
      [&](unsigned w, Batch& b) {
        for (size_t i = 0; i < b.size; ++i) make(w, b.objects[i]);
      },
      [&](Batch& b) -> Error {
        for (size_t i = 0; i < b.size; ++i) {
          Object& o = b.objects[i];
          if (o.err) return o.err;
          progress.Show("objects read", ++read, names.size());
          cache.Keep(o);
          Result<ledger::State> state = l->Add(std::move(*o.event));
          if (!state) return state.error();
        }
        return {};
      });
  if (err) return std::unexpected(err);
  cache.Commit();
  return l;
}

}  // namespace vesk::cmd
