// The cryptography that bundle and open cannot do without, for the sample
// ledger grown by N events of a shape (Grow's, default notes):
//   verify  one Ed25519 check per event (bundle rebuilds the ledger),
//   seal    one seal::To per selected event (every accepted one),
//   agree   one X25519 agreement per sealed record (open).
// Each figure is the CPU seconds of this process on one thread; with
// --parallel, the wall seconds of the same work shared out over one thread
// per CPU of the affinity mask, which is as fast as this machine does it on
// every core (two busy cores may each run slower than one alone).
//
//   e2e_crypto [--parallel] N [SHAPE]   prints "events frame_bytes sealed verify seal agree"
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "event/event.h"
#include "platform/curve.h"
#include "platform/ordered_pool.h"
#include "seal/seal.h"
#include "tools/sample/sample.h"

namespace {

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs check(i) for every i below n: on this thread, timed in CPU seconds, or
// on `threads` threads, each with an equal share, timed on the wall clock.
// Adds the failed checks to bad.
template <typename Check>
double Timed(size_t n, unsigned threads, size_t& bad, Check check) {
  auto share = [&](size_t from, size_t to) {
    size_t failed = 0;
    for (size_t i = from; i < to; ++i) failed += !check(i);
    return failed;
  };
  if (threads == 1) {
    double start = CpuSeconds();
    bad += share(0, n);
    return CpuSeconds() - start;
  }
  std::vector<size_t> failed(threads);
  auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] { failed[t] = share(n * t / threads, n * (t + 1) / threads); });
    }
  }
  for (size_t f : failed) bad += f;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vesk;
  std::span<char*> args(argv + 1, static_cast<size_t>(argc - 1));
  unsigned threads = 1;
  if (!args.empty() && std::string_view(args[0]) == "--parallel") {
    threads = platform::Cores();
    args = args.subspan(1);
  }
  std::optional<sample::Growth> how = sample::Growth::kNotes;
  if (args.size() == 2) how = sample::ParseGrowth(args[1]);
  if (args.empty() || args.size() > 2 || !how) {
    std::fprintf(stderr, "usage: e2e_crypto [--parallel] N [SHAPE]\n");
    return 2;
  }
  sample::Ledger l = sample::Build();
  sample::Grow(l, std::atoi(args[0]), *how);

  std::vector<event::Key> authors;
  size_t frame_bytes = 0;
  for (const testkit::SignedFrame& f : l.events) {
    authors.push_back(event::Parse(f.raw).value().author());
    frame_bytes += f.raw.size();
  }

  size_t bad = 0;
  double verify = Timed(l.events.size(), threads, bad, [&](size_t i) {
    ByteView raw = l.events[i].raw;
    return platform::Ed25519Verify(authors[i], raw.first(raw.size() - 64), raw.last(64));
  });

  seal::Reader reader = seal::ReaderFrom(l.seal_key).value();
  std::vector<const testkit::SignedFrame*> selected;
  for (const testkit::SignedFrame& f : l.events) {
    if (f.id != l.late_note) selected.push_back(&f);  // the late note is rejected, never selected
  }
  double sealing = Timed(selected.size(), threads, bad, [&](size_t i) {
    return seal::To(reader, selected[i]->raw, selected[i]->id.bytes()).has_value();
  });

  std::vector<platform::X25519Key> ephemerals(selected.size());
  for (platform::X25519Key& e : ephemerals) e = platform::X25519Generate().value().public_key;
  double agree = Timed(ephemerals.size(), threads, bad, [&](size_t i) {
    return platform::X25519(l.reading, ephemerals[i]).has_value();
  });

  if (bad != 0) {
    std::fprintf(stderr, "e2e_crypto: %zu checks failed\n", bad);
    return 1;
  }
  std::printf("%zu %zu %zu %.3f %.3f %.3f\n", l.events.size(), frame_bytes, selected.size(),
              verify, sealing, agree);
  return 0;
}
