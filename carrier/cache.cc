#include "carrier/cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/hex.h"
#include "base/le.h"
#include "carrier/keys.h"
#include "platform/build_id.h"
#include "platform/crypto.h"
#include "platform/file.h"

namespace vesk::carrier {

namespace {

// Bumped whenever the layout of the file changes. What an entry means may
// change with any build, which the header's build identity answers for.
constexpr uint32_t kVersion = 4;
constexpr std::string_view kMagic = "vesk-courier-cache";
constexpr size_t kTagSize = 16;  // the file's random tag
constexpr size_t kBuildSize = CacheReader::kBuildSize;
constexpr size_t kHeaderSize = CacheReader::kHeaderSize;
static_assert(kHeaderSize == kMagic.size() + 4 + kBuildSize + kTagSize);
constexpr size_t kChunk = 1 << 18;  // plaintext bytes a chunk holds at most
constexpr size_t kChunkHead = 1 + 4;
constexpr size_t kNonce = platform::Aes256Gcm::kNonceSize;
// A sealing's nonce and tag.
constexpr size_t kSealing = kNonce + platform::Aes256Gcm::kTagSize;
constexpr size_t kDevSize = 8;
constexpr size_t kEntrySize = sizeof(ObjectKey) + 8 * 3 + 4 + 4;
constexpr uint8_t kLast = 1, kImage = 2;

constexpr std::string_view kSealLabel = "vesk-courier/1/cache";
constexpr std::string_view kNameLabel = "vesk-courier/1/cache-name";

// The magic, the version and the build, then room for the file's random tag.
Bytes newHeader(ByteView build) {
  Bytes h = ToBytes(kMagic);
  PutLE32(h, kVersion);
  h.insert(h.end(), build.begin(), build.end());
  h.resize(kHeaderSize);
  return h;
}

// The associated data of chunk n: the header, n and the flag.
Bytes chunkAD(const Bytes& header, uint64_t n, uint8_t flag) {
  Bytes ad = header;
  PutLE64(ad, n);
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
    platform::Fd f(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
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

// Reads the head of the chunk at c.offset into c; false on a fault, or a
// head no writer makes.
bool chunkHead(int fd, CacheChunk& c) {
  uint8_t head[kChunkHead];
  if (!readAt(fd, c.offset, head)) return false;
  c.flag = head[0];
  c.len = LE32(head + 1);
  return c.flag <= (kLast | kImage) && c.len >= kSealing && c.len <= kChunk + kSealing;
}

// Opens chunk c of the file with that header into out.
bool openChunk(int fd, const platform::Aes256Gcm& gcm, const Bytes& header, const CacheChunk& c,
               Bytes& sealed, Bytes& out) {
  sealed.resize(c.len);
  if (!readAt(fd, c.offset + kChunkHead, sealed)) return false;
  ByteView s = sealed;
  Error opened =
      gcm.OpenInto(s.first(kNonce), s.subspan(kNonce), chunkAD(header, c.n, c.flag), out);
  return opened.ok();
}

}  // namespace

std::optional<CacheKeys> CacheKeysOf(const Carrier& c) {
  ByteView build = platform::BuildID();
  Result<platform::SecretBytes> seal = c.Derive(kSealLabel);
  Result<platform::SecretBytes> name = c.Derive(kNameLabel);
  if (build.empty() || !seal || !name) return std::nullopt;
  return CacheKeys{std::move(*seal), HexEncode(name->view().first(16)),
                   Bytes(build.begin(), build.end())};
}

std::optional<CacheReader> CacheReader::Open(const std::string& path, const CacheKeys& keys) {
  // Never a wait for a writer at a named pipe, nor a link followed.
  auto fd = std::make_shared<platform::Fd>(
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd->valid() || ::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (keys.build.size() != kBuildSize) return std::nullopt;
  Bytes header(kHeaderSize);
  if (!readAt(fd->get(), 0, header)) return std::nullopt;
  const Bytes want = newHeader(keys.build);
  const bool ours = std::equal(want.begin(), want.end() - kTagSize, header.begin());
  if (!ours) return std::nullopt;
  Result<platform::Aes256Gcm> gcm = platform::Aes256Gcm::New(keys.seal.view());
  if (!gcm) return std::nullopt;
  return CacheReader(std::move(fd), std::move(*gcm), std::move(header));
}

std::optional<CacheReader> CacheReader::Again(const CacheKeys& keys) const {
  Result<platform::Aes256Gcm> gcm = platform::Aes256Gcm::New(keys.seal.view());
  if (!gcm) return std::nullopt;
  return CacheReader(fd_, std::move(*gcm), header_);
}

bool CacheReader::nextChunk() {
  CacheChunk c{offset_, chunk_, 0, 0};
  if (!chunkHead(fd_->get(), c)) return false;
  if (c.flag & kImage) {
    ended_ = chunk_ > 0;
    return false;
  }
  plain_->reserve(kChunk);
  if (!openChunk(fd_->get(), gcm_, header_, c, sealed_, *plain_)) return false;
  offset_ += kChunkHead + c.len;
  at_ = 0;
  if (chunk_ == 0) {
    if (plain_->size() < kDevSize) return false;
    dev_ = LE64(plain_->data());
    at_ = kDevSize;
  }
  ++chunk_;
  last_ = (c.flag & kLast) != 0;
  return true;
}

std::optional<CacheImage> CacheReader::Image(const CacheKeys& keys) const {
  std::vector<CacheChunk> image;
  uint64_t size = 0;
  CacheChunk c{kHeaderSize, 0, 0, 0};
  for (;; c.offset += kChunkHead + c.len, ++c.n) {
    if (!chunkHead(fd_->get(), c)) return std::nullopt;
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
  Result<platform::Aes256Gcm> gcm = platform::Aes256Gcm::New(keys.seal.view());
  if (!gcm) return std::nullopt;
  return CacheImage(fd_, std::move(*gcm), header_, std::move(image), size);
}

bool CacheImage::Next(ByteView& piece) {
  if (next_ == chunks_.size()) return false;
  plain_->reserve(kChunk);
  if (!openChunk(fd_->get(), gcm_, header_, chunks_[next_++], sealed_, *plain_)) {
    next_ = chunks_.size();
    return false;
  }
  piece = *plain_;
  return true;
}

bool CacheReader::Next(CacheEntry& e) {
  if (failed_) return false;
  while (at_ == plain_->size()) {
    if (last_ || ended_) return false;
    if (!nextChunk()) return ended_ ? false : fail();
  }
  if (plain_->size() - at_ < kEntrySize) return fail();
  const uint8_t* p = plain_->data() + at_;
  std::copy(p, p + sizeof e.key, e.key.begin());
  p += sizeof e.key;
  e.id.dev = dev_;
  e.id.ino = LE64(p);
  e.id.mtime = static_cast<int64_t>(LE64(p + 8));
  e.id.ctime = static_cast<int64_t>(LE64(p + 16));
  e.id.size = LE32(p + 24);
  e.handle = LE32(p + 28);
  at_ += kEntrySize;
  return true;
}

std::optional<CacheWriter> CacheWriter::Create(const std::string& dir, const CacheKeys& keys) {
  if (keys.build.size() != kBuildSize) return std::nullopt;
  if (Error made = platform::MakeDirs(dir)) return std::nullopt;
  sweep(dir, keys.file);
  Bytes header = newHeader(keys.build);
  uint8_t rnd[kTagSize + 8];
  if (Error drawn = platform::RandomBytes(rnd)) return std::nullopt;
  std::copy(rnd, rnd + kTagSize, header.end() - kTagSize);
  std::string path = dir + "/" + keys.file;
  std::string tmp = path + ".tmp-" + HexEncode(ByteView(rnd + kTagSize, 8));
  Result<platform::Aes256Gcm> gcm = platform::Aes256Gcm::New(keys.seal.view());
  if (!gcm) return std::nullopt;
  // O_EXCL: a file of this writer's own making, never one someone put there.
  Result<platform::Fd> fd = platform::CreateExclusive(tmp);
  if (!fd) return std::nullopt;
  // The lock goes with the file's open description, which this copy keeps
  // once the file is closed for its sync.
  platform::Fd lock(::fcntl(fd->get(), F_DUPFD_CLOEXEC, 0));
  if (lock.valid()) ::flock(lock.get(), LOCK_EX | LOCK_NB);
  CacheWriter w(std::move(tmp), std::move(path), std::move(*fd), std::move(lock), std::move(*gcm),
                header);
  w.plain_->reserve(kChunk + kEntrySize);
  w.plain_->assign(kDevSize, 0);  // the device, set by the first entry
  if (!write(w.fd_.get(), header)) w.failed_ = true;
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
  Bytes& plain = *plain_;
  if (!dev_) {
    // The first entry: the chunk holds only the room for the device so far.
    dev_ = id.dev;
    plain.clear();
    PutLE64(plain, id.dev);
  }
  if (id.dev != *dev_) return false;
  if (plain.size() + kEntrySize > kChunk) {
    if (!seal(0, plain)) return false;
    plain.clear();
  }
  plain.insert(plain.end(), e.key.begin(), e.key.end());
  PutLE64(plain, id.ino);
  PutLE64(plain, static_cast<uint64_t>(id.mtime));
  PutLE64(plain, static_cast<uint64_t>(id.ctime));
  PutLE32(plain, static_cast<uint32_t>(id.size));
  PutLE32(plain, e.handle);
  return true;
}

bool CacheWriter::seal(uint8_t flag, ByteView plain) {
  if (failed_) return false;
  uint8_t nonce[kNonce];
  if (Error drawn = platform::RandomBytes(nonce)) return fail();
  Result<Bytes> box = gcm_->Seal(nonce, plain, chunkAD(header_, chunk_, flag));
  if (!box) return fail();
  Bytes head = {flag};
  PutLE32(head, static_cast<uint32_t>(kNonce + box->size()));
  if (!write(fd_.get(), head) || !write(fd_.get(), nonce) || !write(fd_.get(), *box)) {
    return fail();
  }
  ++chunk_;
  return true;
}

void CacheWriter::AddImage(ByteView piece) {
  Bytes& plain = *plain_;
  if (!image_) {
    // The entries end with the chunk they fill so far.
    if (!seal(0, plain)) return;
    plain.clear();
    image_ = true;
  }
  while (!piece.empty() && !failed_) {
    ByteView part = piece.first(std::min(piece.size(), kChunk - plain.size()));
    plain.insert(plain.end(), part.begin(), part.end());
    piece = piece.subspan(part.size());
    // A full chunk waits for more: the last one must be known as the last.
    if (!piece.empty() && plain.size() == kChunk) {
      if (!seal(kImage, plain)) return;
      plain.clear();
    }
  }
}

bool CacheWriter::Commit() {
  if (failed_ || tmp_.empty() || !seal(image_ ? kImage | kLast : kLast, *plain_)) return false;
  if (Error synced = platform::SyncClose(std::move(fd_), tmp_)) return fail();
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) return fail();
  tmp_.clear();
  lock_.Close();
  return true;
}

}  // namespace vesk::carrier
