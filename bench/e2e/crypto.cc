// The cryptography that bundle and open cannot do without, for the sample
// ledger grown by N events of a shape (Grow's, default notes), in CPU
// seconds of this process:
//   verify  one Ed25519 check per event (bundle rebuilds the ledger),
//   seal    one seal::To per selected event (every accepted one),
//   agree   one X25519 agreement per sealed record (open).
//
//   e2e_crypto N [SHAPE]   prints "events frame_bytes sealed verify seal agree"
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "event/event.h"
#include "platform/curve.h"
#include "seal/seal.h"
#include "tools/sample/sample.h"

namespace {

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vesk;
  std::optional<sample::Growth> how = sample::Growth::kNotes;
  if (argc == 3) how = sample::ParseGrowth(argv[2]);
  if (argc < 2 || argc > 3 || !how) {
    std::fprintf(stderr, "usage: e2e_crypto N [SHAPE]\n");
    return 2;
  }
  sample::Ledger l = sample::Build();
  sample::Grow(l, std::atoi(argv[1]), *how);

  std::vector<event::Key> authors;
  size_t frame_bytes = 0;
  for (const testkit::SignedFrame& f : l.events) {
    authors.push_back(event::Parse(f.raw).value().author());
    frame_bytes += f.raw.size();
  }

  double start = CpuSeconds();
  size_t bad = 0;
  for (size_t i = 0; i < l.events.size(); ++i) {
    ByteView raw = l.events[i].raw;
    bad += !platform::Ed25519Verify(authors[i], raw.first(raw.size() - 64), raw.last(64));
  }
  double verify = CpuSeconds() - start;

  seal::Reader reader = seal::ReaderFrom(l.seal_key).value();
  size_t sealed = 0;
  start = CpuSeconds();
  for (const testkit::SignedFrame& f : l.events) {
    if (f.id == l.late_note) continue;  // rejected, so never selected
    bad += !seal::To(reader, f.raw, f.id.bytes());
    ++sealed;
  }
  double sealing = CpuSeconds() - start;

  std::vector<platform::X25519Key> ephemerals(sealed);
  for (platform::X25519Key& e : ephemerals) e = platform::X25519Generate().value().public_key;
  start = CpuSeconds();
  for (const platform::X25519Key& e : ephemerals) bad += !platform::X25519(l.reading, e);
  double agree = CpuSeconds() - start;

  if (bad != 0) {
    std::fprintf(stderr, "e2e_crypto: %zu checks failed\n", bad);
    return 1;
  }
  std::printf("%zu %zu %zu %.3f %.3f %.3f\n", l.events.size(), frame_bytes, sealed, verify, sealing,
              agree);
  return 0;
}
