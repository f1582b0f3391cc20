// To and Open per box, beside the X25519 work each must do: To makes a key
// pair and agrees once, Open agrees once. The rest (HKDF, AES-GCM) should
// stay within 15% of that.
#include <benchmark/benchmark.h>
#include <time.h>

#include "platform/aead.h"
#include "platform/crypto.h"
#include "platform/curve.h"
#include "seal/internal.h"
#include "seal/seal.h"

namespace vesk::seal {
namespace {

constexpr size_t kEventSize = 300;

struct Fixture {
  platform::X25519KeyPair pair = *platform::X25519Generate();
  ReadingKey reading = *ReadingFrom(pair.private_key.view());
  Reader reader = *ReaderFrom(pair.public_key);
  Bytes event = Bytes(kEventSize, 0x42);
  Bytes id = Bytes(32, 0x17);
};

void BM_X25519Generate(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::X25519Generate());
}
BENCHMARK(BM_X25519Generate);

void BM_X25519Agree(benchmark::State& state) {
  Fixture f;
  auto other = *platform::X25519Generate();
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::X25519(f.pair.private_key.view(), other.public_key));
  }
}
BENCHMARK(BM_X25519Agree);

void BM_X25519GenerateAndAgree(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    auto onetime = platform::X25519Generate();
    benchmark::DoNotOptimize(platform::X25519(onetime->private_key.view(), f.pair.public_key));
  }
}
BENCHMARK(BM_X25519GenerateAndAgree);

void BM_Gcm(benchmark::State& state) {
  Fixture f;
  Bytes shared(32, 9);
  for (auto _ : state) benchmark::DoNotOptimize(gcm(shared, f.pair.public_key, f.pair.public_key));
}
BENCHMARK(BM_Gcm);

void BM_To(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) benchmark::DoNotOptimize(To(f.reader, f.event, f.id));
}
BENCHMARK(BM_To);

void BM_Open(benchmark::State& state) {
  Fixture f;
  Sealed sealed = *To(f.reader, f.event, f.id);
  for (auto _ : state) benchmark::DoNotOptimize(Open(f.reading, sealed, f.id));
}
BENCHMARK(BM_Open);

double ThreadMicros() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// The ratios themselves, from one loop that alternates each operation with its
// curve work, so that both meet the same load on a shared machine.
void BM_Ratios(benchmark::State& state) {
  Fixture f;
  Sealed sealed = *To(f.reader, f.event, f.id);
  auto other = *platform::X25519Generate();
  double to = 0, pair_and_agree = 0, open = 0, agree = 0;
  for (auto _ : state) {
    double t0 = ThreadMicros();
    benchmark::DoNotOptimize(To(f.reader, f.event, f.id));
    double t1 = ThreadMicros();
    auto onetime = platform::X25519Generate();
    benchmark::DoNotOptimize(platform::X25519(onetime->private_key.view(), f.pair.public_key));
    double t2 = ThreadMicros();
    benchmark::DoNotOptimize(Open(f.reading, sealed, f.id));
    double t3 = ThreadMicros();
    benchmark::DoNotOptimize(platform::X25519(f.pair.private_key.view(), other.public_key));
    double t4 = ThreadMicros();
    to += t1 - t0;
    pair_and_agree += t2 - t1;
    open += t3 - t2;
    agree += t4 - t3;
  }
  state.counters["To/curve"] = to / pair_and_agree;
  state.counters["Open/curve"] = open / agree;
}
BENCHMARK(BM_Ratios);

}  // namespace
}  // namespace vesk::seal
