/*
 * Fills each wanted body by reading the carrier object at the want's place, in batches on a worker
 * pool, and reparsing its frame under the expected ID. The first callback hands out consecutive
 * slices of wants. Each worker reads its batch through the reader at its own index, and the last
 * callback yields the error the batch stored.
 */
#include "cmd/vesk-courier/object_bodies.h"

#include <algorithm>

#include "platform/ordered_pool.h"

namespace vesk::cmd {

namespace {

// Objects handed to a worker at once, and batches in flight per worker.
constexpr size_t kBatch = 16;
constexpr size_t kWindowPerWorker = 4;

struct Batch {
  std::span<const ledger::BodySource::Want> wants;
  Error err;  // the first of the batch's faults
};

}  // namespace

Error ObjectBodies::Load(std::span<const Want> wants) {
  // One thread is enough for a few bodies.
  unsigned workers = wants.size() <= kBatch ? 1 : workers_;
  platform::OrderedPool<Batch> pool(workers, kWindowPerWorker * workers);
  Result<std::vector<carrier::ObjectReader>> made = owner_.Objects(pool.workers());
  if (!made) return made.error();
  std::vector<carrier::ObjectReader>& readers = *made;
  size_t next = 0;
  return pool.Run(
      [&](Batch& b) -> Result<bool> {
        // Hands out the next kBatch wants or the remainder; an empty slice returns false and ends
        // the batches. For example, 40 wants give batches of 16, 16 and 8.
        b.wants = wants.subspan(next, std::min(kBatch, wants.size() - next));
        next += b.wants.size();
        return !b.wants.empty();
      },
      [&](unsigned w, Batch& b) {
        b.err = {};
        frame::ID id;
        Bytes frame;
        std::string name;
        for (const Want& want : b.wants) {
          // A place outside the listing is reported as a lost body and stops the rest of the
          // batch.
          if (want.place >= places_.size()) {
            b.err = Errorf("%w: %s", {ledger::ErrBodyLost, want.id.Short()});
            return;
          }
          carrier::KeyName(places_[want.place], name);
          b.err = readers[w].Read(name, id, frame);
          if (b.err) return;
          Result<event::Signed> e = event::Reparse(frame, id);
          if (!e) {
            b.err = e.error();
            return;
          }
          *want.body = std::move(*e);
        }
      },
      [](Batch& b) { return b.err; });
}

}  // namespace vesk::cmd
