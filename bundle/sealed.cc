#include "bundle/sealed.h"

#include "covenant/covenant.h"

namespace vesk::bundle {

using frame::ID;

namespace {

const Error errNoReadingKey = Error::New(
    "bundle: this covenant names no reading key; nothing can be sealed to a reader who has not "
    "given one");

}  // namespace

std::optional<Bytes> ReadingKeyForEvent(std::span<const covenant::Covenant> covenants, const ID& id,
                                        std::string_view address) {
  for (const covenant::Covenant& c : covenants) {
    if (c.seal_to.size() == covenant::kSealKeySize && c.Reach().Covers(id, address)) {
      return c.seal_to;
    }
  }
  return std::nullopt;
}

std::optional<Bytes> ReadingKeyForSelection(const ledger::Ledger& ledger,
                                            std::span<const covenant::Covenant> covenants,
                                            const Selection& selection) {
  for (const ID& id : selection.ids) {
    const event::Signed* s = ledger.Get(id);
    if (s == nullptr) continue;
    if (std::optional<Bytes> key = ReadingKeyForEvent(covenants, id, s->address())) return key;
  }
  return std::nullopt;
}

Result<seal::Reader> SealReader(ByteView seal_key) {
  if (seal_key.empty()) return std::unexpected(errNoReadingKey);
  return seal::ReaderFrom(seal_key);
}

Result<const event::Signed*> Selected(const ledger::Ledger& ledger, const ID& id) {
  const event::Signed* s = ledger.Get(id);
  if (s == nullptr) return std::unexpected(Errorf("bundle: %s is selected and not held", {id.Short()}));
  return s;
}

}  // namespace vesk::bundle
