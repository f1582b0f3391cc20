// Frame parsing and the field-list codec. A canonical encoding has exactly one
// byte string per field list, so whatever decodes must encode back to itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "frame/frame.h"
#include "fuzz/check.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteView in(data, size);

  Result<frame::Frame> f = frame::Parse(in);
  if (f) {
    VESK_CHECK(f->raw == Bytes(in.begin(), in.end()));
    VESK_CHECK(f->id == frame::Hash(in));
    VESK_CHECK(f->fields.size() <= frame::kMaxFields);
    Result<Bytes> again = frame::Reencode(*f);
    VESK_CHECK(again && *again == f->raw);
  } else {
    VESK_CHECK(!f.error().Message().empty());
  }

  Result<frame::Fields> fields = frame::DecodeFields(in);
  if (fields) {
    for (size_t i = 0; i < fields->size(); ++i) {
      const frame::Field& field = (*fields)[i];
      VESK_CHECK(!field.value.empty() && field.value.size() <= frame::kMaxValue);
      VESK_CHECK(i == 0 || (*fields)[i - 1].tag < field.tag);
      std::optional<ByteView> got = fields->Get(field.tag);
      VESK_CHECK(got && std::ranges::equal(*got, field.value));
    }
    Result<Bytes> again = frame::EncodeFields(*fields);
    VESK_CHECK(again && *again == Bytes(in.begin(), in.end()));
  }
  return 0;
}
