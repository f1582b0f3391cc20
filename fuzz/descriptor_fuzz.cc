// Opening a carrier over an in-memory store. The first input byte picks what
// the rest is:
//   even: the bytes of "vesk.json" itself, as found on disk;
//   odd:  the plaintext of the sealed block, which the target seals into a
//         valid descriptor, so that what lies behind the cipher is reached too.
// Whatever the input, Open fails with a carrier error or yields a carrier
// whose secrets are those of its block and are gone after Close.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "carrier/carrier.h"
#include "carrier/descriptor.h"
#include "carrier/keys.h"
#include "frame/id.h"
#include "fuzz/check.h"
#include "tools/carrier_writer/carrierkit.h"
#include "tools/carrier_writer/memstore.h"

using namespace vesk;

namespace {

constexpr std::string_view kPassphrase = "fuzz";
// Above this the key derivation alone would make each run slow; the bound
// itself is covered by the unit tests.
constexpr int32_t kIterCap = 16;

std::unique_ptr<carrier::Store> StoreWith(std::string_view descriptor) {
  auto store = std::make_unique<carrierkit::MemStore>();
  VESK_CHECK(store->Write("vesk.json", AsBytes(descriptor)).ok());
  return store;
}

void OpenDescriptor(std::string_view doc) {
  Result<carrier::Descriptor> d = carrier::DecodeDescriptor(doc);
  if (d && d->kdf.iter > kIterCap) return;
  Result<carrier::Carrier> c = carrier::Open(StoreWith(doc), kPassphrase);
  if (!c) {
    VESK_CHECK(c.error().Message().starts_with("carrier: "));
    VESK_CHECK(d || Is(c.error(), carrier::ErrNotCarrier));
    return;
  }
  VESK_CHECK(d && d->version == 1);
  VESK_CHECK(c->Close().ok());
}

void OpenBlock(std::string_view block) {
  frame::ID anchor = frame::Hash(AsBytes("genesis"));
  Bytes key(carrier::kKeySize);
  VESK_CHECK(carrier::kdfKey(kPassphrase, {}, 1, std::span<uint8_t, carrier::kKeySize>(key)).ok());
  Result<Bytes> sealed = carrierkit::Seal(key, AsBytes(block), AsBytes(anchor.String()));
  VESK_CHECK(sealed.has_value());
  carrier::Descriptor d;
  d.version = 1;
  d.anchor = anchor.String();
  d.kdf = {"pbkdf2-hmac-sha256", "", 1};
  d.sealed = Base64Encode(*sealed);

  Result<carrier::SealedBlock> want = carrier::DecodeSealedBlock(block);
  Result<carrier::Carrier> c =
      carrier::Open(StoreWith(carrierkit::EncodeDescriptor(d)), kPassphrase);
  VESK_CHECK(c.has_value() == (want.has_value() && want->master.size() == carrier::kKeySize));
  if (!c) {
    VESK_CHECK(Is(c.error(), carrier::ErrWrongPassphrase) && c.error().Unwrap().ok());
    return;
  }
  VESK_CHECK(c->Anchor() == anchor);
  for (const auto& [name, bytes] : want->secrets) {
    std::optional<platform::SecretBytes> got = c->Secret(name);
    VESK_CHECK(got && std::ranges::equal(got->view(), bytes.view()));
  }
  VESK_CHECK(c->Close().ok());
  for (const auto& [name, bytes] : want->secrets) VESK_CHECK(!c->Secret(name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    OpenDescriptor(rest);
  } else {
    OpenBlock(rest);
  }
  return 0;
}
