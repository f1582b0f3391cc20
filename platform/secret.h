// Wiping of key material.
#ifndef VESK_PLATFORM_SECRET_H_
#define VESK_PLATFORM_SECRET_H_

#include <cstdint>
#include <span>
#include <utility>

#include "base/bytes.h"

namespace vesk::platform {

// Overwrites b with zeros in a way the compiler does not remove.
void Wipe(std::span<uint8_t> b);

// Wipes the whole storage of b, its spare room too, and leaves it empty.
inline void WipeAll(Bytes& b) {
  b.resize(b.capacity());
  Wipe(b);
  b.clear();
}

// A byte string that is wiped when it is dropped or replaced.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(ByteView b) : bytes_(b.begin(), b.end()) {}
  explicit SecretBytes(Bytes&& b) : bytes_(std::move(b)) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& o) noexcept : bytes_(std::exchange(o.bytes_, {})) {}
  SecretBytes& operator=(SecretBytes&& o) noexcept {
    if (this != &o) {
      Clear();
      bytes_ = std::exchange(o.bytes_, {});
    }
    return *this;
  }
  ~SecretBytes() { Clear(); }

  ByteView view() const { return bytes_; }
  std::span<uint8_t> mutable_view() { return bytes_; }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

  // Wipes the bytes in place and leaves the string empty.
  void Clear() { WipeAll(bytes_); }

 private:
  Bytes bytes_;
};

// A buffer of plaintext reused from one use to the next, wiped whole (its
// spare room too) when dropped or replaced. Storage freed as it grows is not
// wiped: reserve what it will hold first.
class PlainBuffer {
 public:
  PlainBuffer() = default;
  PlainBuffer(const PlainBuffer&) = delete;
  PlainBuffer& operator=(const PlainBuffer&) = delete;
  PlainBuffer(PlainBuffer&& o) noexcept : bytes_(std::exchange(o.bytes_, {})) {}
  PlainBuffer& operator=(PlainBuffer&& o) noexcept {
    if (this != &o) {
      WipeAll(bytes_);
      bytes_ = std::exchange(o.bytes_, {});
    }
    return *this;
  }
  ~PlainBuffer() { WipeAll(bytes_); }

  Bytes& operator*() { return bytes_; }
  const Bytes& operator*() const { return bytes_; }
  Bytes* operator->() { return &bytes_; }
  const Bytes* operator->() const { return &bytes_; }

 private:
  Bytes bytes_;
};

}  // namespace vesk::platform

#endif  // VESK_PLATFORM_SECRET_H_
