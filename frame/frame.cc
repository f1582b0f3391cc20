/*
 * Writes and reads the frame wire format and the tagged-field lists inside it. On the write side,
 * Sorted checks a field list and orders pointers to it by tag, AppendRecords writes the records,
 * EncodeFields returns them alone, and Build puts magic and kind in front; Seal then appends the
 * signature. On the read side, parse checks size, magic and kind, hands the bytes between header
 * and signature to DecodeFields and hashes the whole input for the ID. Reencode is Build followed
 * by Seal over a parsed frame.
 */
#include "frame/frame.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace vesk::frame {

namespace {

// Four bytes, so the kind byte is at offset 4 and records begin at offset 5.
constexpr std::string_view kMagic = "VSK2";
// A 2-byte tag followed by a 4-byte length.
constexpr size_t kRecordHeader = 6;

bool Known(Kind kind) { return kind == kEventKind; }

Error UnknownKind(Kind kind) { return Errorf("frame: unknown kind (0x%02x)", {kind}); }

// Big-endian, the byte order of every length on the wire.
uint32_t ReadU32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void AppendU16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void AppendU32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Checks the fields and returns them sorted by tag with their encoded size.
Result<std::vector<const Field*>> Sorted(const Fields& fields, size_t& total) {
  // The count is tested before any field, so 17 faulty fields report too many fields.
  if (fields.size() > kMaxFields) return std::unexpected(ErrTooManyFields);
  std::vector<const Field*> sorted;
  sorted.reserve(fields.size());
  for (const Field& f : fields) sorted.push_back(&f);
  // Pointers are sorted, so the caller's list keeps its order.
  std::sort(sorted.begin(), sorted.end(),
            [](const Field* a, const Field* b) { return a->tag < b->tag; });
  total = 0;
  for (size_t i = 0; i < sorted.size(); ++i) {
    const Field& f = *sorted[i];
    // Faults are met in tag order: in {5,{1}},{5,{1}},{1,{}} the empty tag-1 field comes first.
    if (f.value.empty()) return std::unexpected(Errorf("%w (tag=%d)", {ErrEmptyField, f.tag}));
    if (i > 0 && sorted[i - 1]->tag == f.tag) {
      return std::unexpected(Errorf("frame: duplicate field (tag=%d)", {f.tag}));
    }
    if (f.value.size() > kMaxValue) return std::unexpected(ErrFrameOverLimit);
    // The exact encoded size, for example 6 + 8117 = 8123, used for reserve and for Build's limit.
    total += kRecordHeader + f.value.size();
  }
  return sorted;
}

void AppendRecords(Bytes& out, const std::vector<const Field*>& sorted) {
  for (const Field* f : sorted) {
    AppendU16(out, f->tag);
    // The cast fits because values over kMaxValue were rejected in Sorted.
    AppendU32(out, static_cast<uint32_t>(f->value.size()));
    out.insert(out.end(), f->value.begin(), f->value.end());
  }
}

}  // namespace

// A linear scan returning the first match; lists from DecodeFields have unique tags.
std::optional<ByteView> Fields::Get(Tag tag) const {
  for (const Field& f : list_) {
    if (f.tag == tag) return ByteView(f.value);
  }
  return std::nullopt;
}

Result<Bytes> EncodeFields(const Fields& fields) {
  size_t total;
  auto sorted = Sorted(fields, total);
  if (!sorted) return std::unexpected(sorted.error());
  Bytes out;
  out.reserve(total);
  AppendRecords(out, *sorted);
  return out;
}

Result<Fields> DecodeFields(ByteView bytes) {
  std::vector<Field> list;
  size_t at = 0;
  // Records are read until the input is used up exactly, so trailing bytes become a truncation
  // fault.
  while (at < bytes.size()) {
    size_t left = bytes.size() - at;
    if (left < kRecordHeader) return std::unexpected(ErrTruncatedField);
    const uint8_t* p = bytes.data() + at;
    Tag tag = static_cast<Tag>(p[0] << 8 | p[1]);
    uint32_t n = ReadU32(p + 2);
    // Checks run in this order: empty, oversized, cut short, out of order, then the count, so a
    // 17th record's own fault wins.
    if (n == 0) return std::unexpected(Errorf("%w (tag=%d)", {ErrEmptyField, tag}));
    if (n > kMaxValue) return std::unexpected(ErrFrameOverLimit);
    // left is at least 6 here, so the subtraction cannot wrap.
    if (n > left - kRecordHeader) return std::unexpected(ErrTruncatedField);
    // <= rejects both descending and repeated tags.
    if (!list.empty() && tag <= list.back().tag) {
      return std::unexpected(
          Errorf("%w (tag=%d after %d)", {ErrNotAscending, tag, list.back().tag}));
    }
    if (list.size() == kMaxFields) return std::unexpected(ErrTooManyFields);
    list.push_back({tag, Bytes(p + kRecordHeader, p + kRecordHeader + n)});
    at += kRecordHeader + n;
  }
  return Fields(std::move(list));
}

// Any field under another tag is stray. Decoded tags are unique, so at most one field can match.
Result<ID> DecodeTarget(ByteView payload, Tag tag, const TargetFaults& faults) {
  auto fields = DecodeFields(payload);
  if (!fields) return std::unexpected(fields.error());
  // target stays zero unless a field sets it, so an absent target and an explicit zero ID give the
  // same fault.
  ID target;
  for (const Field& f : *fields) {
    if (f.tag != tag) return std::unexpected(Errorf(faults.stray_text, {faults.stray, f.tag}));
    if (f.value.size() != ID::kSize) {
      return std::unexpected(Errorf(faults.size_text, {faults.shape}));
    }
    target = ID::FromBytes(f.value);
  }
  if (target.IsZero()) return std::unexpected(Errorf(faults.missing_text, {faults.shape}));
  return target;
}

Result<Bytes> Build(Kind kind, const Fields& fields) {
  // The kind is tested before any field.
  if (!Known(kind)) return std::unexpected(UnknownKind(kind));
  size_t total;
  auto sorted = Sorted(fields, total);
  if (!sorted) return std::unexpected(sorted.error());
  // Magic, kind byte and the records.
  size_t size = kMagic.size() + 1 + total;
  // Room must remain for the signature: the signed part may reach 8128 bytes, for example 5 +
  // 8123.
  if (size + kSigSize > kMaxFrame) return std::unexpected(ErrFrameOverLimit);
  Bytes out;
  // The reserve covers the signature, so Seal can append it without reallocating.
  out.reserve(size + kSigSize);
  out.insert(out.end(), kMagic.begin(), kMagic.end());
  out.push_back(kind);
  AppendRecords(out, *sorted);
  return out;
}

Result<Bytes> Seal(Bytes signed_part, ByteView signature) {
  if (signature.size() != kSigSize) {
    return std::unexpected(Errorf("frame: bad signature size (%d)", {signature.size()}));
  }
  // 8129 bytes plus 64 would be 8193, one over the limit.
  if (signed_part.size() + kSigSize > kMaxFrame) return std::unexpected(ErrFrameOverLimit);
  signed_part.insert(signed_part.end(), signature.begin(), signature.end());
  return signed_part;
}

namespace {

// Parse, with the ID taken as given when there is one.
Result<Frame> parse(ByteView bytes, const ID* id) {
  // Size comes first, so 8193 zero bytes report the limit, not the magic.
  if (bytes.size() > kMaxFrame) return std::unexpected(ErrFrameOverLimit);
  if (bytes.size() < kMinFrame) return std::unexpected(ErrTooShort);
  Frame f;
  f.raw.assign(bytes.begin(), bytes.end());
  // Safe, since at least 69 bytes are present.
  std::string_view magic = AsText(ByteView(f.raw).first(kMagic.size()));
  if (magic != kMagic) return std::unexpected(Errorf("%w: %q", {ErrBadMagic, magic}));
  if (!Known(f.raw[4])) return std::unexpected(UnknownKind(f.raw[4]));
  // The records lie between offset 5 and the signature; a 69-byte frame gives an empty span and no
  // fields.
  auto fields = DecodeFields(ByteView(f.raw).subspan(5, f.raw.size() - 5 - kSigSize));
  if (!fields) return std::unexpected(fields.error());
  f.kind = f.raw[4];
  f.fields = std::move(*fields);
  // A given id is stored as is, without hashing again.
  f.id = id ? *id : Hash(f.raw);
  return f;
}

}  // namespace

Result<Frame> Parse(ByteView bytes) { return parse(bytes, nullptr); }

Result<Frame> Parse(ByteView bytes, const ID& id) { return parse(bytes, &id); }

Result<Bytes> Reencode(const Frame& frame) {
  // Parsed fields are already ascending, so sorting changes nothing and the bytes match raw.
  auto part = Build(frame.kind, frame.fields);
  if (!part) return std::unexpected(part.error());
  return Seal(std::move(*part), frame.sig());
}

}  // namespace vesk::frame
