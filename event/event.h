// Events: one signed entry of a ledger, carried in a frame of kind 1.
//
// Fields by tag: 1 carrier (the genesis ID; absent only in the genesis),
// 2 author key, 3 authority (a grant's ID), 4 parents (1 to 16 IDs, strictly
// ascending), 5 address, 6 verb, 7 payload (at most 4096 bytes), 8
// attestations (at most 8, strictly ascending), 9 freshness (4 bytes).
// Whatever Parse returns is well-formed, validly named, signed by its author
// and canonical; whether the author may write it is the ledger's question.
#ifndef VESK_EVENT_EVENT_H_
#define VESK_EVENT_EVENT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "event/errors.h"
#include "event/grant.h"
#include "event/name.h"
#include "frame/frame.h"
#include "frame/id.h"

namespace vesk::event {

class Signed;
Result<Signed> Reparse(std::shared_ptr<const uint8_t[]> bytes, size_t size, const frame::ID& id);

namespace internal {
// The steps of Parse that come before the signature, on a parsed frame whose
// id and raw are taken as given. A caller other than Parse vouches for the
// signature itself.
Result<Signed> Decode(frame::Frame f);
}  // namespace internal

namespace tag {
inline constexpr frame::Tag kCarrier = 1;
inline constexpr frame::Tag kAuthor = 2;
inline constexpr frame::Tag kAuthority = 3;
inline constexpr frame::Tag kParents = 4;
inline constexpr frame::Tag kAddress = 5;
inline constexpr frame::Tag kVerb = 6;
inline constexpr frame::Tag kPayload = 7;
inline constexpr frame::Tag kAttest = 8;
inline constexpr frame::Tag kFresh = 9;
}  // namespace tag

inline constexpr size_t kMaxParents = 16;
inline constexpr size_t kMaxPayload = 4096;
inline constexpr size_t kMaxAttest = 8;
inline constexpr size_t kFreshSize = 4;

// An oracle's claim. On the wire: a 1-byte name length, the name, a 4-byte
// big-endian claim length, the claim. Entries ascend by name, then claim.
struct Attestation {
  std::string oracle;  // 1 to 255 bytes, not validated
  Bytes claim;         // at least 1 byte

  friend bool operator==(const Attestation&, const Attestation&) = default;
};

// IDs stored back to back, 32 bytes each, read one ID at a time.
class IDList {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = frame::ID;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = frame::ID;

    Iterator() = default;
    explicit Iterator(const uint8_t* p) : p_(p) {}
    frame::ID operator*() const { return frame::ID::FromBytes({p_, frame::ID::kSize}); }
    Iterator& operator++() {
      p_ += frame::ID::kSize;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(Iterator, Iterator) = default;

   private:
    const uint8_t* p_ = nullptr;
  };

  IDList() = default;
  // packed holds a whole number of IDs.
  explicit IDList(ByteView packed) : b_(packed) {}

  size_t size() const { return b_.size() / frame::ID::kSize; }
  bool empty() const { return b_.empty(); }
  frame::ID operator[](size_t i) const {
    return frame::ID::FromBytes(b_.subspan(i * frame::ID::kSize));
  }
  Iterator begin() const { return Iterator(b_.data()); }
  Iterator end() const { return Iterator(b_.data() + b_.size()); }

 private:
  ByteView b_;
};

// The unit a ledger stores: an event's frame, its ID, and where each field
// sits in the frame. It holds the frame, shared with its copies and never
// changed after Parse, and every part it hands out is read from it, so a
// stored event costs its frame bytes and a few dozen more.
class Signed {
 public:
  Signed() = default;

  const frame::ID& id() const { return id_; }                   // Hash(raw)
  ByteView raw() const { return ByteView(raw_.get(), size_); }  // the complete frame

  // The genesis ID; absent exactly in the genesis.
  std::optional<frame::ID> carrier() const { return optionalID(tag::kCarrier); }
  Key author() const;
  std::optional<frame::ID> authority() const { return optionalID(tag::kAuthority); }
  // Strictly ascending; empty only in the genesis.
  IDList parents() const { return IDList(field(tag::kParents)); }
  std::string_view address() const { return AsText(field(tag::kAddress)); }
  std::string_view verb() const { return AsText(field(tag::kVerb)); }
  ByteView payload() const { return field(tag::kPayload); }  // empty when absent
  // Decoded on each call; the list is rarely read.
  std::vector<Attestation> attest() const;
  std::array<uint8_t, kFreshSize> fresh() const;

  bool IsGenesis() const { return !carrier() && verb() == kGenesisVerb; }

 private:
  friend Result<Signed> internal::Decode(frame::Frame f);
  friend Result<Signed> Reparse(std::shared_ptr<const uint8_t[]> bytes, size_t size,
                                const frame::ID& id);

  // Offset and length of a field's value in raw_; length 0 when absent,
  // as no field is ever empty. Frames are at most 8192 bytes.
  struct Span {
    uint16_t at = 0;
    uint16_t len = 0;
  };

  ByteView field(frame::Tag t) const { return raw().subspan(at_[t - 1].at, at_[t - 1].len); }
  std::optional<frame::ID> optionalID(frame::Tag t) const;

  frame::ID id_;
  std::shared_ptr<const uint8_t[]> raw_;
  uint32_t size_ = 0;
  std::array<Span, tag::kFresh> at_{};
};

// Decodes and verifies one event frame. Faults come in this order: frame,
// fields, freshness, required fields, shape, signature, canonical encoding.
// Frame errors pass through unchanged; a bad signature is ErrBadSignature
// itself; every other fault wraps ErrBadShape, ErrBadName or
// ErrUnexpectedField.
Result<Signed> Parse(ByteView bytes);

// Parse for bytes whose frame::Hash the caller has just computed as id.
Result<Signed> Parse(ByteView bytes, const frame::ID& id);

// The record of bytes that Parse accepted before under id, rebuilt without
// checking them again: only where each field sits is read. The caller
// vouches for the rest: only for bytes known to be the very ones that
// passed. Other bytes give an error or a record of nonsense, never a read
// outside them.
Result<Signed> Reparse(ByteView bytes, const frame::ID& id);

// Reparse for the size bytes at bytes, which the record then holds as they
// are instead of a copy.
Result<Signed> Reparse(std::shared_ptr<const uint8_t[]> bytes, size_t size, const frame::ID& id);

}  // namespace vesk::event

#endif  // VESK_EVENT_EVENT_H_
