// The object cache: what earlier runs proved of a carrier's objects, kept in
// one file between runs and sealed under a key of the carrier's own.
//
// An entry names an object file by its whole name's key (NameKey), the
// FileID that file had when a run read it, and the handle under which that
// run's ledger holds its event. While the file keeps that FileID, a later run
// may take it to hold that event without reading it; whoever reads it later
// checks that its bytes are the event's. Entries are in ascending order of
// name.
//
// File (integers little-endian): a header (magic, format version, the build
// identity of the program that wrote it, 16 random bytes), then chunks, each
// a flag byte, its sealed length (4 bytes) and the AES-256-GCM sealing of its
// plaintext (nonce, ciphertext, tag) with the header, the chunk's number (8
// bytes) and its flag as associated data. Flag bit 0 marks the last chunk,
// bit 1 a chunk of the image: the entries' chunks come first, then those of
// the image, if there is one. The plaintext of the first chunk begins with
// the device of every entry (8 bytes); then come entries: name key (16
// bytes), inode, mtime, ctime (8 bytes each), size and handle (4 bytes each).
// The image is opaque here: the caller's account of what the entries' files
// made. A file another build wrote is not this build's cache: the rules that
// admitted what it holds may have changed in between.
//
// Every failure is silent, since the cache only ever saves work: a reader
// that meets one yields no more entries, a writer that meets one commits
// nothing and removes its temporary file. The buffers that hold plaintext
// are wiped when dropped.
#ifndef VESK_CARRIER_CACHE_H_
#define VESK_CARRIER_CACHE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "carrier/carrier.h"
#include "carrier/keys.h"
#include "carrier/store.h"
#include "platform/aead.h"
#include "platform/fd.h"
#include "platform/secret.h"

namespace vesk::carrier {

// What a carrier's cache is sealed with, the name of its file, derived from
// the master key (the name tells nothing of the carrier to one without the
// passphrase), and the build whose caches this one reads and writes.
struct CacheKeys {
  platform::SecretBytes seal;
  std::string file;  // 32 hexadecimal digits
  Bytes build;       // kBuildSize bytes
};
// None when the keys cannot be derived or the running build has no identity.
std::optional<CacheKeys> CacheKeysOf(const Carrier& c);

struct CacheEntry {
  ObjectKey key{};
  FileID id;
  uint32_t handle = 0;
};

// Where a chunk lies in a cache file, and what its head says.
struct CacheChunk {
  uint64_t offset = 0;
  uint64_t n = 0;  // its number in the file
  uint8_t flag = 0;
  uint32_t len = 0;  // sealed
};

// The image kept after a cache's entries, its chunks opened one at a time,
// each into a buffer reused for the next. It reads through its own handle on
// the file.
class CacheImage {
 public:
  uint64_t size() const { return size_; }
  // The next piece, valid until the next call; false after the last, and
  // from the first that does not open on.
  bool Next(ByteView& piece);

 private:
  friend class CacheReader;
  CacheImage(std::shared_ptr<platform::Fd> fd, platform::Aes256Gcm gcm, Bytes header,
             std::vector<CacheChunk> chunks, uint64_t size)
      : fd_(std::move(fd)),
        gcm_(std::move(gcm)),
        header_(std::move(header)),
        chunks_(std::move(chunks)),
        size_(size) {}

  std::shared_ptr<platform::Fd> fd_;
  platform::Aes256Gcm gcm_;
  Bytes header_;
  std::vector<CacheChunk> chunks_;
  uint64_t size_;
  size_t next_ = 0;
  Bytes sealed_;
  platform::PlainBuffer plain_;
};

class CacheReader {
 public:
  static constexpr size_t kBuildSize = 32;
  static constexpr size_t kHeaderSize = 18 + 4 + kBuildSize + 16;

  // The cache at path under keys; none when there is no regular file there
  // that opens at once, or its header is not of this format and build.
  static std::optional<CacheReader> Open(const std::string& path, const CacheKeys& keys);

  // Another reader of the same file, under the same keys, from its first
  // entry: the file as it was opened, even if it has been replaced since.
  std::optional<CacheReader> Again(const CacheKeys& keys) const;

  // The next entry; false at the end, and from the first fault on.
  [[nodiscard]] bool Next(CacheEntry& e);
  // Whether Next has come to the end of the entries without a fault.
  bool Complete() const { return (last_ || ended_) && at_ == plain_->size() && !failed_; }

  // The image, found by the chunks' heads alone; none when the file has none.
  std::optional<CacheImage> Image(const CacheKeys& keys) const;

 private:
  CacheReader(std::shared_ptr<platform::Fd> fd, platform::Aes256Gcm gcm, Bytes header)
      : fd_(std::move(fd)), gcm_(std::move(gcm)), header_(std::move(header)) {}
  // Opens the next chunk of entries into plain_; false on a fault, and at
  // the first chunk of the image, which ends the entries.
  bool nextChunk();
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
  Bytes sealed_;
  platform::PlainBuffer plain_;
  size_t at_ = 0;  // in plain_
};

class CacheWriter {
 public:
  // A cache to be put at dir/keys.file, written to a temporary file beside
  // it that this writer creates; dir and its missing parents are made (0700).
  // None on any failure. The temporary file is locked while it is this
  // writer's; those of the same cache that no one holds, left by runs that
  // died, are removed first.
  static std::optional<CacheWriter> Create(const std::string& dir, const CacheKeys& keys);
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
  // whatever is there but a directory (a link itself, never where it leads).
  // False, and nothing replaced, on any failure.
  bool Commit();

 private:
  CacheWriter(std::string tmp, std::string path, platform::Fd fd, platform::Fd lock,
              platform::Aes256Gcm gcm, Bytes header)
      : tmp_(std::move(tmp)),
        path_(std::move(path)),
        fd_(std::move(fd)),
        lock_(std::move(lock)),
        gcm_(std::move(gcm)),
        header_(std::move(header)) {}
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
  platform::PlainBuffer plain_;
  bool image_ = false;  // plain_ holds the image from here on
  bool failed_ = false;
};

}  // namespace vesk::carrier

#endif  // VESK_CARRIER_CACHE_H_
