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

Error SealEach(const ledger::Ledger& ledger, const Selection& selection, ByteView seal_key,
               const SealedVisitor& emit) {
  if (seal_key.empty()) return errNoReadingKey;
  Result<seal::Reader> reader = seal::ReaderFrom(seal_key);
  if (!reader) return reader.error();
  for (const ID& id : selection.ids) {
    const event::Signed* s = ledger.Get(id);
    if (s == nullptr) return Errorf("bundle: %s is selected and not held", {id.Short()});
    Result<seal::Sealed> sealed = seal::To(*reader, s->raw(), id.bytes());
    if (!sealed) return sealed.error();
    if (Error err = emit(*s, std::move(*sealed))) return err;
  }
  return {};
}

}  // namespace vesk::bundle
