/*
 * Chooses the one seal key for a selection and guards the sealing step. SealKeys indexes only
 * covenants whose seal_to has the exact key size, and ReadingKeyForEvent asks that index for the
 * first covering covenant. ReadingKeyForSelection walks the selected ids in order and returns the
 * first key found. SealReader and Selected turn an empty key and an unheld id into bundle errors.
 */
#include "bundle/sealed.h"

#include "covenant/covenant.h"

namespace vesk::bundle {

using frame::ID;

namespace {

const Error errNoReadingKey = Error::New(
    "bundle: this covenant names no reading key; nothing can be sealed to a reader who has not "
    "given one");

}  // namespace

covenant::Index SealKeys(std::span<const covenant::Covenant> covenants) {
  return covenant::Index(covenants, [](const covenant::Covenant& c) {
    return c.seal_to.size() == covenant::kSealKeySize;
  });
}

std::optional<Bytes> ReadingKeyForEvent(const covenant::Index& seal_keys, const ID& id,
                                        std::string_view address) {
  const covenant::Covenant* c = seal_keys.First(id, address);
  if (c == nullptr) return std::nullopt;
  return c->seal_to;
}

std::optional<Bytes> ReadingKeyForSelection(const ledger::Ledger& ledger,
                                            std::span<const covenant::Covenant> covenants,
                                            const Selection& selection) {
  const covenant::Index seal_keys = SealKeys(covenants);
  if (seal_keys.empty()) return std::nullopt;
  for (const ID& id : selection.ids) {
    std::optional<std::string_view> address = ledger.Address(id);
    // An id the ledger gives no address for is passed over rather than failing the walk.
    if (!address) continue;
    if (std::optional<Bytes> key = ReadingKeyForEvent(seal_keys, id, *address)) return key;
  }
  return std::nullopt;
}

Result<seal::Reader> SealReader(ByteView seal_key) {
  if (seal_key.empty()) return std::unexpected(errNoReadingKey);
  return seal::ReaderFrom(seal_key);
}

Result<const event::Signed*> Selected(const ledger::Ledger& ledger, const ID& id) {
  Result<const event::Signed*> s = ledger.Get(id);
  // A successful Get with null means the id is not held. Get's own errors pass through unchanged.
  if (s && *s == nullptr)
    return std::unexpected(Errorf("bundle: %s is selected and not held", {id.Short()}));
  return s;
}

}  // namespace vesk::bundle
