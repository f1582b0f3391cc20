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

Result<std::vector<seal::Sealed>> SealFor(const ledger::Ledger& ledger, const Selection& selection,
                                          ByteView seal_key) {
  Result<seal::Reader> reader = SealReader(seal_key);
  if (!reader) return std::unexpected(reader.error());
  seal::Sealer sealer(*reader);
  std::vector<seal::Sealed> out;
  out.reserve(selection.ids.size());
  for (const ID& id : selection.ids) {
    Result<const event::Signed*> s = Selected(ledger, id);
    if (!s) return std::unexpected(s.error());
    Result<seal::Sealed> sealed = sealer.To((*s)->raw(), id.bytes());
    if (!sealed) return std::unexpected(sealed.error());
    out.push_back(std::move(*sealed));
  }
  return out;
}

}  // namespace vesk::bundle
