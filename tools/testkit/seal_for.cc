/*
 * Seals each event of a bundle selection to one seal key, in selection order, with a single Sealer
 * built from bundle::SealReader. The first failure from the reader, the lookup or sealing ends the
 * loop and discards any boxes already made.
 */
#include "tools/testkit/seal_for.h"

#include "bundle/sealed.h"

namespace vesk::testkit {

Result<std::vector<seal::Sealed>> SealFor(const ledger::Ledger& ledger,
                                          const bundle::Selection& selection, ByteView seal_key) {
  Result<seal::Reader> reader = bundle::SealReader(seal_key);
  if (!reader) return std::unexpected(reader.error());
  seal::Sealer sealer(*reader);
  std::vector<seal::Sealed> out;
  // One box per selected ID, so this reserve is exact on success.
  out.reserve(selection.ids.size());
  for (const frame::ID& id : selection.ids) {
    Result<const event::Signed*> s = bundle::Selected(ledger, id);
    if (!s) return std::unexpected(s.error());
    // The event's ID bytes go along with its raw frame, binding each box to that ID.
    Result<seal::Sealed> sealed = sealer.To((*s)->raw(), id.bytes());
    if (!sealed) return std::unexpected(sealed.error());
    out.push_back(std::move(*sealed));
  }
  return out;
}

}  // namespace vesk::testkit
