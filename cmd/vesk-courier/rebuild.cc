#include "cmd/vesk-courier/rebuild.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <vector>

#include "carrier/cache.h"
#include "carrier/fs.h"
#include "cmd/vesk-courier/object_bodies.h"
#include "ledger/image.h"
#include "platform/background.h"
#include "platform/ordered_pool.h"
#include "platform/secret.h"

namespace vesk::cmd {

namespace {

// How many batches each worker may have in flight, and how many objects a
// batch holds: an object the cache vouches for costs little more than
// handing it between threads, so they go in batches.
constexpr size_t kWindowPerWorker = 4;
constexpr size_t kBatch = 64;

// One object file on its way into the ledger: read, opened, checked to sit
// in its own place and parsed on a worker, then taken in name order.
struct Object {
  size_t index = 0;
  carrier::FileID file;  // of the file read, when asked for
  frame::ID id;
  platform::PlainBuffer frame;
  std::optional<event::Signed> event;
  Error err;
};

struct Batch {
  std::vector<Object> objects = std::vector<Object>(kBatch);
  size_t size = 0;
};

// The object files, in name order, and each one's FileID when they were
// identified as they were listed (else none).
struct Listing {
  std::vector<std::string> names;
  std::vector<carrier::FileID> files;
};

// One part of the objects directory, listed and identified on a worker.
struct Part {
  std::string path;
  std::vector<std::string> names;
  std::vector<carrier::FileID> files;
  Error err;
};

// Lists the carrier's objects part by part on every worker, each file
// identified right after its directory is read. The first fault in name
// order is the one a listing of the whole meets first.
Result<Listing> listAndIdentify(const carrier::Carrier& owner, unsigned workers) {
  const std::vector<std::string> parts = owner.ObjectParts();
  platform::OrderedPool<Part> pool(workers, 2 * workers);
  Result<std::vector<carrier::ObjectReader>> made = owner.Objects(pool.workers());
  if (!made) return std::unexpected(made.error());
  std::vector<carrier::ObjectReader>& readers = *made;
  Listing out;
  size_t next = 0;
  Error err = pool.Run(
      [&](Part& p) -> Result<bool> {
        if (next == parts.size()) return false;
        p.path = parts[next++];
        return true;
      },
      [&](unsigned w, Part& p) {
        Result<std::vector<std::string>> names = readers[w].List(p.path);
        p.err = names ? Error() : names.error();
        p.names = names ? std::move(*names) : std::vector<std::string>();
        p.files.resize(p.names.size());
        readers[w].Identify(p.names, p.files);
      },
      [&](Part& p) -> Error {
        if (p.err) return p.err;
        out.names.insert(out.names.end(), std::make_move_iterator(p.names.begin()),
                         std::make_move_iterator(p.names.end()));
        out.files.insert(out.files.end(), p.files.begin(), p.files.end());
        return {};
      });
  if (err) return std::unexpected(err);
  if (!std::ranges::is_sorted(out.names)) {
    std::vector<size_t> at(out.names.size());
    std::iota(at.begin(), at.end(), 0);
    std::ranges::sort(at, {}, [&](size_t i) -> const std::string& { return out.names[i]; });
    Listing sorted;
    for (size_t i : at) {
      sorted.names.push_back(std::move(out.names[i]));
      sorted.files.push_back(out.files[i]);
    }
    out = std::move(sorted);
  }
  return out;
}

// The entry of the object at name, when its FileID may be trusted next time.
std::optional<carrier::CacheEntry> entryFor(const std::string& name, const carrier::FileID& file,
                                            int64_t since, uint32_t handle) {
  std::optional<carrier::ObjectKey> key = carrier::NameKey(name);
  if (!key || !carrier::Settled(file, since)) return std::nullopt;
  return carrier::CacheEntry{*key, file, handle};
}

// What readAll reads of a listing, and how.
struct ReadPlan {
  // The indices in the listing of the objects to read, in name order; all of
  // them when none.
  std::optional<std::span<const size_t>> only;
  // Each file read is identified as it is opened, for the cache.
  bool identify = false;
  // Objects counted as read before these, in the progress shown.
  size_t done = 0;
};

// Reads the objects of the listing that plan names, in name order, through a
// pool; take gets them back in order and answers false to stop early.
template <typename Take>
Error readAll(const carrier::Carrier& owner, const Listing& listing, const ReadPlan& plan,
              Take take, unsigned workers, Progress& progress) {
  const std::vector<std::string>& names = listing.names;
  const size_t count = plan.only ? plan.only->size() : names.size();
  platform::OrderedPool<Batch> pool(workers, kWindowPerWorker * workers);
  Result<std::vector<carrier::ObjectReader>> made = owner.Objects(pool.workers());
  if (!made) return made.error();
  std::vector<carrier::ObjectReader>& readers = *made;
  auto make = [&](unsigned w, Object& o) {
    o.event.reset();
    o.err = readers[w].Read(names[o.index], o.id, *o.frame, plan.identify ? &o.file : nullptr);
    if (o.err) return;
    Result<event::Signed> e = event::Parse(*o.frame, o.id);
    if (!e) {
      o.err = e.error();
      return;
    }
    o.event = std::move(*e);
  };
  size_t next = 0;
  size_t done = plan.done;
  bool going = true;
  return pool.Run(
      [&](Batch& b) -> Result<bool> {
        b.size = going ? std::min(kBatch, count - next) : 0;
        for (size_t i = 0; i < b.size; ++i, ++next) {
          b.objects[i].index = plan.only ? (*plan.only)[next] : next;
        }
        return b.size > 0;
      },
      [&](unsigned w, Batch& b) {
        for (size_t i = 0; i < b.size; ++i) make(w, b.objects[i]);
      },
      [&](Batch& b) -> Error {
        for (size_t i = 0; i < b.size && going; ++i) {
          Object& o = b.objects[i];
          if (o.err) return o.err;
          progress.Show("objects read", ++done, names.size());
          Result<bool> more = take(o);
          if (!more) return more.error();
          going = *more;
        }
        return {};
      });
}

// A warm run: the last run's cache, its entries read in step with the
// objects listed. The ledger it saved is restored, every object it saw that
// has not changed since is claimed in it by its entry alone, and the objects
// read are put back or kept to be admitted on top. Then a new cache, when
// what the carrier holds changed.
class WarmRun {
 public:
  // The cache of keys in dir; none when there is none of this format and
  // build. keys must outlive this.
  static std::optional<WarmRun> Open(const carrier::Carrier& owner, const carrier::CacheKeys& keys,
                                     const std::string& dir, int64_t since) {
    std::optional<carrier::CacheReader> old =
        carrier::CacheReader::Open(dir + "/" + keys.file, keys);
    if (!old) return std::nullopt;
    return WarmRun(keys, dir, since, owner.Anchor(), std::move(*old));
  }

  // Restores the cache's image: false when there is none that serves. The
  // costly part, which needs nothing of the listing.
  [[nodiscard]] bool Load() {
    std::optional<carrier::CacheImage> image = old_.Image(keys_);
    if (!image) return false;
    auto chunks = std::make_shared<carrier::CacheImage>(std::move(*image));
    ledger::ImageIn in(chunks->size(), [chunks](ByteView& piece) { return chunks->Next(piece); });
    restore_ = ledger::Restore::From(in);
    if (!restore_ || restore_->Genesis() != genesis_) return false;
    more_ = old_.Next(entry_);
    return true;
  }

  // The ledger of the listed objects, from the image and the objects read;
  // none when the image cannot serve, and the first fault in name order of
  // those read.
  Result<std::optional<ledger::Ledger>> Run(const carrier::Carrier& owner,
                                            const Listing& listing, unsigned workers,
                                            Progress& progress) {
    std::vector<size_t> unread;
    if (!claim(listing, unread, progress)) return std::nullopt;
    bool serves = true;
    Error err = readAll(
        owner, listing, {.only = unread, .identify = true, .done = claimed_},
        [&](Object& o) -> Result<bool> { return serves = take(o); }, workers, progress);
    if (err) return std::unexpected(err);
    if (!serves) return std::nullopt;
    std::optional<ledger::Ledger> l =
        restored(std::make_shared<ObjectBodies>(owner, std::move(places_), workers));
    if (l) commit(listing.names, *l);
    return l;
  }

 private:
  WarmRun(const carrier::CacheKeys& keys, const std::string& dir, int64_t since,
          const frame::ID& genesis, carrier::CacheReader old)
      : keys_(keys), dir_(dir), since_(since), genesis_(genesis), old_(std::move(old)) {}

  // Claims, in name order, the event of every object whose file is as its
  // entry saw it, by the entry alone, and lists the others, to be read.
  // False when the image cannot serve: an object gone, or an entry it does
  // not account for.
  [[nodiscard]] bool claim(const Listing& listing, std::vector<size_t>& unread,
                           Progress& progress) {
    places_.reserve(listing.names.size());
    for (size_t i = 0; i < listing.names.size(); ++i) {
      std::optional<carrier::ObjectKey> key = carrier::NameKey(listing.names[i]);
      // A name of another form is never a place: only an object in its own
      // place is claimed or read.
      places_.push_back(key.value_or(carrier::ObjectKey{}));
      if (key && more_ && entry_.key < *key) return false;
      if (key && more_ && entry_.key == *key) {
        const bool same = entry_.id == listing.files[i];
        const uint32_t handle = entry_.handle;
        more_ = old_.Next(entry_);
        if (same) {
          if (!restore_->Claim(handle, static_cast<uint32_t>(i))) return false;
          progress.Show("objects read", ++claimed_, listing.names.size());
          continue;
        }
      }
      unread.push_back(i);
    }
    return true;
  }

  // Puts back what was read of an object the image holds, or keeps it to be
  // admitted on top. False when the image cannot serve.
  [[nodiscard]] bool take(Object& o) {
    fresh_.push_back({o.index, o.file, o.id});
    if (restore_->Holds(o.id)) return restore_->Put(std::move(*o.event));
    added_.push_back(std::move(*o.event));
    return true;
  }

  // Once every object was taken: the image's ledger, its bodies in source,
  // with the new events added; none when the image cannot serve.
  std::optional<ledger::Ledger> restored(std::shared_ptr<ledger::BodySource> source) {
    if (more_ || !old_.Complete()) return std::nullopt;
    std::optional<ledger::Ledger> l = std::move(*restore_).Finish(std::move(source));
    restore_.reset();
    if (!l) return std::nullopt;
    for (event::Signed& e : added_) {
      if (!l->Add(std::move(e))) return std::nullopt;
    }
    added_.clear();
    return l;
  }

  // Writes a new cache when an object was read: the old entries, but for
  // those of the objects read, which take their place in name order.
  void commit(const std::vector<std::string>& names, const ledger::Ledger& l) {
    if (fresh_.empty()) return;
    std::optional<carrier::CacheWriter> w = carrier::CacheWriter::Create(dir_, keys_);
    std::optional<carrier::CacheReader> again = old_.Again(keys_);
    if (!w || !again) return;
    carrier::CacheEntry e;
    bool more = again->Next(e);
    for (const Fresh& f : fresh_) {
      const std::string& name = names[f.index];
      std::optional<carrier::ObjectKey> key = carrier::NameKey(name);
      for (; more && key && e.key < *key; more = again->Next(e)) w->Add(e);
      if (more && key && e.key == *key) more = again->Next(e);
      if (auto entry = entryFor(name, f.file, since_, l.Handle(f.id))) w->Add(*entry);
    }
    for (; more; more = again->Next(e)) w->Add(e);
    if (!again->Complete()) return;
    ledger::SaveImage(l, [&](ByteView piece) { w->AddImage(piece); });
    w->Commit();
  }

  struct Fresh {
    size_t index;
    carrier::FileID file;
    frame::ID id;
  };

  const carrier::CacheKeys& keys_;
  std::string dir_;
  int64_t since_;  // the file clock before any FileID is taken: later times are not kept
  frame::ID genesis_;
  carrier::CacheReader old_;
  carrier::CacheEntry entry_;
  bool more_ = false;  // entry_ holds the old cache's next entry
  size_t claimed_ = 0;
  std::vector<carrier::ObjectKey> places_;  // the key of each listed name, by its index
  std::optional<ledger::Restore> restore_;
  std::vector<Fresh> fresh_;          // the objects read, in name order
  std::vector<event::Signed> added_;  // the new ones' events, in name order
};

// A new cache, written as a cold run admits every object in name order.
class Recording {
 public:
  Recording(const carrier::CacheKeys& keys, const std::string& dir, int64_t since)
      : keys_(keys), dir_(dir), since_(since) {}

  // Adds the entry of an object admitted under handle.
  void Keep(const std::string& name, const carrier::FileID& file, uint32_t handle) {
    if (!open()) return;
    if (std::optional<carrier::CacheEntry> e = entryFor(name, file, since_, handle)) w_->Add(*e);
  }

  // Puts the cache in place with the image of l, which every object is in.
  void Commit(const ledger::Ledger& l) {
    if (!open()) return;
    ledger::SaveImage(l, [this](ByteView piece) { w_->AddImage(piece); });
    w_->Commit();
  }

 private:
  // Whether the writer is there, made at the first call.
  bool open() {
    if (!w_ && !failed_) {
      w_ = carrier::CacheWriter::Create(dir_, keys_);
      failed_ = !w_;
    }
    return w_.has_value();
  }

  const carrier::CacheKeys& keys_;
  std::string dir_;
  int64_t since_;
  std::optional<carrier::CacheWriter> w_;
  bool failed_ = false;
};

// A cold run: from the genesis, every object read and verified, and a new
// cache recorded when there are keys for one.
Result<ledger::Ledger> rebuildCold(const carrier::Carrier& owner, ledger::Ledger l,
                                   const Listing& listing,
                                   const std::optional<carrier::CacheKeys>& keys,
                                   const std::string& cache_dir, int64_t since, unsigned workers,
                                   Progress& progress) {
  std::optional<Recording> recording;
  if (keys) recording.emplace(*keys, cache_dir, since);
  Error err = readAll(
      owner, listing, {.only = std::nullopt, .identify = recording.has_value(), .done = 0},
      [&](Object& o) -> Result<bool> {
        Result<ledger::State> state = l.Add(std::move(*o.event));
        if (!state) return std::unexpected(state.error());
        if (recording) recording->Keep(listing.names[o.index], o.file, l.Handle(o.id));
        return true;
      },
      workers, progress);
  if (err) return std::unexpected(err);
  if (recording) recording->Commit(l);
  return l;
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
                               CacheUse use, unsigned workers, Progress& progress) {
  Result<Bytes> genesis = owner.Get(owner.Anchor());
  if (!genesis) return std::unexpected(genesis.error());
  Result<ledger::Ledger> l = ledger::Ledger::New(*genesis);
  if (!l) return l;
  // The clock is read before any FileID is taken.
  const int64_t since = carrier::FileClock();
  std::optional<carrier::CacheKeys> keys;
  if (!cache_dir.empty()) keys = carrier::CacheKeysOf(owner);
  std::optional<WarmRun> warm = keys && use == CacheUse::kRestore
                                    ? WarmRun::Open(owner, *keys, cache_dir, since)
                                    : std::nullopt;

  // With a cache of the last run, its image is restored while the carrier
  // is listed, and each file is identified as soon as its directory is read.
  Listing listing;
  {
    bool loaded = false;
    platform::Background load([&] { loaded = warm && warm->Load(); }, workers > 1);
    Result<Listing> listed = [&]() -> Result<Listing> {
      if (warm) return listAndIdentify(owner, workers);
      Result<std::vector<std::string>> all = owner.ObjectNames();
      if (!all) return std::unexpected(all.error());
      return Listing{std::move(*all), {}};
    }();
    load.Wait();
    if (!listed) return std::unexpected(listed.error());
    listing = std::move(*listed);
    if (!loaded) warm.reset();
  }
  // The listing goes with this call: the bodies a warm run left in their
  // files are read later, when memory is at its peak, by their names' keys.
  if (warm) {
    Result<std::optional<ledger::Ledger>> restored = warm->Run(owner, listing, workers, progress);
    if (!restored) return std::unexpected(restored.error());
    if (*restored) return std::move(**restored);
    warm.reset();
  }
  return rebuildCold(owner, std::move(*l), listing, keys, cache_dir, since, workers, progress);
}

}  // namespace vesk::cmd
