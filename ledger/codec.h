// The fixed-width fields of a ledger image: little-endian integers and IDs
// back to back. A writer hands them on in pieces, so that a large image is
// never held whole. A reader that runs past the end yields zeros from then
// on and is no longer ok, so a caller checks once, at the end.
#ifndef VESK_LEDGER_CODEC_H_
#define VESK_LEDGER_CODEC_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>

#include "base/bytes.h"
#include "frame/id.h"

namespace vesk::ledger {

// Where an image goes, piece by piece, in order.
using ImageSink = std::function<void(ByteView)>;

class ImageOut {
 public:
  explicit ImageOut(const ImageSink& sink) : sink_(sink) { out_.reserve(kPiece + 64); }
  ImageOut(const ImageOut&) = delete;
  ImageOut& operator=(const ImageOut&) = delete;

  void u8(uint8_t v) {
    out_.push_back(v);
    spill();
  }
  void u32(uint32_t v) {
    for (int s = 0; s < 32; s += 8) out_.push_back(static_cast<uint8_t>(v >> s));
    spill();
  }
  void u64(uint64_t v) {
    for (int s = 0; s < 64; s += 8) out_.push_back(static_cast<uint8_t>(v >> s));
    spill();
  }
  void id(const frame::ID& id) {
    out_.insert(out_.end(), id.data(), id.data() + frame::ID::kSize);
    spill();
  }
  // Many u32 at once.
  void u32s(std::span<const uint32_t> v) {
    if constexpr (std::endian::native == std::endian::little) {
      const auto* b = reinterpret_cast<const uint8_t*>(v.data());
      out_.insert(out_.end(), b, b + v.size_bytes());
      spill();
    } else {
      for (uint32_t w : v) u32(w);
    }
  }
  // Hands on what is left; the image ends here.
  void Flush() {
    if (!out_.empty()) sink_(out_);
    out_.clear();
  }

 private:
  static constexpr size_t kPiece = 1 << 16;
  void spill() {
    if (out_.size() >= kPiece) Flush();
  }

  const ImageSink& sink_;
  Bytes out_;
};

class ImageIn {
 public:
  explicit ImageIn(ByteView in) : in_(in) {}
  uint8_t u8() { return static_cast<uint8_t>(get(1)); }
  uint32_t u32() { return static_cast<uint32_t>(get(4)); }
  uint64_t u64() { return get(8); }
  frame::ID id() {
    if (!take(frame::ID::kSize)) return {};
    return frame::ID::FromBytes(in_.subspan(at_ - frame::ID::kSize, frame::ID::kSize));
  }
  // Fills out with as many u32; zeros past the end.
  void u32s(std::span<uint32_t> out) {
    if (!take(out.size_bytes())) {
      std::ranges::fill(out, 0);
      return;
    }
    const uint8_t* b = in_.data() + at_ - out.size_bytes();
    if constexpr (std::endian::native == std::endian::little) {
      if (!out.empty()) std::memcpy(out.data(), b, out.size_bytes());
    } else {
      for (uint32_t& w : out) {
        w = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
        b += 4;
      }
    }
  }
  // Whether n more items of size bytes each can be there: guards a count
  // read from the image before anything is reserved for it.
  bool fits(uint64_t n, size_t size) const { return ok_ && n <= (in_.size() - at_) / size; }
  bool ok() const { return ok_; }
  bool done() const { return ok_ && at_ == in_.size(); }
  void fail() { ok_ = false; }

 private:
  bool take(size_t n) {
    if (!ok_ || in_.size() - at_ < n) {
      ok_ = false;
      return false;
    }
    at_ += n;
    return true;
  }
  uint64_t get(size_t n) {
    if (!take(n)) return 0;
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;) v = v << 8 | in_[at_ - n + i];
    return v;
  }

  ByteView in_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace vesk::ledger

#endif  // VESK_LEDGER_CODEC_H_
