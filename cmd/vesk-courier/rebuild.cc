#include "cmd/vesk-courier/rebuild.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "carrier/cache.h"
#include "ledger/image.h"
#include "platform/arena.h"
#include "platform/background.h"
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
  std::optional<uint64_t> key;  // of its name, for the cache
  carrier::FileID file;         // taken on the worker, before the frame is trusted or read
  carrier::FileID cached;       // the FileID of the cache's entry for its name, when it has one
  bool skipped = false;         // the cache had entries, just before this one's, for objects gone
  bool hit = false;             // the frame is the entry's, proved to be this file's
  frame::ID id;
  Bytes frame;
  std::optional<event::Signed> event;
  Error err;

  // Whether the cache does not hold exactly what went before and this.
  bool differs() const { return skipped || !hit; }
};

struct Batch {
  std::vector<Object> objects = std::vector<Object>(kBatch);
  std::vector<carrier::FileID> files = std::vector<carrier::FileID>(kBatch);  // taken together
  size_t size = 0;
};

// The cache of one run: the entries of the last one, read in step with the
// listing, and a new cache, written from the first object where they part.
// Restoring, the run puts the event of every object the last one saw, and
// that has not changed since, back into the last one's image of its ledger,
// and admits only the new ones on top.
class Cache {
 public:
  // A cache of the owner's in dir, or none when dir is "". Restoring means
  // Load restores the last run's image, when there is one.
  Cache(const carrier::Carrier& owner, const std::string& dir,
        const std::vector<std::string>& names, int64_t since, bool restore)
      : dir_(dir),
        names_(names),
        since_(since),
        genesis_(owner.Anchor()),
        restore_wanted_(restore) {
    if (!dir.empty()) keys_ = carrier::CacheKeysOf(owner);
  }

  // Opens the last run's cache and restores its image, when wanted: the
  // costly part, which needs nothing of the listing.
  void Load() {
    if (!on()) return;
    old_ = carrier::CacheReader::Open(dir_ + "/" + keys_->file, keys_->seal.view());
    if (old_ && restore_wanted_) {
      if (std::optional<carrier::CacheReader::ImageChunks> image = old_->Image()) {
        ledger::ImageIn in(image->size, std::move(image->next));
        restore_ = ledger::Restore::From(in);
        if (restore_ && restore_->Genesis() != genesis_) restore_.reset();
      }
    }
    more_ = old_ && old_->Next(entry_);
  }

  bool on() const { return keys_.has_value(); }
  bool restoring() const { return restore_.has_value(); }

  // Fills o's frame from the cache, and o.cached, when it holds an entry
  // for the object at index. The entry serves only if the file's FileID
  // turns out to be the entry's.
  void Fill(Object& o) {
    o.cached = {};
    o.skipped = false;
    o.key = carrier::NameKey(names_[o.index]);
    if (!more_ || !o.key) return;
    while (more_ && entry_.key < *o.key) {
      o.skipped = true;
      more_ = old_->Next(entry_);
    }
    if (!more_ || entry_.key != *o.key) return;
    o.frame.assign(entry_.frame.begin(), entry_.frame.end());
    o.cached = entry_.id;
    more_ = old_->Next(entry_);
  }

  // Restoring: puts o's event back into the image, or keeps it for later
  // when o is new. False when the image cannot serve: an object changed or
  // gone, or one it does not account for.
  bool Restore(Object& o) {
    if (o.skipped) return false;
    if (o.hit) return restore_->Put(std::move(*o.event));
    if (o.cached.known()) return false;
    added_.push_back(std::move(*o.event));
    return true;
  }

  // Restoring, once every object was put back or kept: the image's ledger
  // with the new events added; none when the image cannot serve.
  std::optional<ledger::Ledger> Restored() {
    if (more_ || !old_->Complete()) return std::nullopt;
    std::optional<ledger::Ledger> l = std::move(*restore_).Finish();
    restore_.reset();
    if (!l) return std::nullopt;
    for (event::Signed& e : added_) {
      if (!l->Add(std::move(e))) return std::nullopt;
    }
    added_.clear();
    restored_ = true;
    return l;
  }

  // Keeps o, admitted, for the new cache, which starts at the first object
  // where the caches part: the entries of the objects before it are copied
  // from the old cache, as they were all taken from it in order.
  void Keep(const Object& o) {
    if (!on()) return;
    if (o.differs() && !new_ && !failed_) start(o.index);
    if (!new_) return;
    if (!o.key || !carrier::Settled(o.file, since_) || !new_->Add(*o.key, o.file, o.frame)) {
      whole_ = false;
    }
  }

  // Puts the new cache in place once every object was admitted into l,
  // with the image of l when every object has its entry. The old one stays
  // when it held exactly the objects listed and its image served.
  void Commit(const ledger::Ledger& l) {
    if (!on()) return;
    bool stale = !old_ || more_ || !old_->Complete() || !restored_;
    if (!new_ && !failed_ && stale) start(names_.size());
    if (!new_) return;
    if (whole_) ledger::SaveImage(l, [this](ByteView piece) { new_->AddImage(piece); });
    new_->Commit();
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
  frame::ID genesis_;
  bool restore_wanted_;
  std::optional<carrier::CacheKeys> keys_;
  std::optional<carrier::CacheReader> old_;
  carrier::CacheEntry entry_;
  bool more_ = false;  // entry_ holds the old cache's next entry
  std::optional<ledger::Restore> restore_;
  std::vector<event::Signed> added_;  // restoring: the new objects' events, in name order
  bool restored_ = false;             // the old cache's image served
  std::optional<carrier::CacheWriter> new_;
  bool failed_ = false;
  bool whole_ = true;  // every object has its entry in the new cache
};

// Reads every object, in name order, into l, or, with no l, back into the
// cache's image. False, with no error, when the image turns out not to serve.
Result<bool> readAll(const carrier::Carrier& owner, const std::vector<std::string>& names,
                     Cache& cache, ledger::Ledger* l, unsigned workers, Progress& progress) {
  platform::OrderedPool<Batch> pool(workers, kWindowPerWorker * workers);
  std::vector<carrier::ObjectReader> readers;
  // The frames that the cache vouches for, kept in blocks of each worker's.
  std::vector<platform::Arena> arenas(pool.workers());
  for (unsigned w = 0; w < pool.workers(); ++w) {
    Result<carrier::ObjectReader> r = owner.Objects();
    if (!r) return std::unexpected(r.error());
    readers.push_back(std::move(*r));
  }
  // The frame of one object, on worker w.
  auto make = [&](unsigned w, Object& o) {
    o.event.reset();
    o.err = {};
    o.hit = false;
    const std::string& name = names[o.index];
    // The cache vouches for the bytes it took from this very file; they
    // must still name it.
    if (o.cached.known() && o.cached == o.file && readers[w].Names(name, o.frame, o.id)) {
      Result<event::Signed> e = event::Reparse(arenas[w].Copy(o.frame), o.frame.size(), o.id);
      if (e) {
        o.event = std::move(*e);
        o.hit = true;
        return;
      }
    }
    o.err = readers[w].Read(name, o.id, o.frame, cache.on() ? &o.file : nullptr);
    if (o.err) return;
    Result<event::Signed> e = event::Parse(o.frame, o.id);
    if (!e) {
      o.err = e.error();
      return;
    }
    o.event = std::move(*e);
  };
  size_t next = 0, read = 0;
  bool serves = true;
  Error err = pool.Run(
      [&](Batch& b) -> Result<bool> {
        b.size = serves ? std::min(kBatch, names.size() - next) : 0;
        for (size_t i = 0; i < b.size; ++i) {
          b.objects[i].index = next++;
          cache.Fill(b.objects[i]);
        }
        return b.size > 0;
      },
      [&](unsigned w, Batch& b) {
        // Files with an entry are identified together, before any is
        // trusted; a file that is read is identified as it is opened.
        std::span<Object> batch(b.objects.data(), b.size);
        bool cached = std::ranges::any_of(batch, [](const Object& o) { return o.cached.known(); });
        if (cached) {
          readers[w].Identify(std::span(names).subspan(batch[0].index, b.size),
                              std::span(b.files).first(b.size));
        }
        for (size_t i = 0; i < b.size; ++i) {
          b.objects[i].file = cached ? b.files[i] : carrier::FileID{};
          make(w, b.objects[i]);
        }
      },
      [&](Batch& b) -> Error {
        for (size_t i = 0; i < b.size && serves; ++i) {
          Object& o = b.objects[i];
          if (o.err) return o.err;
          progress.Show("objects read", ++read, names.size());
          cache.Keep(o);
          if (!l) {
            serves = cache.Restore(o);
            continue;
          }
          Result<ledger::State> state = l->Add(std::move(*o.event));
          if (!state) return state.error();
        }
        return {};
      });
  if (err) return std::unexpected(err);
  return serves;
}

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
  const int64_t since = carrier::FileClock();
  std::vector<std::string> names;

  // From the last run's image when there is one, read while the carrier is
  // listed; from the genesis when there is none, or when it turns out not
  // to serve.
  std::optional<Cache> cache(std::in_place, owner, cache_dir, names, since, true);
  {
    platform::Background load([&] { cache->Load(); }, workers > 1);
    Result<std::vector<std::string>> listed = owner.ObjectNames();
    load.Wait();
    if (!listed) return std::unexpected(listed.error());
    names = std::move(*listed);
  }
  if (cache->restoring()) {
    Result<bool> serves = readAll(owner, names, *cache, nullptr, workers, progress);
    if (!serves) return std::unexpected(serves.error());
    std::optional<ledger::Ledger> restored;
    if (*serves) restored = cache->Restored();
    if (restored) {
      cache->Commit(*restored);
      return std::move(*restored);
    }
    cache.emplace(owner, cache_dir, names, since, false);
    cache->Load();
  }
  Result<bool> done = readAll(owner, names, *cache, &*l, workers, progress);
  if (!done) return std::unexpected(done.error());
  cache->Commit(*l);
  return l;
}

}  // namespace vesk::cmd
