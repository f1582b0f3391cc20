// Ledger images, as the object cache holds them. Whatever the bytes, restoring
// ends, in memory that follows their number, with a ledger waiting for the
// bodies of its events or with none, and the same whether the bytes come
// whole or in pieces, as the cache hands them on. A ledger restored and
// finished then serves every view and takes new events on top without
// looping, reading outside its arrays or giving an empty event for a body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "fuzz/check.h"
#include "ledger/codec.h"
#include "ledger/image.h"
#include "tools/testkit/events.h"

using namespace vesk;

namespace {

// A source that holds no body: every read fails.
class NoBodies : public ledger::BodySource {
 public:
  Error Load(std::span<const Want>) override { return Error::New("no body"); }
};

// Claims every event the restore holds, by its handle alone.
std::optional<ledger::Ledger> Finished(ledger::Restore r, size_t image_size) {
  // Each node takes more than 64 bytes of the image.
  for (size_t h = 0; h <= image_size / 64; ++h) {
    static_cast<void>(r.Claim(static_cast<uint32_t>(h), static_cast<uint32_t>(h)));
  }
  return std::move(r).Finish(std::make_shared<NoBodies>());
}

// The views of l agree with one another, and a body is the event's own or a
// fault.
void CheckViews(const ledger::Ledger& l) {
  const std::vector<frame::ID> order = l.Order();
  const std::set<frame::ID> ordered(order.begin(), order.end());
  VESK_CHECK(ordered.size() == order.size());
  const std::vector<frame::ID> heads = l.Heads();
  for (const frame::ID& h : heads) VESK_CHECK(ordered.contains(h));
  VESK_CHECK(order.empty() || !heads.empty());
  VESK_CHECK(l.CausalPast(heads) == order);
  for (const frame::ID& id : order) {
    VESK_CHECK(l.StateOf(id) == ledger::State::kAccepted);
    VESK_CHECK(l.Address(id).has_value());
    Result<const event::Signed*> e = l.Get(id);
    VESK_CHECK(!e || (*e != nullptr && (*e)->id() == id));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView image(data, size);
  std::optional<ledger::Restore> whole = ledger::Restore::From(image);

  size_t at = 0;
  ledger::ImageIn pieces(size, [&](ByteView& p) {
    if (at == size) return false;
    p = image.subspan(at, std::min<size_t>(7, size - at));
    at += p.size();
    return true;
  });
  std::optional<ledger::Restore> pieced = ledger::Restore::From(pieces);

  VESK_CHECK(whole.has_value() == pieced.has_value());
  if (!whole) return 0;
  VESK_CHECK(whole->Genesis() == pieced->Genesis());

  std::optional<ledger::Ledger> l = Finished(std::move(*whole), size);
  VESK_CHECK(l.has_value());
  CheckViews(*l);

  // New events on top of a head, as the fuzz seeds' ledger would take them:
  // a grant, a note under it and its revocation, which ask the set pool.
  static testkit::Events ev;
  const frame::ID on = l->Heads().front();
  event::Grant terms;
  terms.subject = testkit::Key("alice").public_key();
  terms.scope = "app";
  terms.verbs = {"note"};
  const testkit::SignedFrame grant = ev.Grant(testkit::Key("root"), {on}, terms);
  const testkit::SignedFrame note = ev.Note(testkit::Key("alice"), {grant.id}, grant.id);
  const testkit::SignedFrame revoke = ev.Revoke(testkit::Key("root"), {note.id}, grant.id);
  for (const testkit::SignedFrame* f : {&grant, &note, &revoke}) {
    static_cast<void>(l->Add(f->raw));
    VESK_CHECK(l->StateOf(f->id).has_value());
  }
  CheckViews(*l);
  return 0;
}
