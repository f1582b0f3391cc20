// The object cache: what earlier runs proved of a carrier's objects, kept in
// one file between runs and sealed under a key of the carrier's own.
//
// An entry names an object file by its name's key (NameKey), the FileID that
// file had when a run read it, and the handle under which that run's ledger
// holds its event. While the file keeps that FileID, a later run may take it
// to hold that event without reading it; whoever reads it later checks that
// its bytes are the event's. Entries are in ascending order of name.
//
// File: a header (magic, format version, 16 random bytes), then chunks, each
// a flag byte, its sealed length (4 bytes, big-endian) and the AES-256-GCM
// sealing of its plaintext (nonce, ciphertext, tag) with the header, the
// chunk's number and its flag as associated data. Flag bit 0 marks the last
// chunk, bit 1 a chunk of the image: the entries' chunks come first, then
// those of the image, if there is one. The plaintext of the first chunk
// begins with the device of every entry (8 bytes); then come entries: name
// key, inode, mtime, ctime (8 bytes each), size and handle (4 bytes each).
// The image is opaque here: the caller's account of what the entries' files
// made.
//
// Every failure is silent, since the cache only ever saves work: a reader
// that meets one yields no more entries, a writer that meets one commits
// nothing and removes its temporary file.
#ifndef VESK_CARRIER_CACHE_H_
#define VESK_CARRIER_CACHE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "carrier/carrier.h"
#include "carrier/store.h"
#include "platform/aead.h"
#include "platform/fd.h"

namespace vesk::carrier {

// What a carrier's cache is sealed with, and the name of its file, derived
// from the master key: the name tells nothing of the carrier to one without
// the passphrase.
struct CacheKeys {
  platform::SecretBytes seal;
  std::string file;  // 32 hexadecimal digits
};
std::optional<CacheKeys> CacheKeysOf(const Carrier& c);

// The first 8 bytes of the hash in an object name, big-endian; none for a
// name that is not of the form objName gives.
std::optional<uint64_t> NameKey(std::string_view name);

// The file system's clock now, in nanoseconds since the epoch: the coarse
// clock that stamps files, so that a file changed after this moment gets a
// later time. 0 when it cannot be read.
int64_t FileClock();

// Whether an entry may be kept for a file whose FileID was taken after
// FileClock gave since: only when its times are older, as a change within
// the same tick could leave them as they were.
inline bool Settled(const FileID& id, int64_t since) {
  return id.known() && id.mtime < since && id.ctime < since;
}

struct CacheEntry {
  uint64_t key = 0;
  FileID id;
  uint32_t handle = 0;
};

class CacheReader {
 public:
  static constexpr size_t kHeaderSize = 18 + 4 + 16;

  // The cache at path under key; none when it does not open or its header is
  // not this format's.
  static std::optional<CacheReader> Open(const std::string& path, ByteView key);

  // Another reader of the same file, under the same key, from its first
  // entry: the file as it was opened, even if it has been replaced since.
  std::optional<CacheReader> Again(ByteView key) const;

  // The next entry; false at the end, and from the first fault on.
  bool Next(CacheEntry& e);
  // Whether Next has come to the end of the entries without a fault.
  bool Complete() const { return (last_ || ended_) && at_ == plain_.size() && !failed_; }

  // The image, apart from the entries: its size, and each of its chunks
  // opened in turn as next is called, until the last (false) or one that
  // fails (false too, early). None when the file has none, found by the
  // chunks' heads alone. next reads through this reader, which must outlive
  // it and stay where it is.
  struct ImageChunks {
    uint64_t size = 0;
    std::function<bool(ByteView&)> next;
  };
  std::optional<ImageChunks> Image() const;

 private:
  CacheReader(std::shared_ptr<platform::Fd> fd, platform::Aes256Gcm gcm, Bytes header)
      : fd_(std::move(fd)), gcm_(std::move(gcm)), header_(std::move(header)) {}
  // Opens the next chunk of entries into plain_; false on a fault, and at
  // the first chunk of the image, which ends the entries.
  bool nextChunk();
  // Reads the flag and sealed length of the chunk at offset.
  bool chunkHead(uint64_t offset, uint8_t& flag, uint32_t& len) const;
  // Opens the chunk with that head at offset as chunk number n into out.
  bool openChunk(uint64_t offset, uint64_t n, uint8_t flag, uint32_t len, Bytes& sealed,
                 Bytes& out) const;
  bool fail() {
    failed_ = true;
    return false;
  }

  std::shared_ptr<platform::Fd> fd_;
  platform::Aes256Gcm gcm_;
  Bytes header_;
  uint64_t offset_ = kHeaderSize;  // of the next chunk
  uint64_t chunk_ = 0;             // its number
  bool last_ = false;              // the chunk read was the last
  bool ended_ = false;             // the image's chunks come next
  bool failed_ = false;
  uint64_t dev_ = 0;
  Bytes sealed_, plain_;
  size_t at_ = 0;  // in plain_
};

class CacheWriter {
 public:
  // A cache to be put at dir/name, written to a temporary file beside it;
  // dir and its missing parents are made (0700). None on any failure. The
  // temporary file is locked while it is this writer's; those of name that
  // no one holds, left by runs that died, are removed first.
  static std::optional<CacheWriter> Create(const std::string& dir, const std::string& name,
                                           ByteView key);
  CacheWriter(CacheWriter&& o) noexcept { *this = std::move(o); }
  CacheWriter& operator=(CacheWriter&& o) noexcept;
  ~CacheWriter() { drop(); }

  // Adds an entry after those added before, which it must follow in name
  // order. One that cannot be checked by its FileID alone (unknown, another
  // device, a size of 4 GiB or more) is left out: false.
  bool Add(const CacheEntry& e);

  // Adds the next piece of the image, after every entry: none is added
  // after it.
  void AddImage(ByteView piece);

  // Seals what is left, syncs the file and renames it into place, replacing
  // the cache there. False, and nothing replaced, on any failure.
  bool Commit();

 private:
  CacheWriter(std::string tmp, std::string path, platform::Fd fd, platform::Fd lock,
              Result<platform::Aes256Gcm> gcm, Bytes header)
      : tmp_(std::move(tmp)),
        path_(std::move(path)),
        fd_(std::move(fd)),
        lock_(std::move(lock)),
        header_(std::move(header)) {
    if (gcm) gcm_ = std::move(*gcm);
  }
  // Seals and writes out plain as the next chunk; false once anything failed.
  bool seal(uint8_t flag, ByteView plain);
  bool fail() {
    failed_ = true;
    return false;
  }
  // Removes the temporary file unless it was renamed into place.
  void drop();

  std::string tmp_, path_;  // tmp_ is "" once it is no longer this writer's
  platform::Fd fd_;
  platform::Fd lock_;  // holds the lock on the temporary file until it is renamed or removed
  std::optional<platform::Aes256Gcm> gcm_;
  Bytes header_;
  uint64_t chunk_ = 0;
  std::optional<uint64_t> dev_;
  Bytes plain_;
  bool image_ = false;  // plain_ holds the image from here on
  bool failed_ = false;
};

}  // namespace vesk::carrier

#endif  // VESK_CARRIER_CACHE_H_
