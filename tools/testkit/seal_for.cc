#include "tools/testkit/seal_for.h"

#include "bundle/sealed.h"

namespace vesk::testkit {

Result<std::vector<seal::Sealed>> SealFor(const ledger::Ledger& ledger,
                                          const bundle::Selection& selection, ByteView seal_key) {
  std::vector<seal::Sealed> out;
  out.reserve(selection.ids.size());
  Error err = bundle::SealEach(ledger, selection, seal_key,
                               [&out](const event::Signed&, seal::Sealed box) -> Error {
                                 out.push_back(std::move(box));
                                 return {};
                               });
  if (err) return std::unexpected(err);
  return out;
}

}  // namespace vesk::testkit
