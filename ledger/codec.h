// The fixed-width fields of a ledger image: little-endian integers (base/le.h) and IDs
// back to back. A writer hands them on in pieces, and a reader may take them
// in pieces, so that a large image is never held whole. A reader that runs
// past the end yields zeros from then on and is no longer ok, so a caller
// checks once, at the end.
#ifndef VESK_LEDGER_CODEC_H_
#define VESK_LEDGER_CODEC_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <utility>

#include "base/bytes.h"
#include "base/le.h"
#include "frame/id.h"
#include "platform/secret.h"

namespace vesk::ledger {

// Where an image goes, piece by piece, in order.
using ImageSink = std::function<void(ByteView)>;

// The image is plaintext of the ledger's events (their addresses and kept
// bodies), so the one buffer it passes through here is wiped once handed on,
// as key material is.
class ImageOut {
 public:
  explicit ImageOut(const ImageSink& sink) : sink_(sink) {}
  ImageOut(const ImageOut&) = delete;
  ImageOut& operator=(const ImageOut&) = delete;
  ~ImageOut() { platform::Wipe({buf_.get(), kPiece}); }

  void u8(uint8_t v) { put(&v, 1); }
  void u32(uint32_t v) {
    uint8_t b[4];
    StoreLE32(b, v);
    put(b, sizeof b);
  }
  void u64(uint64_t v) {
    uint8_t b[8];
    StoreLE64(b, v);
    put(b, sizeof b);
  }
  void id(const frame::ID& id) { put(id.data(), frame::ID::kSize); }
  void bytes(ByteView b) { put(b.data(), b.size()); }
  // Many u32 at once.
  void u32s(std::span<const uint32_t> v) {
    if constexpr (std::endian::native == std::endian::little) {
      put(reinterpret_cast<const uint8_t*>(v.data()), v.size_bytes());
    } else {
      for (uint32_t w : v) u32(w);
    }
  }
  // Hands on what is left; the image ends here.
  void Flush() {
    if (size_ > 0) sink_({buf_.get(), size_});
    platform::Wipe({buf_.get(), size_});
    size_ = 0;
  }

 private:
  static constexpr size_t kPiece = 1 << 16;

  // Copies into the buffer, handing it on each time it fills.
  void put(const uint8_t* p, size_t n) {
    while (n > 0) {
      size_t k = std::min(n, kPiece - size_);
      std::memcpy(buf_.get() + size_, p, k);
      size_ += k;
      p += k;
      n -= k;
      if (size_ == kPiece) Flush();
    }
  }

  const ImageSink& sink_;
  std::unique_ptr<uint8_t[]> buf_ = std::make_unique<uint8_t[]>(kPiece);
  size_t size_ = 0;
};

// Where an image comes from, piece by piece, in order: false at the end, or
// at a fault.
using ImageSource = std::function<bool(ByteView&)>;

class ImageIn {
 public:
  explicit ImageIn(ByteView in) : piece_(in), left_(in.size()) {}
  // An image of size bytes, as source gives it.
  ImageIn(uint64_t size, ImageSource source) : left_(size), source_(std::move(source)) {}

  uint8_t u8() {
    uint8_t b = 0;
    read(&b, 1);
    return b;
  }
  uint32_t u32() {
    uint8_t b[4];
    return read(b, sizeof b) ? LE32(b) : 0;
  }
  uint64_t u64() {
    uint8_t b[8];
    return read(b, sizeof b) ? LE64(b) : 0;
  }
  frame::ID id() {
    uint8_t b[frame::ID::kSize];
    if (!read(b, sizeof b)) return {};
    return frame::ID::FromBytes(b);
  }
  // Fills out with as many bytes; false past the end.
  bool bytes(std::span<uint8_t> out) { return read(out.data(), out.size()); }
  // Fills out with as many u32; zeros past the end.
  void u32s(std::span<uint32_t> out) {
    if (!read(reinterpret_cast<uint8_t*>(out.data()), out.size_bytes())) {
      std::ranges::fill(out, 0);
      return;
    }
    if constexpr (std::endian::native != std::endian::little) {
      for (uint32_t& w : out) w = std::byteswap(w);
    }
  }
  // Whether n more items of size bytes each can be there: guards a count
  // read from the image before anything is reserved for it.
  bool fits(uint64_t n, size_t size) const { return ok_ && n <= left_ / size; }
  bool ok() const { return ok_; }
  bool done() const { return ok_ && left_ == 0; }
  void fail() { ok_ = false; }

 private:
  // Copies the next n bytes to out; false, and no longer ok, when they are
  // not all there.
  bool read(uint8_t* out, size_t n) {
    if (!ok_ || left_ < n) return failed();
    if (piece_.size() < n) return readAcross(out, n);
    if (n > 0) std::memcpy(out, piece_.data(), n);
    piece_ = piece_.subspan(n);
    left_ -= n;
    return true;
  }
  bool readAcross(uint8_t* out, size_t n) {
    left_ -= n;
    while (n > 0) {
      if (piece_.empty() && (!source_ || !source_(piece_))) return failed();
      size_t k = std::min(n, piece_.size());
      std::memcpy(out, piece_.data(), k);
      piece_ = piece_.subspan(k);
      out += k;
      n -= k;
    }
    return true;
  }
  bool failed() {
    ok_ = false;
    return false;
  }

  ByteView piece_;      // the rest of the piece at hand
  uint64_t left_ = 0;   // bytes of the image not read yet
  ImageSource source_;  // the pieces after it
  bool ok_ = true;
};

}  // namespace vesk::ledger

#endif  // VESK_LEDGER_CODEC_H_
