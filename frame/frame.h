// Frames: the signed byte envelope of every event, and the tagged-field list
// that is also the body of every structured payload.
//
// Layout: "VSK2", a kind byte, canonical field records, a 64-byte signature.
// A field record is a 2-byte tag, a 4-byte length and the value, big-endian.
// A canonical list has strictly ascending tags, no empty value, no value over
// 8192 bytes, at most 16 records and nothing after the last one, so it has
// exactly one encoding. A whole frame is 69 to 8192 bytes.
#ifndef VESK_FRAME_FRAME_H_
#define VESK_FRAME_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "frame/id.h"

namespace vesk::frame {

using Tag = uint16_t;
using Kind = uint8_t;

inline constexpr Kind kEventKind = 1;  // the one known kind
inline constexpr size_t kMaxFrame = 8192;
inline constexpr size_t kMinFrame = 69;  // magic, kind and signature
inline constexpr size_t kMaxValue = 8192;
inline constexpr size_t kMaxFields = 16;
inline constexpr size_t kSigSize = 64;

inline const Error ErrBadMagic = Error::New("frame: unknown magic");
inline const Error ErrTooShort = Error::New("frame: shorter than minimum");
inline const Error ErrFrameOverLimit = Error::New("frame: over limit");
inline const Error ErrNotAscending = Error::New("frame: fields not strictly ascending");
inline const Error ErrEmptyField = Error::New("frame: empty field, a field is present or absent");
inline const Error ErrTruncatedField = Error::New("frame: truncated field");
inline const Error ErrTooManyFields = Error::New("frame: too many fields");

struct Field {
  Tag tag;
  Bytes value;
};

// An ordered list of fields.
class Fields {
 public:
  Fields() = default;
  Fields(std::initializer_list<Field> fields) : list_(fields) {}
  explicit Fields(std::vector<Field> fields) : list_(std::move(fields)) {}

  // The value of the first field with this tag, scanning from the front.
  std::optional<ByteView> Get(Tag tag) const;
  bool Has(Tag tag) const { return Get(tag).has_value(); }

  void Add(Tag tag, Bytes value) { list_.push_back({tag, std::move(value)}); }

  const std::vector<Field>& list() const { return list_; }
  size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  const Field& operator[](size_t i) const { return list_[i]; }
  auto begin() const { return list_.begin(); }
  auto end() const { return list_.end(); }

 private:
  std::vector<Field> list_;
};

// A parsed frame. Never changed after Parse.
struct Frame {
  Kind kind = kEventKind;
  Fields fields;  // wire order, strictly ascending tags
  Bytes raw;      // the complete frame, the one copy Parse makes
  ID id;          // Hash(raw)

  // Everything but the signature: what the author signed.
  ByteView signed_part() const { return ByteView(raw).first(raw.size() - kSigSize); }
  ByteView sig() const { return ByteView(raw).last(kSigSize); }
};

// The canonical records of the fields, in ascending tag order whatever the
// order of the list. The total size is bounded by Build, not here.
Result<Bytes> EncodeFields(const Fields& fields);

// The strict inverse of EncodeFields; an empty input is an empty list.
Result<Fields> DecodeFields(ByteView bytes);

// How a payload that names one event words its faults: each text is an
// Errorf format whose %w takes the error named with it.
struct TargetFaults {
  Error stray;                    // with stray_text, whose %d is the tag
  std::string_view stray_text;    // a field under another tag
  Error shape;                    // with size_text and missing_text
  std::string_view size_text;     // a target that is not ID-sized
  std::string_view missing_text;  // no target, or the zero ID
};

// The one field of a payload that names an event: the non-zero ID under tag.
// Field list errors pass through unchanged.
Result<ID> DecodeTarget(ByteView payload, Tag tag, const TargetFaults& faults);

// The signed part of a frame: magic, kind and the encoded fields, with room
// reserved for the signature.
Result<Bytes> Build(Kind kind, const Fields& fields);

// The signed part followed by the 64-byte signature.
Result<Bytes> Seal(Bytes signed_part, ByteView signature);

// Decodes a frame without checking its signature. Copies the input once.
Result<Frame> Parse(ByteView bytes);
// The same for bytes whose Hash the caller has just computed: id is taken
// as it, not computed again.
Result<Frame> Parse(ByteView bytes, const ID& id);

// The canonical bytes of a frame rebuilt from its kind, fields and signature.
// Equal to raw for every frame that Parse accepts.
Result<Bytes> Reencode(const Frame& frame);

}  // namespace vesk::frame

#endif  // VESK_FRAME_FRAME_H_
