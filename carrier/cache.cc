#include "carrier/cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/hex.h"
#include "carrier/keys.h"
#include "platform/crypto.h"
#include "platform/file.h"

namespace vesk::carrier {

namespace {

// Bumped whenever what an entry means changes, the rules that admitted its
// event included: a cache of another version is ignored.
constexpr uint32_t kVersion = 3;
constexpr std::string_view kMagic = "vesk-courier-cache";
constexpr size_t kTagSize = 16;  // the file's random tag
constexpr size_t kHeaderSize = CacheReader::kHeaderSize;
static_assert(kHeaderSize == kMagic.size() + 4 + kTagSize);
constexpr size_t kChunk = 1 << 18;  // plaintext bytes a chunk holds at most
constexpr size_t kNonce = platform::Aes256Gcm::kNonceSize;
// A sealing's nonce and tag.
constexpr size_t kSealing = kNonce + platform::Aes256Gcm::kTagSize;
constexpr size_t kEntrySize = 8 * 4 + 4 + 4;
constexpr uint8_t kLast = 1, kImage = 2;

constexpr std::string_view kSealLabel = "vesk-courier/1/cache";
constexpr std::string_view kNameLabel = "vesk-courier/1/cache-name";

void put64(Bytes& out, uint64_t v) {
  for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
void put32(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
uint64_t get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}
uint32_t get32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The magic and the version, then room for the file's random tag.
Bytes newHeader() {
  Bytes h = ToBytes(kMagic);
  for (int s = 24; s >= 0; s -= 8) h.push_back(static_cast<uint8_t>(kVersion >> s));
  h.resize(kHeaderSize);
  return h;
}

// The associated data of chunk n: the header, n and the flag.
Bytes chunkAD(const Bytes& header, uint64_t n, uint8_t flag) {
  Bytes ad = header;
  put64(ad, n);
  ad.push_back(flag);
  return ad;
}

// Removes the temporary files of the cache called name in dir that no
// writer holds locked: a writer that died left them.
void sweep(const std::string& dir, const std::string& name) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return;
  const std::string prefix = name + ".tmp-";
  while (const dirent* e = ::readdir(d.get())) {
    if (!std::string_view(e->d_name).starts_with(prefix)) continue;
    std::string path = dir + "/" + e->d_name;
    platform::Fd f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (f.valid() && ::flock(f.get(), LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
  }
}

bool write(int fd, ByteView b) { return platform::WriteAll(fd, AsText(b), "write").ok(); }

// Reads exactly out.size() bytes at offset; false on a fault or a short file.
bool readAt(int fd, uint64_t offset, std::span<uint8_t> out) {
  size_t n = 0;
  while (n < out.size()) {
    ssize_t r = ::pread(fd, out.data() + n, out.size() - n, static_cast<off_t>(offset + n));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    n += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

int64_t FileClock() {
  timespec t;
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &t) != 0) return 0;
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

std::optional<CacheKeys> CacheKeysOf(const Carrier& c) {
  Result<platform::SecretBytes> seal = c.Derive(kSealLabel);
  Result<platform::SecretBytes> name = c.Derive(kNameLabel);
  if (!seal || !name) return std::nullopt;
  return CacheKeys{std::move(*seal), HexEncode(name->view().first(16))};
}

std::optional<uint64_t> NameKey(std::string_view name) {
  // ".vesk/objects/" h[0:2] "/" h[2:32], lower-case h.
  constexpr size_t kDir = kObjectsDir.size() + 1;
  if (name.size() != kDir + 33 || !name.starts_with(kObjectsDir) || name[kDir - 1] != '/' ||
      name[kDir + 2] != '/') {
    return std::nullopt;
  }
  // Each lower-case hexadecimal digit's value; 16 for any other byte. A run
  // asks this of every object, so a table it is.
  static constexpr std::array<uint8_t, 256> kDigit = [] {
    std::array<uint8_t, 256> t;
    t.fill(16);
    for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<uint8_t>(c);
    for (int c = 0; c < 6; ++c) t['a' + c] = static_cast<uint8_t>(10 + c);
    return t;
  }();
  uint64_t key = 0;
  uint8_t bad = 0;
  size_t digits = 0;
  for (size_t i = kDir; i < name.size(); ++i) {
    if (i == kDir + 2) continue;
    uint8_t v = kDigit[static_cast<uint8_t>(name[i])];
    bad |= v;
    if (digits++ < 16) key = key << 4 | (v & 15);
  }
  if (bad & 16) return std::nullopt;
  return key;
}

std::optional<CacheReader> CacheReader::Open(const std::string& path, ByteView key) {
  auto fd = std::make_shared<platform::Fd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd->valid()) return std::nullopt;
  Bytes header(kHeaderSize);
  if (!readAt(fd->get(), 0, header)) return std::nullopt;
  Bytes want = newHeader();
  if (!std::equal(want.begin(), want.end() - kTagSize, header.begin())) return std::nullopt;
  Result<platform::Aes256Gcm> gcm = platform::Aes256Gcm::New(key);
  if (!gcm) return std::nullopt;
  return CacheReader(std::move(fd), std::move(*gcm), std::move(header));
}

std::optional<CacheReader> CacheReader::Again(ByteView key) const {
  Result<platform::Aes256Gcm> gcm = platform::Aes256Gcm::New(key);
  if (!gcm) return std::nullopt;
  return CacheReader(fd_, std::move(*gcm), header_);
}

bool CacheReader::chunkHead(uint64_t offset, uint8_t& flag, uint32_t& len) const {
  uint8_t head[5];
  if (!readAt(fd_->get(), offset, head)) return false;
  flag = head[0];
  len = uint32_t{head[1]} << 24 | uint32_t{head[2]} << 16 | uint32_t{head[3]} << 8 | head[4];
  return flag <= (kLast | kImage) && len >= kSealing && len <= kChunk + kSealing;
}

bool CacheReader::openChunk(uint64_t offset, uint64_t n, uint8_t flag, uint32_t len, Bytes& sealed,
                            Bytes& out) const {
  sealed.resize(len);
  if (!readAt(fd_->get(), offset + 5, sealed)) return false;
  ByteView s = sealed;
  return !gcm_.OpenInto(s.first(kNonce), s.subspan(kNonce), chunkAD(header_, n, flag), out);
}

bool CacheReader::nextChunk() {
  uint8_t flag;
  uint32_t len;
  if (!chunkHead(offset_, flag, len)) return false;
  if (flag & kImage) {
    ended_ = chunk_ > 0;
    return false;
  }
  if (!openChunk(offset_, chunk_, flag, len, sealed_, plain_)) return false;
  offset_ += 5 + len;
  at_ = 0;
  if (chunk_ == 0) {
    if (plain_.size() < 8) return false;
    dev_ = get64(plain_.data());
    at_ = 8;
  }
  ++chunk_;
  last_ = (flag & kLast) != 0;
  return true;
}

std::optional<CacheReader::ImageChunks> CacheReader::Image() const {
  struct Chunk {
    uint64_t offset, n;
    uint8_t flag;
    uint32_t len;
  };
  std::vector<Chunk> image;
  uint64_t size = 0;
  Chunk c{kHeaderSize, 0, 0, 0};
  for (;; c.offset += 5 + c.len, ++c.n) {
    if (!chunkHead(c.offset, c.flag, c.len)) return std::nullopt;
    if (c.flag & kImage) {
      if (c.n == 0) return std::nullopt;
      image.push_back(c);
      size += c.len - kSealing;
    } else if (!image.empty()) {
      return std::nullopt;
    }
    if (c.flag & kLast) break;
  }
  if (image.empty()) return std::nullopt;
  // One chunk at a time, into a buffer reused for each.
  struct Opening {
    std::vector<Chunk> chunks;
    size_t next = 0;
    Bytes sealed, plain;
  };
  auto at = std::make_shared<Opening>(std::move(image));
  return ImageChunks{size, [this, at](ByteView& piece) {
                       if (at->next == at->chunks.size()) return false;
                       const Chunk& i = at->chunks[at->next++];
                       if (!openChunk(i.offset, i.n, i.flag, i.len, at->sealed, at->plain)) {
                         at->next = at->chunks.size();
                         return false;
                       }
                       piece = at->plain;
                       return true;
                     }};
}

bool CacheReader::Next(CacheEntry& e) {
  if (failed_) return false;
  while (at_ == plain_.size()) {
    if (last_ || ended_) return false;
    if (!nextChunk()) return ended_ ? false : fail();
  }
  const uint8_t* p = plain_.data() + at_;
  if (plain_.size() - at_ < kEntrySize) return fail();
  e.key = get64(p);
  e.id.dev = dev_;
  e.id.ino = get64(p + 8);
  e.id.mtime = static_cast<int64_t>(get64(p + 16));
  e.id.ctime = static_cast<int64_t>(get64(p + 24));
  e.id.size = get32(p + 32);
  e.handle = get32(p + 36);
  at_ += kEntrySize;
  return true;
}

std::optional<CacheWriter> CacheWriter::Create(const std::string& dir, const std::string& name,
                                               ByteView key) {
  if (platform::MakeDirs(dir)) return std::nullopt;
  sweep(dir, name);
  Bytes header = newHeader();
  uint8_t rnd[kTagSize + 8];
  if (platform::RandomBytes(rnd)) return std::nullopt;
  std::copy(rnd, rnd + kTagSize, header.end() - kTagSize);
  std::string path = dir + "/" + name;
  std::string tmp = path + ".tmp-" + HexEncode(ByteView(rnd + kTagSize, 8));
  Result<platform::Fd> fd = platform::CreateExclusive(tmp);
  if (!fd) return std::nullopt;
  platform::Fd lock(::open(tmp.c_str(), O_RDONLY | O_CLOEXEC));
  if (lock.valid()) ::flock(lock.get(), LOCK_EX | LOCK_NB);
  CacheWriter w(std::move(tmp), std::move(path), std::move(*fd), std::move(lock),
                platform::Aes256Gcm::New(key), header);
  w.plain_.assign(8, 0);  // the device, set by the first entry
  if (!w.gcm_ || !write(w.fd_.get(), header)) w.failed_ = true;
  return w;
}

CacheWriter& CacheWriter::operator=(CacheWriter&& o) noexcept {
  if (this != &o) {
    drop();
    tmp_ = std::exchange(o.tmp_, "");
    path_ = std::move(o.path_);
    fd_ = std::move(o.fd_);
    lock_ = std::move(o.lock_);
    gcm_ = std::move(o.gcm_);
    header_ = std::move(o.header_);
    chunk_ = o.chunk_;
    dev_ = o.dev_;
    plain_ = std::move(o.plain_);
    image_ = o.image_;
    failed_ = o.failed_;
  }
  return *this;
}

void CacheWriter::drop() {
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
  tmp_.clear();
}

bool CacheWriter::Add(const CacheEntry& e) {
  const FileID& id = e.id;
  if (failed_ || image_ || !id.known() || id.size < 0 || id.size > UINT32_MAX) return false;
  if (!dev_) {
    // The first entry: the chunk holds only the room for the device so far.
    dev_ = id.dev;
    plain_.clear();
    put64(plain_, id.dev);
  }
  if (id.dev != *dev_) return false;
  if (plain_.size() + kEntrySize > kChunk) {
    if (!seal(0, plain_)) return false;
    plain_.clear();
  }
  put64(plain_, e.key);
  put64(plain_, id.ino);
  put64(plain_, static_cast<uint64_t>(id.mtime));
  put64(plain_, static_cast<uint64_t>(id.ctime));
  put32(plain_, static_cast<uint32_t>(id.size));
  put32(plain_, e.handle);
  return true;
}

bool CacheWriter::seal(uint8_t flag, ByteView plain) {
  if (failed_) return false;
  uint8_t nonce[kNonce];
  if (platform::RandomBytes(nonce)) return fail();
  Result<Bytes> box = gcm_->Seal(nonce, plain, chunkAD(header_, chunk_, flag));
  if (!box) return fail();
  uint32_t len = static_cast<uint32_t>(kNonce + box->size());
  uint8_t head[5] = {flag, static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
                     static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  if (!write(fd_.get(), head) || !write(fd_.get(), nonce) || !write(fd_.get(), *box)) {
    return fail();
  }
  ++chunk_;
  return true;
}

void CacheWriter::AddImage(ByteView piece) {
  if (!image_) {
    // The entries end with the chunk they fill so far.
    if (!seal(0, plain_)) return;
    plain_.clear();
    image_ = true;
  }
  while (!piece.empty() && !failed_) {
    ByteView part = piece.first(std::min(piece.size(), kChunk - plain_.size()));
    plain_.insert(plain_.end(), part.begin(), part.end());
    piece = piece.subspan(part.size());
    // A full chunk waits for more: the last one must be known as the last.
    if (!piece.empty() && plain_.size() == kChunk) {
      if (!seal(kImage, plain_)) return;
      plain_.clear();
    }
  }
}

bool CacheWriter::Commit() {
  if (failed_ || tmp_.empty() || !seal(image_ ? kImage | kLast : kLast, plain_)) return false;
  if (platform::SyncClose(std::move(fd_), tmp_)) return fail();
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) return fail();
  tmp_.clear();
  lock_.Close();
  return true;
}

}  // namespace vesk::carrier
